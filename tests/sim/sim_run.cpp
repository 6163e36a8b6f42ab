/*
 * Starts gps-sim with fork and execv and collects what it writes, either through pipes until both
 * outputs have closed or from the master side of a pseudo-terminal. Both ways build the argument
 * pointers before the fork and turn the wait status into a number with exit_code_of. The terminal
 * class keeps all output read so far and notes when the child has been reaped, as waitpid can
 * report an end just once.
 */
#include "tests/sim/sim_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace sim_test {

namespace {

constexpr int kGuardMs = 60'000;

int exit_code_of(int status) {
    if(WIFEXITED(status)) return WEXITSTATUS(status);
    // A process ended by SIGQUIT, signal 3, gives 131, as in a shell.
    if(WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::vector<char*> argv_of(const std::vector<std::string>& args, std::vector<std::string>* store) {
    store->clear();
    store->push_back(sim_path());
    for(const std::string& arg : args) store->push_back(arg);
    std::vector<char*> argv;
    // Pointers are taken once the store is complete, as a growing vector moves its strings. The
    // store must outlive the result.
    for(std::string& arg : *store) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

const char* sim_path() { return GPS_SIM_PATH; }

std::string source_path(const std::string& relative) {
    return std::string(GPS_SOURCE_DIR) + "/" + relative;
}

SimResult sim_run(const std::vector<std::string>& args, const SimRunOptions& options) {
    int in[2], out[2], err[2];
    // Copies made by dup2 lose O_CLOEXEC, so of these pipes the child keeps just its standard
    // streams. With in[1] inherited it would not see the end of its own input.
    if(pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }
    std::vector<std::string> store;
    std::vector<char*> argv = argv_of(args, &store);
    pid_t pid = fork();
    if(pid == 0) {
        if(options.give_stdin) {
            dup2(in[0], STDIN_FILENO);
        } else {
            int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
        }
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // execv takes a relative path from the new folder, so sim_path() has to be absolute when
        // cwd is set.
        if(!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
        for(const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        // No controlling terminal: the program must not find one through /dev/tty either.
        setsid();
        execv(argv[0], argv.data());
        // _exit skips the atexit handlers inherited from the test, one of which removes the
        // temporary folder.
        _exit(127);
    }
    close(in[0]);
    // While the test itself holds a write end, reading the output cannot reach its end.
    close(out[1]);
    close(err[1]);
    if(!options.give_stdin) close(in[1]);

    SimResult result;
    size_t written = 0;
    bool in_open = options.give_stdin;
    bool out_open = true;
    bool err_open = true;
    const int64_t give_up = now_ms() + kGuardMs;
    // A blocking write could wait for a child that is itself waiting for its output to be read.
    if(in_open) fcntl(in[1], F_SETFL, O_NONBLOCK);
    while(out_open || err_open) {
        if(in_open && written == options.stdin_data.size()) {
            close(in[1]);
            in_open = false;
        }
        // poll skips a negative descriptor, and reports a hang-up even where no event is asked
        // for.
        struct pollfd fds[3] = {{out[0], static_cast<short>(out_open ? POLLIN : 0), 0},
                                {err[0], static_cast<short>(err_open ? POLLIN : 0), 0},
                                {in_open ? in[1] : -1, POLLOUT, 0}};
        int64_t left = give_up - now_ms();
        if(left <= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            ADD_FAILURE() << "gps-sim did not end within a minute";
            result.exit_code = -1;
            return result;
        }
        if(poll(fds, 3, static_cast<int>(left)) < 0 && errno != EINTR) break;
        char buffer[65536];
        if(fds[0].revents != 0) {
            // After a hang-up the read still gives what is left in the pipe, and 0 once it is
            // empty.
            ssize_t n = read(out[0], buffer, sizeof(buffer));
            if(n > 0) result.out.append(buffer, static_cast<size_t>(n));
            else out_open = false;
        }
        if(fds[1].revents != 0) {
            ssize_t n = read(err[0], buffer, sizeof(buffer));
            if(n > 0) result.err.append(buffer, static_cast<size_t>(n));
            else err_open = false;
        }
        if(in_open && fds[2].revents != 0) {
            ssize_t n = write(in[1], options.stdin_data.data() + written,
                              options.stdin_data.size() - written);
            // A write may take part of the data. EAGAIN waits for the next turn, while another
            // error ends the feeding but not the run.
            if(n > 0) {
                written += static_cast<size_t>(n);
            } else if(n < 0 && errno != EAGAIN) {
                close(in[1]);
                in_open = false;
            }
        }
    }
    if(in_open) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = exit_code_of(status);
    return result;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    // A last line without a line feed counts too, and a carriage return stays in its line.
    std::istringstream stream(text);
    std::string line;
    while(std::getline(stream, line)) lines.push_back(line);
    return lines;
}

std::string read_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

std::string temp_path(const std::string& name) {
    // Made at the first call and shared by the whole process: the same name gives the same path
    // again.
    static const std::string folder = [] {
        const char* base = getenv("TMPDIR");
        std::string path = std::string(base != nullptr ? base : "/tmp") + "/gps-sim-test.XXXXXX";
        if(mkdtemp(path.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        static std::string removed;
        removed = path;
        // atexit takes a plain function pointer, so the path is static; constructed before the
        // registration, it is destroyed after the handler has run.
        atexit([] { std::filesystem::remove_all(removed); });
        return path;
    }();
    return folder + "/" + name;
}

SimOnTerminal::SimOnTerminal(const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& env) {
    struct winsize size = {};
    size.ws_row = 40;
    size.ws_col = 140;
    if(openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty: " << strerror(errno);
        return;
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // Taken before the child exists: read later, the program may already have made it raw.
    tcgetattr(slave_, &at_start_);
    std::vector<std::string> store;
    std::vector<char*> argv = argv_of(args, &store);
    pid_ = fork();
    if(pid_ == 0) {
        // A process must lead its session to take a controlling terminal, so setsid comes before
        // TIOCSCTTY.
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        dup2(slave_, STDIN_FILENO);
        dup2(slave_, STDOUT_FILENO);
        dup2(slave_, STDERR_FILENO);
        for(const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        // A program that a test quits leaves no core file behind.
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        execv(argv[0], argv.data());
        _exit(127);
    }
}

SimOnTerminal::~SimOnTerminal() {
    // The number of a reaped process may belong to another one by now, so it is not signalled.
    if(pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if(master_ >= 0) close(master_);
    if(slave_ >= 0) close(slave_);
}

struct termios SimOnTerminal::settings() const {
    struct termios t = {};
    // The test keeps the slave side open, so the settings can still be read after the program has
    // ended.
    tcgetattr(slave_, &t);
    return t;
}

bool SimOnTerminal::read_some(int timeout_ms) {
    struct pollfd fd = {master_, POLLIN, 0};
    // With the slave side open in the test, the master reports no hang-up when the program ends;
    // callers ask running() for that.
    if(poll(&fd, 1, timeout_ms) <= 0) return false;
    char buffer[65536];
    ssize_t n = read(master_, buffer, sizeof(buffer));
    if(n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
}

bool SimOnTerminal::running() {
    if(exited_) return false;
    if(waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return !exited_;
}

bool SimOnTerminal::read_until(const std::function<bool(const std::string&)>& done) {
    const int64_t give_up = now_ms() + kGuardMs;
    while(!done(output_)) {
        if(now_ms() >= give_up) return false;
        // The program may have ended with its last output still unread: read before giving up.
        if(!read_some(100) && !running()) return done(output_);
    }
    return true;
}

void SimOnTerminal::type(const std::string& bytes) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    EXPECT_EQ(n, static_cast<ssize_t>(bytes.size()));
}

int SimOnTerminal::wait_exit() {
    const int64_t give_up = now_ms() + kGuardMs;
    while(running()) {
        if(now_ms() >= give_up) {
            ADD_FAILURE() << "gps-sim did not end within a minute";
            return -1;
        }
        // Reading goes on during the wait, as a program blocked on a full terminal would not end.
        read_some(50);
    }
    while(read_some(0)) {
    }
    return exit_code_of(status_);
}

}  // namespace sim_test
