#pragma once
// Runs the built gps-sim as a child process, as a user would: with pipes for its standard
// streams, or on a pseudo-terminal for its interactive display.

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sim_test {

// Path of the program under test and of the repository, set by the build.
const char* sim_path();
std::string source_path(const std::string& relative);

struct SimResult {
    int exit_code = -1;  // the exit status; 128 + n when signal n ended the process
    std::string out;     // everything written to standard output
    std::string err;     // everything written to standard error
};

struct SimRunOptions {
    bool give_stdin = false;  // false: standard input is /dev/null
    std::string stdin_data;
    std::string cwd;  // empty: the test's folder
    std::vector<std::pair<std::string, std::string>> env;  // set in the child's environment
};

// Runs gps-sim with `args` to its end. A run that has not ended after a minute is killed and
// reported as exit code -1 (a hang, not a slow run: every run here ends well within that).
SimResult sim_run(const std::vector<std::string>& args, const SimRunOptions& options = {});

// Lines of `text` without their line feeds.
std::vector<std::string> lines_of(const std::string& text);
std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);
// A fresh file name in the test's temporary folder.
std::string temp_path(const std::string& name);

// gps-sim on a pseudo-terminal, as in a terminal window: standard input, output and error are
// the terminal, which is also its controlling terminal.
class SimOnTerminal {
public:
    SimOnTerminal(const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env);
    ~SimOnTerminal();
    // The terminal's settings as the program sees them now.
    struct termios settings() const;
    // The terminal's settings as they were before the program started.
    const struct termios& settings_at_start() const { return at_start_; }
    // Reads the output until `done(output so far)` holds; false if the program ended first or a
    // minute passed.
    bool read_until(const std::function<bool(const std::string&)>& done);
    // Types `bytes` on the keyboard.
    void type(const std::string& bytes);
    // True while the program runs.
    bool running();
    // Reads the rest of the output and waits for the end; the exit code as in SimResult.
    int wait_exit();
    const std::string& output() const { return output_; }

private:
    bool read_some(int timeout_ms);
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    struct termios at_start_ = {};
    std::string output_;
};

}  // namespace sim_test
