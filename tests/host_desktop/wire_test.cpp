// The wire: a recording that starts at the hook's install, Baud pacing exact on the manual clock,
// Max pacing that loses nothing into a tiny stream, a pseudo-terminal round trip, and errors.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <furi.h>
#include <furi_hal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/host_desktop/host_fixture.hpp"

namespace {

class WireTest : public HostTest {
protected:
    void TearDown() override {
        furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, nullptr, nullptr);
        desktop::wire_close();
        if(!path_.empty()) std::remove(path_.c_str());
        HostTest::TearDown();
    }
    // A recording file with `contents`.
    std::string recording(const std::string& contents) {
        char name[] = "/tmp/gps_wire_testXXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
        close(fd);
        path_ = name;
        return path_;
    }
    std::string path_;
};

void collect(UartIrqEvent event, uint8_t data, void* context) {
    if(event == UartIrqEventRXNE) static_cast<std::string*>(context)->push_back(static_cast<char>(data));
}

std::string sample() {
    std::ifstream in(std::string(GPS_SOURCE_DIR) + "/samples/nl2008u.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Bytes received by the hook, looked at from the test's thread while the interrupt thread may
// still be delivering: the count is what is read meanwhile, the text only once the count says it
// is complete.
struct Received {
    std::string text;
    std::atomic<size_t> count{0};

    // Installs the receive hook that collects into this record.
    void listen() {
        furi_hal_uart_set_irq_cb(
            FuriHalUartIdUSART1,
            [](UartIrqEvent, uint8_t data, void* c) {
                auto* r = static_cast<Received*>(c);
                r->text.push_back(static_cast<char>(data));
                r->count.store(r->text.size(), std::memory_order_release);
            },
            this);
    }
};

// Waits until a source with an end has handed its every byte to the hook (bounded, in case it
// never does).
void wait_until_played() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while(!desktop::wire_finished() && std::chrono::steady_clock::now() < give_up) {
        desktop::wait_idle();
    }
}

TEST_F(WireTest, FileReplay_StartsOnlyOnceAHookIsInstalled) {
    const std::string contents = sample();
    ASSERT_FALSE(contents.empty());
    std::string error;
    ASSERT_TRUE(desktop::wire_open_file(recording(contents), {desktop::Pacing::Max, 1.0}, &error))
        << error;
    desktop::wait_idle();
    EXPECT_EQ(desktop::uart_bytes_delivered(), 0u);
    EXPECT_EQ(desktop::uart_bytes_dropped(), 0u);
    EXPECT_FALSE(desktop::wire_finished());
    std::string received;
    furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, collect, &received);
    desktop::wait_idle();
    EXPECT_TRUE(desktop::wire_finished());
    furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, nullptr, nullptr);
    EXPECT_EQ(received, contents);
    EXPECT_EQ(desktop::uart_bytes_dropped(), 0u);
}

TEST_F(WireTest, BaudPacing_DeliversTenBitsPerByteOnTheHostClock) {
    struct Case {
        const char* name;
        uint32_t baud;
        double multiple;
        uint64_t after_us;
        uint64_t bytes;
    };
    // 9600 baud, 8N1: 960 bytes a second, one every 1041.67 us, each delivered once its stop bit
    // has arrived.
    const Case cases[] = {
        {"9600, first byte not yet complete", 9600, 1.0, 1041, 0},
        {"9600, first byte complete", 9600, 1.0, 1042, 1},
        {"9600, half a second", 9600, 1.0, 500000, 480},
        {"9600, one second", 9600, 1.0, 1000000, 960},
        {"9600, three seconds", 9600, 1.0, 3000000, 2880},
        {"9600 times 10, one second", 9600, 10.0, 1000000, 9600},
        {"4800, one second", 4800, 1.0, 1000000, 480},
        {"9600 times 0.5, one second", 9600, 0.5, 1000000, 480},
    };
    const std::string contents(20000, 'x');
    const std::string file = recording(contents);
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop::reset();
        desktop::clock_set_mode(desktop::ClockMode::Manual);
        std::string received;
        furi_hal_uart_set_br(FuriHalUartIdUSART1, c.baud);
        std::string error;
        ASSERT_TRUE(desktop::wire_open_file(file, {desktop::Pacing::Baud, c.multiple}, &error));
        desktop::clock_advance_ms(5000);  // nothing plays before the hook
        furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, collect, &received);
        desktop::wait_idle();
        desktop::clock_advance_us(c.after_us);
        desktop::wait_idle();
        EXPECT_EQ(received.size(), c.bytes);
        EXPECT_FALSE(desktop::wire_finished());
        furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, nullptr, nullptr);
    }
}

