// gps-sim end to end: the program is run as a user runs it, and what it writes (trace, screenshot,
// screen text, messages, exit code, terminal state) is checked against the receiver and the app
// driven directly in this process.

#include <png.h>
#include <termios.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <furi.h>
#include <notification/notification_messages.h>

#include "app/gps_app.hpp"
#include "host_desktop/desktop.hpp"
#include "receiver/gps_uart.hpp"
#include "tests/sim/sim_run.hpp"

namespace {

using sim_test::lines_of;
using sim_test::read_text;
using sim_test::sim_run;
using sim_test::SimOnTerminal;
using sim_test::SimResult;
using sim_test::source_path;
using sim_test::temp_path;
using sim_test::write_text;

// The RMC and GGA examples of NMEA 0183 (the position of Munich, 12:35:19 UTC).
const char kExampleRecording[] =
    "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n"
    "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

// Listed by hand: a recording added to samples/ is not played by TraceOfRecording until it is
// named here. The name before the first dot also becomes the test's name, so it has to stay unique
// once '-' has become '_'.
const char* const kRecordings[] = {"bt451.log", "jl-micro-jlt.log", "nl2008u.log",
                                   "quectel-L70.log", "ublox-lea-5q.log"};

std::string example_file() {
    std::string path = temp_path("example.log");
    write_text(path, kExampleRecording);
    return path;
}

// ---- The reference: the receiver fed directly, each fix formatted by the app's drawing hook ----

struct Snapshot {
    bool rmc;
    GpsFix fix;
};

// Filled by the listener on the worker's thread without a lock. reference_trace clears the list
// before the receiver starts and reads it after gps_uart_disable, so the two do not overlap.
std::vector<Snapshot> g_snapshots;
GpsUart* g_receiver = nullptr;

// The seven values the drawing hook shows for `fix`, drawn on a canvas of this thread.
std::vector<std::string> screen_values(const GpsFix& fix) {
    // The hook reads the fix through a mutex, so the fix is put into a record of its own with a
    // fresh lock; the receiver that produced it is not involved.
    GpsUart record = {};
    record.fix = fix;
    ValueMutex lock;
    EXPECT_TRUE(init_mutex(&lock, &record, sizeof(record)));
    Canvas* canvas = desktop::canvas_alloc();
    render_callback(canvas, &lock);
    desktop::Frame frame = desktop::canvas_frame(canvas);
    desktop::canvas_free(canvas);
    delete_mutex(&lock);
    std::vector<std::string> values;
    for(const desktop::TextDraw& text : frame.texts) {
        // The labels are drawn in another font, so the font picks out the values and leaves them
        // in drawing order.
        if(text.font == FontSecondary) values.push_back(text.text);
    }
    return values;
}

std::string trace_line(const Snapshot& snapshot) {
    // The keys stand in the order in which the hook draws the values: course comes before speed,
    // and satellites before time. A change in the drawing order would put values under the wrong
    // keys.
    static const char* const kKeys[] = {"latitude", "longitude",  "course", "speed",
                                        "altitude", "satellites", "time"};
    std::vector<std::string> values = screen_values(snapshot.fix);
    EXPECT_EQ(values.size(), 7u);
    // With fewer than seven values the check above has failed already; resizing adds empty strings
    // so that the loop below stays in range.
    values.resize(7);
    // ordered_json keeps the keys as inserted, while plain json would sort them, and the traces
    // are compared as text.
    nlohmann::ordered_json line;
    line["kind"] = snapshot.rmc ? "RMC" : "GGA";
    line["blink"] = snapshot.rmc ? "green" : "magenta";
    for(size_t i = 0; i < 7; ++i) line[kKeys[i]] = values[i];
    return line.dump();
}

// Feeds `bytes` into a receiver on the manual clock and returns the trace lines its fixes make:
// the fix is read at every blink, which the worker requests after each accepted sentence.
std::vector<std::string> reference_trace(const std::string& bytes) {
    desktop::reset();
    desktop::clock_set_mode(desktop::ClockMode::Manual);
    desktop::notification_set_paced(false);
    g_snapshots.clear();
    desktop::notification_set_listener([](const NotificationSequence* sequence) {
        // The worker, the fix's only writer, is the caller here: the fix is whole.
        g_snapshots.push_back({sequence == &sequence_blink_green_10, g_receiver->fix});
    });
    g_receiver = gps_uart_enable();
    ValueMutex state_lock;
    EXPECT_TRUE(init_mutex(&state_lock, g_receiver, sizeof(GpsUart)));
    gps_uart_set_state_lock(g_receiver, &state_lock);
    desktop::wait_idle();  // the worker has taken the port over
    // Chunks smaller than the receiver's 5120-byte stream, each drained before the next.
    desktop::uart_feed_chunks(bytes.data(), bytes.size(), 512);
    desktop::wait_idle();
    // The receiver was given the lock's address and the listener reads g_receiver, so the receiver
    // is stopped before the pointer is cleared, the lock deleted and the listener removed.
    gps_uart_disable(g_receiver);
    g_receiver = nullptr;
    delete_mutex(&state_lock);
    desktop::notification_set_listener(nullptr);
    std::vector<std::string> lines;
    for(const Snapshot& snapshot : g_snapshots) lines.push_back(trace_line(snapshot));
    desktop::reset();
    return lines;
}

class TraceOfRecording : public testing::TestWithParam<const char*> {};

TEST_P(TraceOfRecording, FastHeadlessRun_EqualsTheReceiverFedDirectly) {
    const std::string path = source_path(std::string("samples/") + GetParam());
    std::vector<std::string> expected = reference_trace(read_text(path));
    // Without this, two empty lists would compare equal and a recording that gives nothing would
    // pass.
    ASSERT_FALSE(expected.empty());

    SimResult run = sim_run({"--headless", "--speed", "max", "--trace", "-", path});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(lines_of(run.out), expected);
}

INSTANTIATE_TEST_SUITE_P(EveryBundledRecording, TraceOfRecording, testing::ValuesIn(kRecordings),
                         [](const testing::TestParamInfo<const char*>& param) {
                             // GoogleTest allows no dots or dashes in a test name:
                             // "jl-micro-jlt.log" becomes jl_micro_jlt.
                             std::string name = param.param;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(Trace, ExampleSentences_GiveOneLinePerSentenceWithTheScreenValues) {
    // NMEA writes degrees and minutes together: 4807.038 is 48 + 7.038 / 60 = 48.1173, and
    // 01131.000 is 11 + 31 / 60 = 11.516667. The last digits expected below, 48.117298 and
    // 11.516666, come from single precision.
    SimResult run = sim_run({"--headless", "--speed", "max", "--trace", "-", example_file()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Before the GGA the altitude is still the initial 0 with a blank unit, and no satellites.
    EXPECT_EQ(lines_of(run.out),
              (std::vector<std::string>{
                  R"({"kind":"RMC","blink":"green","latitude":"48.117298","longitude":"11.516666",)"
                  R"("course":"84.4","speed":"22.40 kn","altitude":"0.0  ","satellites":"0",)"
                  R"("time":"12:35:19 UTC"})",
                  R"({"kind":"GGA","blink":"magenta","latitude":"48.117298","longitude":"11.516666",)"
                  R"("course":"84.4","speed":"22.40 kn","altitude":"545.4 m","satellites":"8",)"
                  R"("time":"12:35:19 UTC"})"}));
}

TEST(Trace, PacedRunWhoseNextSentenceComesWithinABlink_TracesItBeforeBack) {
    // At 100 times 9600 baud the GGA arrives in under a millisecond, while the worker still
    // plays the RMC's 10 ms blink: the run must not end before the GGA has been handled.
    const std::string example = example_file();
    // At 9600 baud a byte takes about 1.04 ms, at 100 times that speed about 10.4 microseconds, so
    // the 67 bytes of the GGA need about 0.7 ms. The fast run supplies the lines to expect.
    SimResult fast = sim_run({"--headless", "--speed", "max", "--trace", "-", example});
    SimResult paced =
        sim_run({"--headless", "--speed", "100", "--trace", "-", "--screen-text", example});
    EXPECT_EQ(paced.exit_code, 0) << paced.err;
    const std::vector<std::string> traced = lines_of(fast.out);
    ASSERT_EQ(traced.size(), 2u);
    std::vector<std::string> lines = lines_of(paced.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), traced);
    // The final screen must show the GGA's 8 satellites too. The line feeds on both sides keep the
    // text from matching part of a longer line.
    EXPECT_NE(paced.out.find("\n32 62 1 8\n"), std::string::npos) << paced.out;
}

TEST(Trace, ToAFile_HoldsTheSameLinesAsOnStandardOutput) {
    const std::string example = example_file();
    const std::string trace = temp_path("trace.jsonl");
    SimResult to_file = sim_run({"--headless", "--speed", "max", "--trace", trace, example});
    SimResult to_stdout = sim_run({"--headless", "--speed", "max", "--trace", "-", example});
    EXPECT_EQ(to_file.exit_code, 0) << to_file.err;
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(read_text(trace), to_stdout.out);
}

TEST(Source, StandardInput_PlaysLikeARecordingFile) {
    sim_test::SimRunOptions piped;
    piped.give_stdin = true;
    piped.stdin_data = read_text(source_path("samples/quectel-L70.log"));
    // The first "-" sends the trace to standard output, the second names standard input as the
    // source.
    SimResult from_stdin = sim_run({"--headless", "--speed", "max", "--trace", "-", "-"}, piped);
    SimResult from_file = sim_run(
        {"--headless", "--speed", "max", "--trace", "-", source_path("samples/quectel-L70.log")});
    EXPECT_EQ(from_stdin.exit_code, 0) << from_stdin.err;
    EXPECT_FALSE(from_stdin.out.empty());
    EXPECT_EQ(from_stdin.out, from_file.out);
}

TEST(Source, NoRecordingGiven_PlaysTheBuiltInOneFromAnyFolder) {
    sim_test::SimRunOptions elsewhere;
    // A path relative to the repository is not found from here, so the recording has to come from
    // the program itself.
    elsewhere.cwd = "/";
    SimResult built_in = sim_run({"--headless", "--speed", "max", "--trace", "-"}, elsewhere);
    SimResult file = sim_run(
        {"--headless", "--speed", "max", "--trace", "-", source_path("samples/nl2008u.log")});
    EXPECT_EQ(built_in.exit_code, 0) << built_in.err;
    EXPECT_FALSE(built_in.out.empty());
    EXPECT_EQ(built_in.out, file.out);
}

TEST(Duration, RealTimeRun_EndsByBackBeforeTheRecordingIsPlayed) {
    // The built-in recording takes over 8 s at 9600 baud; a quarter second shows too little of it
    // to reach all its sentences.
    SimResult whole = sim_run({"--headless", "--speed", "max", "--trace", "-"});
    SimResult cut = sim_run({"--headless", "--duration", "0.25", "--trace", "-"});
    // Without --speed the run keeps to the pace of the serial line. The line counts are compared
    // by less-than, since how many sentences fit into 0.25 s can vary with the machine's load.
    EXPECT_EQ(cut.exit_code, 0) << cut.err;
    EXPECT_LT(lines_of(cut.out).size(), lines_of(whole.out).size());
}

// ---- The screen at the end ----

struct Image {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    // Three bytes a pixel, rows joined without gaps: 512 x 256 pixels make 393216 bytes.
    std::vector<uint8_t> rgb;
};

Image read_png(const std::string& path) {
    Image image;
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    // This call reads the header; the format has to be set before PNG_IMAGE_SIZE, which computes
    // the buffer size from it. A failure here leaves width and height at 0, so a check for a width
    // of 512 fails as well.
    if(!png_image_begin_read_from_file(&png, path.c_str())) {
        ADD_FAILURE() << path << ": " << png.message;
        return image;
    }
    png.format = PNG_FORMAT_RGB;
    image.width = png.width;
    image.height = png.height;
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if(!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
        ADD_FAILURE() << path << ": " << png.message;
    }
    return image;
}

TEST(Screenshot, ExampleScreen_MatchesTheGoldenImage) {
    // The golden image was made by this program and checked by eye against the device's screen:
    // orange backlight, black text, the seven labels over the example's values, 4x scale.
    const std::string shot = temp_path("example.png");
    SimResult run = sim_run({"--headless", "--speed", "max", "--screenshot", shot, example_file()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    Image actual = read_png(shot);
    Image golden = read_png(source_path("tests/sim/golden/example_screen.png"));
    // 128 x 64 pixels at 4x scale make 512 x 256. The fixed numbers also catch the case where both
    // images have the same wrong size or neither could be read.
    EXPECT_EQ(actual.width, 512u);
    EXPECT_EQ(actual.height, 256u);
    EXPECT_EQ(actual.width, golden.width);
    EXPECT_EQ(actual.height, golden.height);
    // Compared inside EXPECT_TRUE so that a difference is reported in one sentence and not as two
    // dumps of pixel bytes. The pixels are compared after decoding, so another compression of the
    // same picture still matches.
    EXPECT_TRUE(actual.rgb == golden.rgb) << "the screenshot differs from the golden image";
}

TEST(ScreenText, ExampleScreen_ListsEveryStringInDrawingOrder) {
    SimResult run = sim_run({"--headless", "--speed", "max", "--screen-text", example_file()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Each line gives the position, a font number and the string. The seven labels in font 0 come
    // first, then the seven values in font 1. A hook that draws the same strings in another order
    // fails here even if the picture stays the same.
    EXPECT_EQ(lines_of(run.out), (std::vector<std::string>{
                                     "32 8 0 Latitude",
                                     "96 8 0 Longitude",
                                     "21 30 0 Course",
                                     "64 30 0 Speed",
                                     "107 30 0 Altitude",
                                     "32 52 0 Satellites",
                                     "96 52 0 Last Fix",
                                     "32 18 1 48.117298",
                                     "96 18 1 11.516666",
                                     "21 40 1 84.4",
                                     "64 40 1 22.40 kn",
                                     "107 40 1 545.4 m",
                                     "32 62 1 8",
                                     "96 62 1 12:35:19 UTC",
                                 }));
}

TEST(ScreenText, AfterTheTrace_ComesLastOnStandardOutput) {
    SimResult run = sim_run(
        {"--headless", "--speed", "max", "--trace", "-", "--screen-text", example_file()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 2u + 14u);
    // rfind with position 0 looks at the start of the text alone, so a result of 0 means the line
    // begins this way.
    EXPECT_EQ(lines[0].rfind(R"({"kind":"RMC")", 0), 0u);
    EXPECT_EQ(lines[1].rfind(R"({"kind":"GGA")", 0), 0u);
    EXPECT_EQ(lines[2], "32 8 0 Latitude");
    // Trailing blanks are kept: before any GGA the altitude's unit is a blank.
    SimResult rmc_only = sim_run({"--headless", "--speed", "max", "--screen-text", "-"},
                                 {true, std::string(kExampleRecording).substr(0, 70), "", {}});
    // The 70 characters given on standard input are the RMC sentence alone: 68 up to the end of
    // its checksum, then carriage return and line feed.
    EXPECT_EQ(rmc_only.exit_code, 0) << rmc_only.err;
    std::vector<std::string> rmc_lines = lines_of(rmc_only.out);
    ASSERT_EQ(rmc_lines.size(), 14u);
    // After seven labels, index 11 is the fifth value, the altitude. Its text is the number, a
    // space and the unit, so a blank unit leaves two spaces at the end.
    EXPECT_EQ(rmc_lines[11], "107 40 1 0.0  ");
}

// ---- The loader ----

std::string manifest_with(const std::string& from, const std::string& to) {
    std::string text = read_text(source_path("app/manifest.txt"));
    // An empty search text is found at 0 and replaces nothing, which gives the case with the
    // unchanged manifest. Otherwise the first occurrence alone is replaced. A text that is not in
    // the manifest records a failure, so a case cannot silently test the unchanged file.
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if(at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

struct ManifestCase {
    const char* name;
    const char* from;  // text of app/manifest.txt replaced ...
    const char* to;    // ... by this
    int exit_code;
    const char* says;  // part of the one-line message (refusals only)
};

TEST(Loader, Manifest_IsRunOnlyWhenThisHostProvidesWhatItNeeds) {
    // The version rule shows in the cases around 11.5: the major number must be equal and the
    // minor one no higher than the host's, so 11.3 and 11.5 run while 11.6, 12.0 and 10.9 are
    // refused. A refusal ends with exit code 2, apart from the 1 of the user errors further down.
    const ManifestCase cases[] = {
        {"the app's own manifest", "", "", 0, ""},
        {"an older minor interface version", "api_version: 11.5", "api_version: 11.3", 0, ""},
        {"a bigger main stack", "stack_size: 1024", "stack_size: 4096", 0, ""},
        {"a newer minor interface version", "api_version: 11.5", "api_version: 11.6", 2,
         "interface 11.6"},
        {"another major interface version", "api_version: 11.5", "api_version: 12.0", 2,
         "interface 12.0"},
        {"an older major interface version", "api_version: 11.5", "api_version: 10.9", 2,
         "interface 10.9"},
        {"another hardware target", "target: 7", "target: 8", 2, "target 8"},
        {"no target at all", "target: 7\n", "", 2, "\"target\" is missing"},
        {"an unknown key", "target: 7", "target: 7\ncolour: orange", 2, "unknown key"},
        {"a version that is no number", "api_version: 11.5", "api_version: eleven", 2,
         "api_version"},
        {"an icon row too short", "....##....", "....##...", 2, "icon row"},
    };
    for(const ManifestCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp_path("manifest.txt");
        write_text(path, manifest_with(c.from, c.to));
        SimResult run = sim_run({"--headless", "--speed", "max", "--manifest", path, example_file()});
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        if(c.exit_code == 0) continue;
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// ---- Errors a user can meet ----

struct UserErrorCase {
    const char* name;
    std::vector<std::string> args;
    const char* says;  // part of the one-line message
};

TEST(UserError, EachGivesOneLineAndExitCode1) {
    const std::string example = example_file();
    // Some of these paths exist but cannot serve: a folder can be opened but not read as a file,
    // and /dev/null opens but takes no terminal settings. They reach failures that /nonexistent
    // cannot, as that already fails to open.
    const UserErrorCase cases[] = {
        {"a missing recording", {"--headless", "/nonexistent/track.log"}, "No such file"},
        {"a recording that is a folder", {"--headless", "/"}, "Is a directory"},
        {"an unknown option", {"--headless", "--colour", example}, "--colour"},
        {"a speed of zero", {"--headless", "--speed", "0", example}, "--speed"},
        {"a negative speed", {"--headless", "--speed", "-2", example}, "--speed"},
        {"a speed that is a word", {"--headless", "--speed", "fast", example}, "--speed"},
        {"an unknown log level", {"--headless", "--log-level", "loud", example}, "loud"},
        {"a duration of zero", {"--headless", "--duration", "0", example}, "--duration"},
        {"a missing serial device", {"--headless", "--serial", "/nonexistent"}, "/nonexistent"},
        {"a serial device that cannot be set to 9600 8N1", {"--headless", "--serial", "/dev/null"},
         "/dev/null"},
        {"two sources", {"--headless", "--pty", example}, "one source"},
        {"a trace that cannot be written", {"--headless", "--trace", "/nonexistent/t", example},
         "/nonexistent/t"},
        {"a missing manifest", {"--headless", "--manifest", "/nonexistent/m.txt", example},
         "/nonexistent/m.txt"},
    };
    for(const UserErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimResult run = sim_run(c.args);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        // A single line means that no usage text or follow-up message comes with the error.
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("gps-sim: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(UserError, InATerminal_LeavesTheTerminalAsItWas) {
    SimOnTerminal terminal({"/nonexistent/track.log"}, {{"TERM", "xterm-256color"}});
    const struct termios& before = terminal.settings_at_start();
    // wait_exit also collects the remaining output, so the checks on output() below have to come
    // after it. Standard output and error are both the terminal here, so an escape sequence on
    // either would be found.
    EXPECT_EQ(terminal.wait_exit(), 1);
    struct termios after = terminal.settings();
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(lines_of(terminal.output()).size(), 1u) << terminal.output();
    EXPECT_EQ(terminal.output().find('\x1b'), std::string::npos) << "no escape sequences";
}

TEST(UserError, Help_ListsTheOptionsAndEnds0) {
    SimResult run = sim_run({"--help"});
    EXPECT_EQ(run.exit_code, 0);
    for(const char* option : {"--serial", "--pty", "--speed", "--headless", "--duration",
                              "--screenshot", "--screen-text", "--trace", "--log-level",
                              "--manifest"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
}

// ---- Log ----

TEST(Log, DebugLevel_ShowsTheLoopsTimeOutsAndInfoDoesNot) {
    // With no sentences coming, the app's loop wakes every 100 ms and logs the time-out at debug.
    SimResult debug = sim_run({"--headless", "--pty", "--duration", "0.5", "--log-level", "debug"});
    // Run without --log-level, so this shows what the default prints.
    SimResult info = sim_run({"--headless", "--pty", "--duration", "0.5"});
    EXPECT_EQ(debug.exit_code, 0) << debug.err;
    EXPECT_EQ(info.exit_code, 0) << info.err;
    // Half a second leaves room for several time-outs of 100 ms, so one late wake-up does no harm.
    EXPECT_NE(debug.err.find("[GPS] FuriMessageQueue: event timeout"), std::string::npos)
        << debug.err;
    EXPECT_EQ(info.err.find("FuriMessageQueue: event timeout"), std::string::npos) << info.err;
}

TEST(Pty, PathIsPrintedOnStandardError) {
    SimResult run = sim_run({"--headless", "--pty", "--duration", "0.1"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err.rfind("gps-sim: write NMEA to /dev/pts/", 0), 0u) << run.err;
}

// ---- The interactive display ----

const char kKeyHelp[] = "Back: Backspace or Esc";

bool shows_screen(const std::string& output) {
    // The key help is part of the drawn display, so finding it shows that a screen is up.
    // OtherKeys counts its occurrences to tell how many screens have been drawn.
    return output.find(kKeyHelp) != std::string::npos;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct EndingCase {
    const char* name;
    const char* keys;
    int exit_code;
};

TEST(Terminal, BackCtrlCLoneEscOrQuit_EndTheProgramAndRestoreTheTerminal) {
    const std::string example = example_file();
    // The last code is 128 + 3 = 131, which exit_code_of gives for a process ended by SIGQUIT. The
    // other keys must end with 0, Ctrl-C included: a program killed by SIGINT would give 130
    // instead.
    const EndingCase cases[] = {
        {"x is Back", "x", 0},
        {"Backspace is Back", "\x7f", 0},
        {"a lone Esc is Back after its time-out", "\x1b", 0},
        {"Ctrl-C ends the app as Back does", "\x03", 0},
        {"Ctrl-\\ quits at once", "\x1c", 128 + SIGQUIT},
    };
    for(const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimOnTerminal terminal({"--speed", "max", example},
                               {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}});
        const struct termios& before = terminal.settings_at_start();
        // Keys typed while the terminal still has its starting settings would be echoed and held
        // back until the end of a line, so the test waits for the first screen.
        ASSERT_TRUE(terminal.read_until(shows_screen)) << terminal.output();
        struct termios raw = terminal.settings();
        EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u) << "keys come one by one, unechoed";
        terminal.type(c.keys);
        EXPECT_EQ(terminal.wait_exit(), c.exit_code);
        struct termios after = terminal.settings();
        EXPECT_EQ(before.c_lflag, after.c_lflag);
        EXPECT_EQ(before.c_iflag, after.c_iflag);
        EXPECT_EQ(before.c_oflag, after.c_oflag);
        // c_cc holds the control characters and also the read minimum and time-out that key-by-key
        // input depends on; being an array, it is compared with memcmp.
        EXPECT_EQ(0, memcmp(before.c_cc, after.c_cc, sizeof(before.c_cc)));
        // Back on the main screen with the cursor shown.
        const std::string& out = terminal.output();
        EXPECT_NE(out.rfind("\x1b[?25h\x1b[?1049l"), std::string::npos);
        // The last screen must come before the switch back; one drawn later would land among the
        // user's own shell output.
        EXPECT_GT(out.rfind("\x1b[?1049l"), out.rfind(kKeyHelp));
    }
}

TEST(Terminal, OtherKeys_LeaveTheAppRunning) {
    SimOnTerminal terminal({"--speed", "max", example_file()},
                           {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}});
    ASSERT_TRUE(terminal.read_until(shows_screen)) << terminal.output();
    // Arrows, OK keys and a held key; then two more screens drawn (the app redraws every 100 ms)
    // show the app is still there.
    terminal.type("\x1b[A\x1b[B\x1b[C\x1b[Dhjklwasd\r ezK");
    // An arrow key is sent as Esc, '[' and a letter, so this also shows that the Esc in front is
    // not taken for a lone Esc, which means Back. type() reads nothing: the count covers the
    // output read before the keys were sent.
    size_t drawn = count_of(terminal.output(), kKeyHelp);
    ASSERT_TRUE(terminal.read_until([drawn](const std::string& out) {
        return count_of(out, kKeyHelp) >= drawn + 2;
    }));
    EXPECT_TRUE(terminal.running());
    terminal.type("x");
    EXPECT_EQ(terminal.wait_exit(), 0);
}

struct ColourCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    const char* backlight;  // how the orange backlight is written; null: no colour at all
};

TEST(Terminal, Colours_FollowTheTerminalsAbilities) {
    const std::string example = example_file();
    // The orange is red 254, green 138, blue 44 in 24-bit colour. In the 256-colour palette the
    // colour cube begins at 16, and 208 - 16 = 192 = 5 * 36 + 2 * 6 + 0, that is red 255, green
    // 135, blue 0. The empty COLORTERM overrides one inherited from the environment of the tests.
    const ColourCase cases[] = {
        {"24-bit colour", {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, "254;138;44"},
        {"24-bit colour, other name", {{"TERM", "xterm-256color"}, {"COLORTERM", "24bit"}},
         "254;138;44"},
        {"256 colours", {{"TERM", "xterm-256color"}, {"COLORTERM", ""}}, "5;208"},
        {"NO_COLOR", {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"NO_COLOR", "1"}},
         nullptr},
        {"a dumb terminal", {{"TERM", "dumb"}, {"COLORTERM", "truecolor"}}, nullptr},
    };
    for(const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimOnTerminal terminal({"--speed", "max", example}, c.env);
        ASSERT_TRUE(terminal.read_until(shows_screen)) << terminal.output();
        terminal.type("x");
        EXPECT_EQ(terminal.wait_exit(), 0);
        const std::string& out = terminal.output();
        if(c.backlight != nullptr) {
            EXPECT_NE(out.find(c.backlight), std::string::npos);
        } else {
            EXPECT_EQ(out.find("\x1b[38;"), std::string::npos);
            EXPECT_EQ(out.find("\x1b[48;"), std::string::npos);
        }
    }
}

TEST(Terminal, LedCell_ShowsEachBlinkInItsColourThenGoesDark) {
    // Half a second of comment lines before each sentence (at 9600 baud), so each blink comes
    // while the screen is up and is drawn before the next.
    std::string padding;
    while(padding.size() < 480) padding += "# a receiver's greeting, ignored as noise\r\n";
    const std::string example = kExampleRecording;
    const size_t second_line = example.find('\n') + 1;
    std::string recording = padding + example.substr(0, second_line) + padding +
                            example.substr(second_line);
    const std::string path = temp_path("late.log");
    write_text(path, recording);
    SimOnTerminal terminal({path}, {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}});
    const std::string green = "\x1b[48;2;0;255;0m";
    const std::string magenta = "\x1b[48;2;255;0;255m";
    const std::string dark = "\x1b[48;2;48;48;48m";
    ASSERT_TRUE(terminal.read_until([&](const std::string& out) {
        // The cell can be dark before a blink too, so dark counts only after the last magenta.
        // Waiting for the GGA's blink is enough, as the RMC comes before it and its green must
        // then be in the output already.
        size_t last_magenta = out.rfind(magenta);
        return last_magenta != std::string::npos && out.find(dark, last_magenta) != std::string::npos;
    })) << "the LED cell never showed the GGA's blink and went dark again";
    EXPECT_NE(terminal.output().find(green), std::string::npos) << "the RMC's blink was not shown";
    terminal.type("x");
    EXPECT_EQ(terminal.wait_exit(), 0);
}

TEST(Terminal, Screenshot_IsTheScreenShownAtTheEnd) {
    const std::string shot = temp_path("interactive.png");
    SimOnTerminal terminal({"--speed", "max", "--screenshot", shot, "--screen-text", example_file()},
                           {{"TERM", "xterm-256color"}});
    ASSERT_TRUE(terminal.read_until(shows_screen)) << terminal.output();
    terminal.type("x");
    EXPECT_EQ(terminal.wait_exit(), 0);
    // Standard output is the terminal, so the --screen-text lines land in its output. The position
    // in front of the label tells this line from the label on the drawn display.
    EXPECT_NE(terminal.output().find("107 30 0 Altitude"), std::string::npos);
    EXPECT_EQ(read_png(shot).width, 512u);
}

}  // namespace
