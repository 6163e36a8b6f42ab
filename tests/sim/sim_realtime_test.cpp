// gps-sim in real time: another program writes a recording into the program's pseudo-terminal at
// 9600 baud, as a GPS module would, and every sentence must arrive.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sim/sim_run.hpp"

namespace {

using sim_test::lines_of;
using sim_test::read_text;
using sim_test::sim_path;
using sim_test::sim_run;
using sim_test::source_path;
using sim_test::temp_path;

// 9600 baud, 8N1: ten bits a byte.
constexpr int64_t kNsPerByte = 1'000'000'000LL * 10 / 9600;

void add_ns(struct timespec* at, int64_t ns) {
    at->tv_nsec += ns;
    while(at->tv_nsec >= 1'000'000'000L) {
        at->tv_nsec -= 1'000'000'000L;
        at->tv_sec += 1;
    }
}

// Writes `bytes` one by one, each at its own absolute deadline, so the pace does not drift.
void write_at_9600_baud(int fd, const std::string& bytes) {
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    for(char byte : bytes) {
        add_ns(&at, kNsPerByte);
        while(clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        ASSERT_EQ(write(fd, &byte, 1), 1) << strerror(errno);
    }
}

// Reads a line from `fd` (the program's standard error) into `line`; false at its end.
bool read_line(int fd, std::string* pending, std::string* line) {
    for(;;) {
        size_t end = pending->find('\n');
        if(end != std::string::npos) {
            *line = pending->substr(0, end);
            pending->erase(0, end + 1);
            return true;
        }
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if(n <= 0) return false;
        pending->append(buffer, static_cast<size_t>(n));
    }
}

TEST(Pty, RecordingWrittenAt9600Baud_ArrivesWholeAndTheAppEndsCleanlyOnBack) {
    // u-blox LEA-5Q, no fix: 2321 bytes, about 2.4 s at 9600 baud. The run lasts long enough to
    // take it all with room to spare; it ends by pressing Back.
    const std::string recording = read_text(source_path("samples/ublox-lea-5q.log"));
    const std::string trace = temp_path("pty-trace.jsonl");

    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    pid_t pid = fork();
    if(pid == 0) {
        dup2(err[1], STDERR_FILENO);
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        execl(sim_path(), sim_path(), "--headless", "--pty", "--trace", trace.c_str(),
              "--duration", "5", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);

    std::string pending;
    std::string line;
    std::string path;
    const std::string announce = "gps-sim: write NMEA to ";
    while(path.empty() && read_line(err[0], &pending, &line)) {
        if(line.rfind(announce, 0) == 0) path = line.substr(announce.size());
    }
    ASSERT_FALSE(path.empty()) << "no pseudo-terminal announced: " << pending;

    int pty = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(pty, 0) << path << ": " << strerror(errno);
    write_at_9600_baud(pty, recording);
    close(pty);

    std::string messages = pending;
    while(read_line(err[0], &pending, &line)) messages += line + "\n";
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << messages;

    // Every sentence, in order, with the same values as when the recording is played at once.
    sim_test::SimResult at_once = sim_run(
        {"--headless", "--speed", "max", "--trace", "-", source_path("samples/ublox-lea-5q.log")});
    ASSERT_EQ(at_once.exit_code, 0) << at_once.err;
    std::vector<std::string> expected = lines_of(at_once.out);
    EXPECT_EQ(expected.size(), 18u) << "9 RMC and 9 GGA sentences";
    EXPECT_EQ(lines_of(read_text(trace)), expected);
}

}  // namespace
