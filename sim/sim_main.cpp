// gps-sim: runs the GPS app on the desktop host. The loader reads the app's manifest, refuses an
// app this host cannot run, and starts gps_app on a host thread with the manifest's stack; serial
// port 0 is fed from a recording, standard input, a serial device or a pseudo-terminal; the screen
// is shown in the terminal in the device's colours (or, headless, written as a trace, a screenshot
// and the screen's text). The exit code is the app's result (0, or 255), 2 when the loader refuses
// the app, 1 for a usage or source error.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include <furi.h>
#include <notification/notification_messages.h>

#include "app/gps_app.hpp"
#include "host_desktop/desktop.hpp"
#include "sim/sim_embedded.hpp"
#include "sim/sim_manifest.hpp"
#include "sim/sim_terminal.hpp"
#include "sim/sim_trace.hpp"

namespace {

constexpr int kExitUsage = 1;    // a bad option, or a source or output that cannot be used
constexpr int kExitRefused = 2;  // the loader refuses the app's manifest

// The display redraws at most this often; an LED blink stays lit at least this long on it, since
// the device's 10 ms blink is shorter than a terminal frame.
constexpr uint64_t kDisplayFrameUs = 33'000;
constexpr uint64_t kLedShownUs = 100'000;
// A held key (capital letter, arrow with a modifier) stays down past the long press (300 ms) and
// one repeat (450 ms).
constexpr uint64_t kHoldUs = 500'000;
// How often the headless run looks whether a recording has been played to its end.
constexpr int kFinishPollMs = 1;
// The display: the screen's 128 x 32 character cells and two status lines.
constexpr unsigned kDisplayColumns = 128;
constexpr unsigned kDisplayRows = 34;

struct Options {
    std::string source;  // a recording file, "-" for standard input, empty for the built-in one
    std::string serial;
    bool pty = false;
    std::string speed = "1";
    bool headless = false;
    std::string duration_text;
    double duration = 0;  // seconds; 0: none
    std::string screenshot;
    bool screen_text = false;
    std::string trace;
    std::string log_level = "info";
    std::string manifest;
};

enum class SourceKind { Recording, Stdin, Serial, Pty };

// ---- Exit paths ----

std::string one_line(std::string text) {
    for(char& c : text) {
        if(c == '\n' || c == '\r') c = ' ';
    }
    while(!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

void complain(const std::string& message) {
    std::string line = "gps-sim: " + one_line(message) + "\n";
    fputs(line.c_str(), stderr);
    fflush(stderr);
}

// ---- Signals ----

// A first SIGINT/SIGTERM/SIGHUP asks the program to end the app with Back (the terminal is
// restored on the way out); a second one restores the terminal and exits at once.
int g_signal_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signal_count = 0;

void on_stop_signal(int signal_number) {
    int saved = errno;
    g_signal_count = g_signal_count + 1;
    if(g_signal_count >= 2) {
        sim::terminal_restore();
        _exit(128 + signal_number);
    }
    char byte = 1;
    ssize_t ignored = write(g_signal_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

// A crash (the host's crash routine aborts), or a quit (Ctrl-\ on the terminal, which keeps its
// signal keys), must not leave the terminal raw; the signal then takes its default course.
void on_crash_signal(int signal_number) {
    sim::terminal_restore();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void install_signals() {
    if(pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        complain(std::string("cannot make a pipe: ") + strerror(errno));
        exit(kExitUsage);
    }
    struct sigaction stop = {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    for(int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &stop, nullptr);
    struct sigaction crash = {};
    crash.sa_handler = on_crash_signal;
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = SA_RESETHAND;
    for(int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGQUIT}) sigaction(s, &crash, nullptr);
    // A reader of the trace or the screen that goes away is a write error, not a silent death.
    signal(SIGPIPE, SIG_IGN);
}

void drain(int fd) {
    char buffer[64];
    while(read(fd, buffer, sizeof(buffer)) > 0) {
    }
}

// ---- Options ----

bool parse_speed(const std::string& text, desktop::WireConfig* config, std::string* error) {
    if(text == "max") {
        config->pacing = desktop::Pacing::Max;
        return true;
    }
    char* end = nullptr;
    errno = 0;
    double multiple = strtod(text.c_str(), &end);
    if(text.empty() || end == nullptr || *end != '\0' || errno != 0 || !std::isfinite(multiple) ||
       multiple <= 0 || text.find_first_not_of("0123456789.") != std::string::npos) {
        *error = "--speed must be a positive multiple of the baud rate (1 is real time) or \"max\", "
                 "not \"" + text + "\"";
        return false;
    }
    config->pacing = desktop::Pacing::Baud;
    config->multiple = multiple;
    return true;
}

FuriLogLevel log_level_of(const std::string& name) {
    if(name == "error") return FuriLogLevelError;
    if(name == "warn") return FuriLogLevelWarn;
    if(name == "debug") return FuriLogLevelDebug;
    return FuriLogLevelInfo;
}

bool parse_options(int argc, char** argv, Options* options, int* exit_code) {
    CLI::App app{
        "Runs the Flipper Zero GPS app on this computer, fed with NMEA 0183 from a recording, a\n"
        "GPS module or a pseudo-terminal, and shows the device's screen in the terminal.\n"
        "Keys: arrows or H J K L / W A S D, Enter/Space/E/Z = OK, Backspace/Esc/X = Back;\n"
        "capitals hold a key (long press and repeat). Ctrl-C ends the app as Back does.\n"
        "Exit code: the app's result (0, or 255), 2 when the app's manifest is refused, 1 for\n"
        "a bad option or a source that cannot be used.",
        "gps-sim"};
    app.add_option("recording", options->source,
                   "NMEA recording to play into the serial port, \"-\" for standard input "
                   "(default: the built-in nl2008u.log)")
        ->type_name("FILE");
    auto* serial = app.add_option("--serial", options->serial,
                                  "read a GPS module on this serial device (9600 baud 8N1 raw), "
                                  "e.g. /dev/ttyUSB0");
    serial->type_name("DEVICE");
    auto* pty = app.add_flag("--pty", options->pty,
                             "make a pseudo-terminal and read what another program writes to it "
                             "(its path is printed on standard error)");
    serial->excludes(pty);
    app.add_option("--speed", options->speed,
                   "playback speed: a multiple of the baud rate (1 is real time) or \"max\" "
                   "(as fast as the receiver takes it, nothing lost, LED blinks not waited for)")
        ->type_name("N|max")
        ->default_str("1");
    app.add_flag("--headless", options->headless,
                 "no display: end when the recording has been handled (or after --duration) by "
                 "pressing Back");
    app.add_option("--duration", options->duration_text, "press Back after SECONDS")
        ->type_name("SECONDS");
    app.add_option("--screenshot", options->screenshot, "write the screen at the end as a PNG (4x)")
        ->type_name("FILE.png");
    app.add_flag("--screen-text", options->screen_text,
                 "print the texts of the last screen on standard output, one per line: X Y FONT TEXT");
    app.add_option("--trace", options->trace,
                   "write one JSON line per accepted RMC or GGA sentence to FILE (\"-\": standard "
                   "output; implies --headless)")
        ->type_name("FILE");
    app.add_option("--log-level", options->log_level, "host log level shown on standard error")
        ->check(CLI::IsMember({"error", "warn", "info", "debug"}))
        ->type_name("LEVEL")
        ->default_str("info");
    app.add_option("--manifest", options->manifest,
                   "load the app with this manifest instead of the built-in app/manifest.txt")
        ->type_name("FILE");
    try {
        app.parse(argc, argv);
    } catch(const CLI::CallForHelp& help) {
        *exit_code = app.exit(help);
        return false;
    } catch(const CLI::ParseError& e) {
        complain(std::string(e.what()) + " (see gps-sim --help)");
        *exit_code = kExitUsage;
        return false;
    }
    if(!options->duration_text.empty()) {
        char* end = nullptr;
        errno = 0;
        options->duration = strtod(options->duration_text.c_str(), &end);
        if(*end != '\0' || errno != 0 || !std::isfinite(options->duration) ||
           options->duration <= 0 ||
           options->duration_text.find_first_not_of("0123456789.") != std::string::npos) {
            complain("--duration must be a positive number of seconds, not \"" +
                     options->duration_text + "\"");
            *exit_code = kExitUsage;
            return false;
        }
    }
    if(!options->source.empty() && (options->pty || !options->serial.empty())) {
        complain("give one source: a recording, --serial DEVICE or --pty (see gps-sim --help)");
        *exit_code = kExitUsage;
        return false;
    }
    return true;
}

// ---- Manifest ----

bool read_file(const std::string& path, std::string* text, std::string* error) {
    struct stat info;
    if(stat(path.c_str(), &info) != 0) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    if(S_ISDIR(info.st_mode)) {
        *error = path + ": " + strerror(EISDIR);
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    if(!file.good() && !file.eof()) {
        *error = path + ": cannot be read";
        return false;
    }
    *text = content.str();
    return true;
}

// ---- The built-in recording ----

// The wire plays files by name: the built-in recording is handed over as an in-memory file.
bool embedded_recording_path(std::string* path, std::string* error) {
    int fd = memfd_create(sim::embedded_recording_name, MFD_CLOEXEC);
    if(fd < 0) {
        *error = std::string("cannot hold the built-in recording: ") + strerror(errno);
        return false;
    }
    const unsigned char* bytes = sim::embedded_recording;
    size_t left = sim::embedded_recording_size;
    while(left > 0) {
        ssize_t n = write(fd, bytes, left);
        if(n <= 0) {
            *error = std::string("cannot hold the built-in recording: ") + strerror(errno);
            return false;
        }
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    // The descriptor stays open for the whole run, so its name stays valid.
    *path = "/proc/self/fd/" + std::to_string(fd);
    return true;
}

// ---- What the app shows ----

// The LED as the display shows it: the colour of the last blink, for at least kLedShownUs.
std::atomic<uint64_t> g_blinks{0};
std::atomic<int> g_last_blink{0};  // 1 green, 2 magenta

std::mutex g_frame_lock;
desktop::Frame g_frame;
bool g_have_frame = false;
int g_wake_pipe[2] = {-1, -1};
std::atomic<bool> g_wake_pending{false};

void wake_display() {
    if(g_wake_pipe[1] >= 0 && !g_wake_pending.exchange(true)) {
        char byte = 1;
        ssize_t ignored = write(g_wake_pipe[1], &byte, 1);
        (void)ignored;
    }
}

// Runs on the worker thread in notification_message_block, after the fix update, lock released.
void on_notification(const NotificationSequence* sequence, bool tracing, bool display) {
    if(display) {
        if(sequence == &sequence_blink_green_10) g_last_blink.store(1);
        if(sequence == &sequence_blink_magenta_10) g_last_blink.store(2);
        g_blinks.fetch_add(1);
        wake_display();
    }
    if(tracing) sim::trace_sentence(sequence);
}

std::string led_cell(int colour, desktop::TerminalColour depth) {
    // Green (0, 255, 0), magenta (255, 0, 255), off: a dark grey cell.
    static const char* const kTrue[] = {"\x1b[48;2;48;48;48m", "\x1b[48;2;0;255;0m",
                                        "\x1b[48;2;255;0;255m"};
    static const char* const kPalette[] = {"\x1b[48;5;236m", "\x1b[48;5;46m", "\x1b[48;5;201m"};
    static const char* const kPlain[] = {"[ ]", "[G]", "[M]"};
    switch(depth) {
    case desktop::TerminalColour::TrueColour:
        return std::string(kTrue[colour]) + "  \x1b[0m";
    case desktop::TerminalColour::Palette256:
        return std::string(kPalette[colour]) + "  \x1b[0m";
    case desktop::TerminalColour::None:
        break;
    }
    return kPlain[colour];
}

int led_colour_now() {
    desktop::Led led = desktop::led_now();
    if(led.red == 0 && led.green == 0 && led.blue == 0) return 0;
    return led.green != 0 ? 1 : 2;
}

// ---- The run ----

struct Run {
    Options options;
    sim::Manifest manifest;
    SourceKind source_kind = SourceKind::Recording;
    std::string source_label;
    desktop::WireConfig wire;
    bool interactive = false;
    desktop::TerminalColour colour = desktop::TerminalColour::None;
    int keyboard = -1;
    FILE* log_buffer = nullptr;
    FuriThread* app_thread = nullptr;
    int done_pipe[2] = {-1, -1};
    std::string pty_path;           // the pseudo-terminal's name
    bool pty_path_pending = false;  // not yet announced
    desktop::Frame final_frame;
    bool have_final_frame = false;
};

uint64_t deadline_of(const Run& run, uint64_t start_us) {
    if(run.options.duration <= 0) return 0;
    return start_us + static_cast<uint64_t>(run.options.duration * 1e6);
}

bool finite_source(const Run& run) {
    return run.source_kind == SourceKind::Recording || run.source_kind == SourceKind::Stdin;
}

// The screen as it is now, drawn once more so that it shows every sentence handled so far.
void capture_final_frame(Run& run) {
    for(int attempt = 0; attempt < 100; ++attempt) {
        desktop::Frame frame;
        if(desktop::gui_render_now(&frame) && !frame.texts.empty()) {
            run.final_frame = frame;
            run.have_final_frame = true;
            return;
        }
    }
}

// Ends the app as a user would. A sentence that arrives meanwhile finds no screen to trace once
// the app has taken its view port down, and is left out of the trace.
void press_back() {
    sim::trace_ending();
    desktop::input_tap(InputKeyBack);
}

int poll_ms(uint64_t now_us, uint64_t until_us, int cap_ms) {
    if(until_us == 0) return cap_ms;
    if(until_us <= now_us) return 0;
    uint64_t ms = (until_us - now_us + 999) / 1000;
    if(cap_ms >= 0 && ms > static_cast<uint64_t>(cap_ms)) return cap_ms;
    return static_cast<int>(ms);
}

// Headless: no display; the run ends when a recording has been handled, at --duration, or on a
// signal, each time by pressing Back.
void run_headless(Run& run) {
    const uint64_t deadline = deadline_of(run, desktop::clock_now_us());
    bool app_ended = false;
    for(;;) {
        if(finite_source(run) && desktop::wire_finished()) {
            // Every byte was handed to the receive hook; once every thread is idle the worker
            // has handled every line and the trace is complete. A blink's 10 ms is a timed wait,
            // which counts as idle, and lines that came meanwhile still wait behind it: while the
            // LED is lit, look again after the poll below.
            desktop::wait_idle();
            if(led_colour_now() == 0) break;
        }
        uint64_t now = desktop::clock_now_us();
        if(deadline != 0 && now >= deadline) break;
        struct pollfd fds[2] = {{g_signal_pipe[0], POLLIN, 0}, {run.done_pipe[0], POLLIN, 0}};
        int timeout = poll_ms(now, deadline, finite_source(run) ? kFinishPollMs : -1);
        if(poll(fds, 2, timeout) > 0) {
            if(fds[0].revents != 0) {
                drain(g_signal_pipe[0]);
                break;
            }
            if(fds[1].revents != 0) {
                app_ended = true;
                break;
            }
        }
    }
    if(app_ended) return;
    capture_final_frame(run);
    press_back();
}

void draw_display(const Run& run, const desktop::Frame& frame, int led) {
    std::string out = "\x1b[H";
    std::string screen = desktop::frame_to_terminal(frame, run.colour);
    // Every row ends at the line's end, whatever the terminal's output settings.
    for(char c : screen) {
        if(c == '\n') out += "\x1b[K\r";
        out.push_back(c);
    }
    // The screen needs 128 columns; a smaller window would wrap every row.
    struct winsize size = {};
    if(ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col != 0 &&
       (size.ws_col < kDisplayColumns || size.ws_row < kDisplayRows)) {
        out = "\x1b[H\x1b[2J";
        out += "gps-sim needs a terminal of at least " + std::to_string(kDisplayColumns) + " x " +
               std::to_string(kDisplayRows) + " (this one is " + std::to_string(size.ws_col) +
               " x " + std::to_string(size.ws_row) + ")\r\n";
    }
    out += " LED " + led_cell(led, run.colour) + "  " + run.manifest.name + " on " +
           run.source_label;
    if(finite_source(run) && desktop::wire_finished()) out += " (played to its end)";
    out += "\x1b[K\r\n";
    out += " Back: Backspace or Esc   OK: Enter   arrows / HJKL / WASD   capitals hold a key   "
           "Ctrl-C ends\x1b[K\r\n";
    const char* text = out.data();
    size_t left = out.size();
    while(left > 0) {
        ssize_t n = write(STDOUT_FILENO, text, left);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Interactive: the screen in the terminal, keys from the keyboard, until the app ends (Back).
void run_interactive(Run& run) {
    sim::KeyDecoder decoder;
    const uint64_t deadline = deadline_of(run, desktop::clock_now_us());
    bool back_pressed = false;
    bool held = false;
    InputKey held_key = InputKeyOk;
    uint64_t release_at = 0;
    uint64_t seen_blinks = 0;
    uint64_t led_until = 0;
    int led_shown = 0;
    uint64_t last_draw = 0;
    bool dirty = true;
    bool finished_shown = false;

    auto act = [&](const sim::KeyAction& action) {
        if(held) {
            desktop::input_key_up(held_key);
            held = false;
        }
        if(action.key == InputKeyBack) sim::trace_ending();
        if(action.hold) {
            desktop::input_key_down(action.key);
            held = true;
            held_key = action.key;
            release_at = desktop::clock_now_us() + kHoldUs;
        } else {
            desktop::input_tap(action.key);
        }
    };

    for(;;) {
        uint64_t now = desktop::clock_now_us();
        sim::KeyAction action;
        while(decoder.pending(now, &action)) act(action);
        if(held && now >= release_at) {
            desktop::input_key_up(held_key);
            held = false;
        }
        if(deadline != 0 && now >= deadline && !back_pressed) {
            back_pressed = true;
            press_back();
        }

        uint64_t blinks = g_blinks.load();
        if(blinks != seen_blinks) {
            seen_blinks = blinks;
            led_shown = g_last_blink.load();
            led_until = now + kLedShownUs;
            dirty = true;
        } else if(led_shown != 0 && now >= led_until) {
            led_shown = 0;
            dirty = true;
        }
        if(!finished_shown && finite_source(run) && desktop::wire_finished()) {
            finished_shown = true;
            dirty = true;
        }
        if(dirty && now >= last_draw + kDisplayFrameUs) {
            desktop::Frame frame;
            bool have = false;
            {
                std::lock_guard<std::mutex> guard(g_frame_lock);
                if(g_have_frame) {
                    frame = g_frame;
                    have = true;
                }
            }
            if(have) {
                int led = led_shown != 0 ? led_shown : led_colour_now();
                draw_display(run, frame, led);
            }
            last_draw = now;
            dirty = false;
        }

        // Sleep until something happens or the next thing is due.
        uint64_t next = 0;
        auto sooner = [&next](uint64_t at) {
            if(at != 0 && (next == 0 || at < next)) next = at;
        };
        sooner(decoder.deadline_us());
        if(held) sooner(release_at);
        if(!back_pressed) sooner(deadline);
        if(led_shown != 0) sooner(led_until);
        if(dirty) sooner(last_draw + kDisplayFrameUs);
        // The recording's end is shown in the status line within a quarter second.
        int timeout = poll_ms(now, next, finite_source(run) && !finished_shown ? 250 : -1);

        struct pollfd fds[4] = {{g_signal_pipe[0], POLLIN, 0},
                                {run.done_pipe[0], POLLIN, 0},
                                {g_wake_pipe[0], POLLIN, 0},
                                {run.keyboard, POLLIN, 0}};
        int count = run.keyboard >= 0 ? 4 : 3;
        int ready = poll(fds, static_cast<nfds_t>(count), timeout);
        if(ready <= 0) continue;
        if(fds[1].revents != 0) break;
        if(fds[0].revents != 0) {
            drain(g_signal_pipe[0]);
            if(!back_pressed) {
                back_pressed = true;
                press_back();
            }
        }
        if(fds[2].revents != 0) {
            // Drained before the flag is cleared: a listener that finds the flag still set has
            // stored its frame before this point, so the draw below shows it; one that finds it
            // cleared writes a new byte.
            drain(g_wake_pipe[0]);
            g_wake_pending.store(false);
            dirty = true;
        }
        if(count == 4 && fds[3].revents != 0) {
            uint8_t bytes[64];
            ssize_t n = read(run.keyboard, bytes, sizeof(bytes));
            if(n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if(n <= 0) {
                run.keyboard = -1;  // the keyboard went away; Ctrl-C or --duration still end
                continue;
            }
            uint64_t at = desktop::clock_now_us();
            for(ssize_t i = 0; i < n; ++i) {
                if(decoder.feed(bytes[i], at, &action)) act(action);
                while(decoder.pending(at, &action)) act(action);
            }
        }
    }
    std::lock_guard<std::mutex> guard(g_frame_lock);
    if(g_have_frame) {
        run.final_frame = g_frame;
        run.have_final_frame = true;
    }
}

void announce_pty(const std::string& path) {
    std::string line = "gps-sim: write NMEA to " + path + "\n";
    fputs(line.c_str(), stderr);
    fflush(stderr);
}

// Waits until the app's receiver has installed its receive hook, or the app has ended (it may
// stop at once, when it cannot make its lock), then names the pseudo-terminal.
void announce_pty_when_listening(Run& run) {
    for(;;) {
        if(desktop::uart_hook_installed()) break;
        struct pollfd done = {run.done_pipe[0], POLLIN, 0};
        if(poll(&done, 1, 1) > 0) break;  // the app has ended; its end is read by the run loop
    }
    announce_pty(run.pty_path);
    run.pty_path_pending = false;
}

int32_t loader_start(Run& run) {
    if(pipe2(run.done_pipe, O_CLOEXEC) != 0) {
        complain(std::string("cannot make a pipe: ") + strerror(errno));
        exit(kExitUsage);
    }
    run.app_thread = furi_thread_alloc();
    furi_thread_set_name(run.app_thread, run.manifest.name.c_str());
    furi_thread_set_stack_size(run.app_thread, run.manifest.stack_size);
    furi_thread_set_context(run.app_thread, nullptr);
    furi_thread_set_callback(run.app_thread, gps_app);
    furi_thread_start(run.app_thread);
    // The join waits on its own thread so the run loop can wait for the app's end with poll().
    std::thread joiner([&run] {
        furi_thread_join(run.app_thread);
        char byte = 1;
        ssize_t ignored = write(run.done_pipe[1], &byte, 1);
        (void)ignored;
    });
    if(run.pty_path_pending) announce_pty_when_listening(run);
    if(run.interactive) {
        run_interactive(run);
    } else {
        run_headless(run);
    }
    joiner.join();
    int32_t result = furi_thread_get_return_code(run.app_thread);
    furi_thread_free(run.app_thread);
    return result;
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer waits a second at exit for threads still running; by then every thread
// that touched shared state has been joined, and the wait only slows every run of the tests.
extern "C" const char* __tsan_default_options() { return "atexit_sleep_ms=0"; }
#endif

int main(int argc, char** argv) {
    Run run;
    Options& options = run.options;
    int exit_code = 0;
    if(!parse_options(argc, argv, &options, &exit_code)) return exit_code;
    std::string error;
    if(!parse_speed(options.speed, &run.wire, &error)) {
        complain(error);
        return kExitUsage;
    }

    // The loader: the manifest, built in or named, and whether this host can run the app.
    std::string manifest_text;
    std::string manifest_label = "built-in manifest";
    if(options.manifest.empty()) {
        manifest_text.assign(reinterpret_cast<const char*>(sim::embedded_manifest),
                             sim::embedded_manifest_size);
    } else {
        manifest_label = "manifest " + options.manifest;
        if(!read_file(options.manifest, &manifest_text, &error)) {
            complain("cannot read the manifest " + error);
            return kExitUsage;
        }
    }
    if(!sim::manifest_parse(manifest_text, &run.manifest, &error)) {
        complain("cannot load the app: " + manifest_label + ", " + error);
        return kExitRefused;
    }
    if(!sim::manifest_check(run.manifest, &error)) {
        complain("cannot load the app \"" + run.manifest.name + "\": " + error);
        return kExitRefused;
    }

    desktop::log_set_level(log_level_of(options.log_level));
    desktop::log_set_keep(false);  // the program only writes its log; a long run stays flat
    desktop::notification_set_paced(run.wire.pacing != desktop::Pacing::Max);

    const bool tracing = !options.trace.empty();
    if(tracing && !sim::trace_open(options.trace, &error)) {
        complain(error);
        return kExitUsage;
    }
    run.interactive = !options.headless && options.trace != "-" && isatty(STDOUT_FILENO) == 1;

    // The source of serial port 0's bytes.
    bool opened = false;
    if(options.pty) {
        run.source_kind = SourceKind::Pty;
        std::string path;
        opened = desktop::wire_open_pty(run.wire, &path, &error);
        if(opened) {
            run.source_label = "pseudo-terminal " + path;
            run.pty_path = path;
            // Headless, the name is given once the receiver listens (see loader_start), so a
            // writer that starts at the message loses nothing; before a display takes the
            // terminal over, it is given now.
            if(!run.interactive) run.pty_path_pending = true;
            else announce_pty(path);
        }
    } else if(!options.serial.empty()) {
        run.source_kind = SourceKind::Serial;
        run.source_label = options.serial;
        opened = desktop::wire_open_serial(options.serial, run.wire, &error);
    } else if(options.source == "-") {
        run.source_kind = SourceKind::Stdin;
        run.source_label = "standard input";
        opened = desktop::wire_open_stdin(run.wire, &error);
    } else {
        run.source_kind = SourceKind::Recording;
        std::string path = options.source;
        run.source_label = path;
        if(path.empty()) {
            run.source_label = std::string(sim::embedded_recording_name) + " (built in)";
            opened = embedded_recording_path(&path, &error);
        } else {
            // A folder opens but cannot be read: say so now rather than play nothing.
            struct stat info;
            opened = stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
            if(!opened) error = "cannot open recording " + path + ": " + strerror(EISDIR);
        }
        if(opened) opened = desktop::wire_open_file(path, run.wire, &error);
    }
    if(!opened) {
        complain(error);
        return kExitUsage;
    }

    install_signals();
    if(run.interactive) {
        if(pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            complain(std::string("cannot make a pipe: ") + strerror(errno));
            return kExitUsage;
        }
        run.colour = sim::terminal_colour_from_env();
        // Keys come from the terminal itself, so a recording can still come on standard input;
        // when standard input is that terminal, what is typed there is NMEA, not keys.
        const bool typing_nmea = run.source_kind == SourceKind::Stdin && isatty(STDIN_FILENO) == 1;
        if(!typing_nmea) run.keyboard = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if(run.keyboard < 0 || !sim::terminal_raw_enter(run.keyboard, &error)) {
            if(run.keyboard >= 0) close(run.keyboard);
            run.keyboard = -1;
        }
        // Log lines would tear the picture: they are kept and shown after the run.
        run.log_buffer = tmpfile();
        if(run.log_buffer != nullptr) desktop::log_set_file(run.log_buffer);
        desktop::gui_set_frame_listener([](const desktop::Frame& frame) {
            {
                std::lock_guard<std::mutex> guard(g_frame_lock);
                g_frame = frame;
                g_have_frame = true;
            }
            wake_display();
        });
    }
    const bool display = run.interactive;
    desktop::notification_set_listener([tracing, display](const NotificationSequence* sequence) {
        on_notification(sequence, tracing, display);
    });
    if(tracing) sim::trace_start();

    int32_t result = loader_start(run);

    desktop::notification_set_listener(nullptr);
    desktop::gui_set_frame_listener(nullptr);
    sim::terminal_restore();
    if(run.log_buffer != nullptr) {
        desktop::log_set_file(stderr);
        rewind(run.log_buffer);
        char buffer[4096];
        size_t n;
        while((n = fread(buffer, 1, sizeof(buffer), run.log_buffer)) > 0) fwrite(buffer, 1, n, stderr);
    }
    desktop::wire_close();

    int code = static_cast<int>(result);
    if(!sim::trace_stop(&error)) {
        complain(error);
        code = kExitUsage;
    }
    if(!options.screenshot.empty()) {
        if(!run.have_final_frame) {
            complain("no screen was drawn, so no screenshot was written");
            code = kExitUsage;
        } else if(!desktop::frame_write_png(run.final_frame, options.screenshot, 4, &error)) {
            complain(error);
            code = kExitUsage;
        }
    }
    if(options.screen_text && run.have_final_frame) {
        std::string text = desktop::frame_to_text(run.final_frame);
        fwrite(text.data(), 1, text.size(), stdout);
    }
    if(fflush(stdout) != 0) {
        complain(std::string("cannot write to standard output: ") + strerror(errno));
        code = kExitUsage;
    }
    return code;
}