TEST_F(WireTest, BaudPacing_StepByStep_EveryByteAtItsOwnTime) {
    std::string error;
    furi_hal_uart_set_br(FuriHalUartIdUSART1, 9600);
    ASSERT_TRUE(desktop::wire_open_file(recording(std::string(2000, 'y')),
                                        {desktop::Pacing::Baud, 1.0}, &error));
    struct Context {
        std::vector<uint64_t> at;
    } context;
    furi_hal_uart_set_irq_cb(
        FuriHalUartIdUSART1,
        [](UartIrqEvent, uint8_t, void* c) {
            static_cast<Context*>(c)->at.push_back(desktop::clock_now_us());
        },
        &context);
    desktop::clock_run_for_ms(1000);
    ASSERT_EQ(context.at.size(), 960u);
    for(size_t i = 0; i < context.at.size(); ++i) {
        // Byte i is complete after (i + 1) * 10 / 9600 s, rounded up to the microsecond.
        const uint64_t due = ((i + 1) * 10 * 1000000 + 9599) / 9600;
        ASSERT_EQ(context.at[i], due) << "byte " << i;
    }
}

// The hook sends into a 16-byte stream and wakes a consumer thread, as the receiver does.
TEST_F(WireTest, MaxPacing_TinyStream_LosesNothing) {
    std::string contents;
    for(int i = 0; i < 8; ++i) contents += sample();
    struct Context {
        FuriStreamBuffer* stream = furi_stream_buffer_alloc(16, 1);
        FuriThreadId consumer = nullptr;
        std::string drained;
        uint64_t lost = 0;
    } context;
    TestThread consumer("Consumer", [&context] {
        for(;;) {
            const uint32_t flags = furi_thread_flags_wait(1 | 2, FuriFlagWaitAny, FuriWaitForever);
            if(flags & 1) return 0;
            char chunk[7];
            size_t n;
            while((n = furi_stream_buffer_receive(context.stream, chunk, sizeof chunk, 0)) > 0) {
                context.drained.append(chunk, n);
            }
        }
    });
    context.consumer = consumer.id();
    std::string error;
    ASSERT_TRUE(desktop::wire_open_file(recording(contents), {desktop::Pacing::Max, 1.0}, &error));
    furi_hal_uart_set_irq_cb(
        FuriHalUartIdUSART1,
        [](UartIrqEvent, uint8_t data, void* c) {
            auto* ctx = static_cast<Context*>(c);
            if(furi_stream_buffer_send(ctx->stream, &data, 1, 0) == 0) ++ctx->lost;
            furi_thread_flags_set(ctx->consumer, 2);
        },
        &context);
    desktop::wait_idle();
    EXPECT_TRUE(desktop::wire_finished());
    furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, nullptr, nullptr);
    furi_thread_flags_set(context.consumer, 1);
    consumer.join();
    furi_stream_buffer_free(context.stream);
    EXPECT_EQ(context.lost, 0u);
    EXPECT_EQ(context.drained.size(), contents.size());
    EXPECT_TRUE(context.drained == contents);
}

