// The wire: where serial port 0's bytes come from in the desktop program (a recording file,
// standard input, a real serial device, a pseudo-terminal), and how fast they are handed to the
// interrupt thread: at the port's baud rate (10 bits a byte, 8N1) times a multiple, on absolute
// deadlines of the host clock so the rate does not drift, or as fast as the receiver drains.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "host_desktop/desktop.hpp"
#include "host_desktop/internal.hpp"

namespace {

using desktop::Pacing;
using desktop::WireConfig;
using desktop::sched::kForever;

enum class Kind { None, File, Stdin, Serial, Pty };

// Bytes read from a descriptor and not yet taken by the interrupt thread; the reader waits
// while this many are held.
constexpr size_t kHeldLimit = 64 * 1024;
constexpr size_t kChunk = 4096;

struct Wire {  // under sched::lock(), apart from the descriptors, which only open/close touch
    Kind kind = Kind::None;
    WireConfig config;
    std::vector<unsigned char> bytes;  // read from the source; [taken, size) not yet taken
    size_t taken = 0;
    size_t in_flight = 0;  // taken and not yet handed to the hook
    bool ended = false;    // the source reached its end (a file: from the start)
    bool playing = false;  // a file or standard input waits for the first receive hook
    uint64_t generation = 0;
    // Baud pacing: byte number k (counted from k0) falls due at t0 + (k - k0 + 1) byte times.
    bool anchored = false;
    uint64_t t0 = 0;
    uint64_t k0 = 0;
    uint64_t k = 0;
    // Descriptor sources.
    int fd = -1;
    int pty_slave = -1;
    bool stop = false;
    std::thread reader;
};

Wire& wire() {
    static Wire* w = new Wire;
    return *w;
}

double bits_per_second_locked() {
    const Wire& w = wire();
    return double(desktop::detail::uart_baud_locked()) * w.config.multiple;
}

// Host time at which `count` bytes after the anchor have fully arrived.
uint64_t due_time_locked(uint64_t count) {
    const Wire& w = wire();
    const double us = double(count) * 10.0 * 1e6 / bits_per_second_locked();
    return w.t0 + static_cast<uint64_t>(std::ceil(us - 1e-6));
}

bool readable(int fd) {
    int count = 0;
    return ioctl(fd, FIONREAD, &count) == 0 && count > 0;
}

void reader_body() {
    Wire& w = wire();
    const int fd = w.fd;
    const Kind kind = w.kind;
    unsigned char chunk[kChunk];
    for(;;) {
        {
            std::unique_lock<std::mutex> lk(desktop::sched::lock());
            desktop::sched::wait_until(
                lk, [&w] { return w.stop || w.bytes.size() - w.taken < kHeldLimit; }, kForever);
            if(w.stop) return;
        }
        int polled = 0;
        {
            // Blocked on the descriptor: idle unless bytes are already waiting in the kernel.
            desktop::sched::OutsideWait outside([fd] { return readable(fd); });
            pollfd p{fd, POLLIN, 0};
            polled = poll(&p, 1, 50);  // bounded, so a stop is seen
        }
        if(polled <= 0) continue;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if(n > 0) {
            {
                std::lock_guard<std::mutex> guard(desktop::sched::lock());
                w.bytes.insert(w.bytes.end(), chunk, chunk + n);
                ++w.generation;
            }
            desktop::sched::notify();
            continue;
        }
        if(n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if(kind == Kind::Pty) {
            // The writer closed its end; the host keeps the slave open, so this passes.
            usleep(1000);
            continue;
        }
        if(n < 0) {
            FURI_LOG_E("wire", "reading the serial source failed: %s", std::strerror(errno));
        }
        {
            std::lock_guard<std::mutex> guard(desktop::sched::lock());
            w.ended = true;
            ++w.generation;
        }
        desktop::sched::notify();
        return;
    }
}

bool check_config(const WireConfig& config, std::string* error) {
    if(config.pacing == Pacing::Baud && !(config.multiple > 0)) {
        if(error) *error = "the pacing multiple must be greater than 0";
        return false;
    }
    return true;
}

// Takes over a source that has been opened; starts the reader for a descriptor.
void start(Kind kind, const WireConfig& config, std::vector<unsigned char> bytes, int fd,
           int pty_slave) {
    desktop::detail::uart_start_interrupt_thread();
    Wire& w = wire();
    {
        std::lock_guard<std::mutex> guard(desktop::sched::lock());
        w.kind = kind;
        w.config = config;
        w.bytes = std::move(bytes);
        w.taken = 0;
        w.in_flight = 0;
        w.ended = kind == Kind::File;
        const bool gated = kind == Kind::File || kind == Kind::Stdin;
        w.playing = !gated || desktop::detail::uart_hook_installed_locked();
        w.anchored = false;
        w.k = 0;
        w.fd = fd;
        w.pty_slave = pty_slave;
        w.stop = false;
        ++w.generation;
    }
    if(fd >= 0) {
        std::thread reader = desktop::sched::spawn("wire", reader_body);  // registers: not under lock
        std::lock_guard<std::mutex> guard(desktop::sched::lock());
        w.reader = std::move(reader);
    }
    desktop::sched::notify();
}

bool speed_for(uint32_t baud, speed_t* speed) {
    static const struct {
        uint32_t baud;
        speed_t speed;
    } table[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
                 {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
                 {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for(const auto& entry : table) {
        if(entry.baud == baud) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

// Raw 8N1 at `baud`, no flow control; pending input is discarded.
bool configure_serial(int fd, uint32_t baud, std::string* error) {
    speed_t speed;
    if(!speed_for(baud, &speed)) {
        if(error) *error = "unsupported baud rate " + std::to_string(baud);
        return false;
    }
    termios tio{};
    if(tcgetattr(fd, &tio) != 0) {
        if(error) *error = std::string("not a serial device: ") + std::strerror(errno);
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | CRTSCTS);
    tio.c_iflag &= ~(IXOFF | IXANY);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if(tcsetattr(fd, TCSANOW, &tio) != 0) {
        if(error) *error = std::string("cannot configure the serial device: ") + std::strerror(errno);
        return false;
    }
    tcflush(fd, TCIFLUSH);
    return true;
}

}  // namespace

namespace desktop {

namespace detail {

uint64_t wire_generation_locked() { return wire().generation; }

bool wire_ready_locked() {
    const Wire& w = wire();
    if(!w.playing || w.taken >= w.bytes.size()) return false;
    return w.config.pacing == Pacing::Max || !w.anchored;
}

uint64_t wire_deadline_locked() {
    const Wire& w = wire();
    if(!w.playing || w.taken >= w.bytes.size() || w.config.pacing == Pacing::Max || !w.anchored) {
        return kForever;
    }
    return due_time_locked(w.k - w.k0 + 1);
}

size_t wire_take_locked(uint64_t now_us, unsigned char* out, size_t max, bool* wait_for_stream) {
    Wire& w = wire();
    *wait_for_stream = false;
    if(!w.playing) return 0;
    const size_t available = w.bytes.size() - w.taken;
    if(available == 0) {
        // Starved (a descriptor slower than the pace): the next byte starts a new anchor.
        w.anchored = false;
        return 0;
    }
    size_t count = std::min(available, max);
    if(w.config.pacing == Pacing::Max) {
        *wait_for_stream = true;
    } else {
        if(!w.anchored) {
            w.anchored = true;
            w.t0 = now_us;
            w.k0 = w.k;
        }
        const double elapsed = double(now_us - w.t0);
        const auto arrived = static_cast<uint64_t>(
            std::floor(elapsed * bits_per_second_locked() / (10.0 * 1e6) + 1e-9));
        const uint64_t due = w.k0 + arrived > w.k ? w.k0 + arrived - w.k : 0;
        count = static_cast<size_t>(std::min<uint64_t>(count, due));
    }
    std::memcpy(out, w.bytes.data() + w.taken, count);
    w.taken += count;
    w.k += count;
    w.in_flight = count;
    if(w.taken > kHeldLimit && w.taken * 2 > w.bytes.size() && w.kind != Kind::File) {
        w.bytes.erase(w.bytes.begin(), w.bytes.begin() + static_cast<long>(w.taken));
        w.taken = 0;
    }
    return count;
}

void wire_delivered_locked() { wire().in_flight = 0; }

void wire_hook_installed_locked() {
    Wire& w = wire();
    if(w.kind != Kind::None && !w.playing) {
        w.playing = true;
        ++w.generation;
    }
}

void wire_baud_changed_locked(uint32_t baud) {
    Wire& w = wire();
    w.anchored = false;
    ++w.generation;
    if(w.kind == Kind::Serial && w.fd >= 0) {
        std::string error;
        if(!configure_serial(w.fd, baud, &error)) {
            FURI_LOG_E("wire", "%s", error.c_str());
        }
    }
}

}  // namespace detail

bool wire_open_file(const std::string& path, const WireConfig& config, std::string* error) {
    if(!check_config(config, error)) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if(fd < 0) {
        if(error) *error = "cannot open recording " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info;
    if(fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) {
        // A FIFO, pipe or device streams like standard input: read as it comes, never whole
        // (it may never end).
        wire_close();
        start(Kind::Stdin, config, {}, fd, -1);
        return true;
    }
    FILE* file = fdopen(fd, "rb");
    if(file == nullptr) {
        if(error) *error = "cannot open recording " + path + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[kChunk];
    size_t n;
    while((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if(failed) {
        if(error) *error = "cannot read recording " + path;
        return false;
    }
    wire_close();
    start(Kind::File, config, std::move(bytes), -1, -1);
    return true;
}

bool wire_open_stdin(const WireConfig& config, std::string* error) {
    if(!check_config(config, error)) return false;
    wire_close();
    start(Kind::Stdin, config, {}, STDIN_FILENO, -1);
    return true;
}

bool wire_open_serial(const std::string& device, const WireConfig& config, std::string* error) {
    if(!check_config(config, error)) return false;
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if(fd < 0) {
        if(error) *error = "cannot open serial device " + device + ": " + std::strerror(errno);
        return false;
    }
    std::string reason;
    if(!configure_serial(fd, uart_baud(), &reason)) {
        close(fd);
        if(error) *error = device + ": " + reason;
        return false;
    }
    wire_close();
    start(Kind::Serial, config, {}, fd, -1);
    return true;
}

bool wire_open_pty(const WireConfig& config, std::string* path, std::string* error) {
    if(!check_config(config, error)) return false;
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if(openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        if(error) *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios tio{};
    if(tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    if(path) *path = name;
    wire_close();
    start(Kind::Pty, config, {}, master, slave);
    return true;
}

bool wire_finished() {
    std::lock_guard<std::mutex> guard(sched::lock());
    const Wire& w = wire();
    return (w.kind == Kind::File || w.kind == Kind::Stdin) && w.playing && w.ended &&
           w.taken == w.bytes.size() && w.in_flight == 0;
}

void wire_close() {
    Wire& w = wire();
    std::thread reader;
    {
        std::lock_guard<std::mutex> guard(sched::lock());
        w.stop = true;
        reader = std::move(w.reader);
    }
    sched::notify();
    if(reader.joinable()) reader.join();
    std::lock_guard<std::mutex> guard(sched::lock());
    if(w.fd >= 0 && w.fd != STDIN_FILENO) close(w.fd);
    if(w.pty_slave >= 0) close(w.pty_slave);
    w.fd = -1;
    w.pty_slave = -1;
    w.kind = Kind::None;
    w.bytes.clear();
    w.taken = 0;
    w.in_flight = 0;
    w.ended = false;
    w.playing = false;
    w.anchored = false;
    w.k = 0;
    w.stop = false;
    ++w.generation;
}

}  // namespace desktop