TEST_F(WireTest, Pty_BytesWrittenToItsPathReachTheHook) {
    std::string path;
    std::string error;
    ASSERT_TRUE(desktop::wire_open_pty({desktop::Pacing::Max, 1.0}, &path, &error)) << error;
    EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    Received received;
    received.listen();
    const std::string sent = sample().substr(0, 3000);
    for(int round = 0; round < 2; ++round) {  // the writer may close and come back
        const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        close(fd);
        // The terminal layer hands written bytes to the reading end a little later: look until
        // they have all arrived (bounded, in case they never do).
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while(received.count.load(std::memory_order_acquire) < sent.size() * (round + 1) &&
              std::chrono::steady_clock::now() < give_up) {
            desktop::wait_idle();
        }
    }
    furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, nullptr, nullptr);
    EXPECT_EQ(received.text, sent + sent);
    EXPECT_FALSE(desktop::wire_finished());  // a terminal has no end
}

TEST_F(WireTest, StandardInput_PlaysFromTheHookToItsEnd) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const int saved_stdin = dup(STDIN_FILENO);
    ASSERT_GE(saved_stdin, 0);
    ASSERT_EQ(dup2(pipe_fds[0], STDIN_FILENO), STDIN_FILENO);
    close(pipe_fds[0]);
    const std::string sent = sample();
    std::string error;
    ASSERT_TRUE(desktop::wire_open_stdin({desktop::Pacing::Max, 1.0}, &error)) << error;
    ASSERT_EQ(write(pipe_fds[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    close(pipe_fds[1]);  // the end of standard input
    Received received;
    received.listen();
    wait_until_played();
    EXPECT_TRUE(desktop::wire_finished());
    furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, nullptr, nullptr);
    desktop::wire_close();
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    EXPECT_EQ(received.count.load(std::memory_order_acquire), sent.size());
    EXPECT_TRUE(received.text == sent);
    EXPECT_EQ(desktop::uart_bytes_dropped(), 0u);
}

TEST_F(WireTest, FifoRecording_StreamsToItsEndWithoutBeingReadWholeFirst) {
    char dir[] = "/tmp/wire-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/recording";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const std::string sent = sample();
    // The writer sends half, then waits until the hook has seen it: a wire that read the FIFO
    // whole before playing would never deliver that half, and the writer would wait for ever.
    Received received;
    const size_t half = sent.size() / 2;
    std::thread writer([&] {
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if(fd < 0) return;
        ssize_t ignored = write(fd, sent.data(), half);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while(received.count.load(std::memory_order_acquire) < half &&
              std::chrono::steady_clock::now() < give_up) {
            std::this_thread::yield();
        }
        ignored = write(fd, sent.data() + half, sent.size() - half);
        (void)ignored;
        close(fd);  // the end of the recording
    });
    std::string error;
    const bool opened = desktop::wire_open_file(path, {desktop::Pacing::Max, 1.0}, &error);
    EXPECT_TRUE(opened) << error;
    if(opened) {
        received.listen();
        wait_until_played();
        EXPECT_TRUE(desktop::wire_finished());
        furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, nullptr, nullptr);
    }
    writer.join();
    desktop::wire_close();
    unlink(path.c_str());
    rmdir(dir);
    EXPECT_EQ(received.count.load(std::memory_order_acquire), sent.size());
    EXPECT_TRUE(received.text == sent);
}

TEST_F(WireTest, Open_Failures_GiveOneLineReasons) {
    struct Case {
        const char* name;
        std::function<bool(std::string*)> open;
        const char* reason;
    };
    const Case cases[] = {
        {"missing recording",
         [](std::string* e) { return desktop::wire_open_file("/no/such.log", {}, e); },
         "cannot open recording /no/such.log: No such file or directory"},
        {"missing serial device",
         [](std::string* e) { return desktop::wire_open_serial("/dev/no-such-tty", {}, e); },
         "cannot open serial device /dev/no-such-tty: No such file or directory"},
        {"not a terminal",
         [](std::string* e) { return desktop::wire_open_serial("/dev/null", {}, e); },
         "/dev/null: not a serial device"},
        {"zero multiple",
         [](std::string* e) {
             return desktop::wire_open_file("/dev/null", {desktop::Pacing::Baud, 0.0}, e);
         },
         "the pacing multiple must be greater than 0"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(c.open(&error));
        EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

}  // namespace
