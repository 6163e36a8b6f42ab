#pragma once
// Controls of the desktop host: the clock, faults, counters, the serial wire, keys, frames and the
// LED, for the desktop program (sim/) and for tests. Device code (nmea/, receiver/, app/) never
// includes this; it sees only the firmware declarations under host/.
//
// Every host wait with a time-out, the key timing and the wire's pacing read one host clock. At
// run time it is the monotonic clock; in tests it is a manual clock that moves only when the test
// advances it, and wait_idle() returns once every host thread is blocked, so a test can check
// "one redraw every 100 ms" exactly, with no sleeps.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <furi.h>
#include <furi_hal.h>
#include <gui/canvas.h>
#include <input/input.h>
#include <notification/notification.h>

namespace desktop {

// ---- Clock and idleness ----

enum class ClockMode { Real, Manual };

// Chooses the clock. Only while no host thread runs (a test's SetUp, or before the program
// starts the app). The manual clock starts at 0.
void clock_set_mode(ClockMode mode);
ClockMode clock_mode();
// Host time in microseconds.
uint64_t clock_now_us();
// Manual clock only: moves time forward and wakes the waits that are due, then returns at once.
void clock_advance_us(uint64_t us);
inline void clock_advance_ms(uint32_t ms) { clock_advance_us(uint64_t{ms} * 1000); }
// Returns once every host thread is blocked in a host wait that only an outside event (a test
// control, a key, wire bytes) or a clock advance can end, and the wire has nothing left to deliver.
void wait_idle();
// Manual clock only: runs the host for `ms` of host time: waits idle, advances to the next due
// deadline (never past the end), waits idle again, until the end is reached. Every timed wait that
// falls due in the span ends at its exact time.
void clock_run_for_ms(uint32_t ms);

// ---- Reset between tests ----

// Clears every counter, fault and setting back to its start value (log level info, log to stderr,
// clock real, notification not held, LED pacing on). No host thread may run.
void reset();

// ---- Log ----

struct LogLine {
    FuriLogLevel level;
    std::string tag;
    std::string text;  // as formatted, without the line decoration
};
// Lines at or below `level` are written; others are only counted. Default: FuriLogLevelInfo.
void log_set_level(FuriLogLevel level);
// Where written lines go (default stderr; the host never closes it).
void log_set_file(FILE* file);
// Every line logged since reset(), at any level, shown or not (while keeping is on).
std::vector<LogLine> log_lines();
// Whether lines are kept for log_lines() (on by default and after reset(), for tests). The desktop
// program turns it off, so that a run of hours keeps its memory flat.
void log_set_keep(bool keep);

// ---- Records, locks, threads ----

int record_open_count(const char* name);
int record_close_count(const char* name);
uint64_t mutex_acquire_count();   // acquire_mutex calls that got the lock
uint64_t mutex_release_count();   // release_mutex calls
uint64_t mutex_timeout_count();   // acquire_mutex calls whose wait ran out
// The stack granted to, and the deepest stack use (high-water mark, bytes) of, the last thread
// with this name that has ended. 0 when none has.
size_t thread_stack_granted(const char* name);
size_t thread_stack_peak(const char* name);

// ---- Faults ----

// The next init_mutex fails (returns false).
void fault_init_mutex_fails_next();
// The next furi_thread_flags_wait made by the thread named `thread_name` returns `result`
// (normally a value with bit 31 set) at once.
void fault_flags_wait_returns(const char* thread_name, uint32_t result);

// ---- Serial port 0 ----

bool console_enabled();        // true unless the console has been disabled
bool uart_hook_installed();    // a receive hook is set on port 0
uint32_t uart_baud();          // last baud rate set on port 0 (115200 at start: the console's)
uint64_t uart_bytes_delivered();  // bytes handed to the hook
uint64_t uart_bytes_dropped();    // bytes that arrived with no hook installed
// Queues `size` bytes for the interrupt thread, which hands them to the hook one by one, back to
// back, as one burst; returns at once. Bytes that find no hook are dropped. A test feeds one chunk,
// then wait_idle(), to fix the chunk the worker sees.
void uart_feed(const void* data, size_t size);
// Feeds `size` bytes in chunks of `chunk` bytes with wait_idle() after each.
void uart_feed_chunks(const void* data, size_t size, size_t chunk);
// Delivers one event of another kind (UartIrqEventIDLE) through the hook.
void uart_irq_event(UartIrqEvent event, uint8_t data);

// ---- The wire: where port 0's bytes come from in the desktop program ----

enum class Pacing {
    Baud,  // real time at the port's baud rate (10 bits a byte) times the multiple
    Max,   // as fast as the receiver drains: the wire waits while the stream is full, nothing lost
};
struct WireConfig {
    Pacing pacing = Pacing::Baud;
    double multiple = 1.0;  // Baud pacing only
};
// Opens a source; each returns false with a one-line reason in `error`. A file or standard input
// starts playing once a receive hook is installed; a serial device or pty delivers as bytes come.
bool wire_open_file(const std::string& path, const WireConfig& config, std::string* error);
bool wire_open_stdin(const WireConfig& config, std::string* error);
// A real serial device, raw 8N1 at the port's baud rate.
bool wire_open_serial(const std::string& device, const WireConfig& config, std::string* error);
// Creates a pseudo-terminal; `path` receives the name of the end another program writes to.
bool wire_open_pty(const WireConfig& config, std::string* path, std::string* error);
// A file or standard input has been read to its end and every byte was handed to the hook.
bool wire_finished();
// Stops and closes the source (also done by reset()).
void wire_close();

// ---- Keys ----

// Raw event to the shown view port's key hook, delivered on the input thread.
void input_inject(const InputEvent& event);
// A key going down and up, with the device's timing on the host clock: press at once; long 300 ms
// later while held; repeat every 150 ms after that; on release, short then release when held under
// 300 ms, otherwise release only.
void input_key_down(InputKey key);
void input_key_up(InputKey key);
// Press, short, release.
void input_tap(InputKey key);
uint64_t input_events_delivered();

// ---- Frames ----

struct TextDraw {
    int x;             // as passed to the draw call
    int y;
    int font;          // 0 primary, 1 secondary
    std::string text;  // exactly as drawn
};
struct Frame {
    uint8_t pixels[1024] = {};    // device layout: byte (y / 8) * 128 + x, bit y % 8, set = dark
    std::vector<TextDraw> texts;  // every string drawn, in drawing order
    uint64_t number = 0;          // frames drawn before this one
};
bool frame_pixel(const Frame& frame, int x, int y);
// A canvas outside the GUI thread, for tests of drawing code and for offscreen renders.
Canvas* canvas_alloc();
void canvas_free(Canvas* canvas);
Frame canvas_frame(Canvas* canvas);
// The GUI thread's drawing.
uint64_t view_port_update_count();  // view_port_update calls
uint64_t frames_drawn();            // redraws that ran a draw hook
uint64_t frames_skipped_empty();    // redraw requests that found no view port to draw
Frame last_frame();
// Called on the GUI thread after every frame drawn (for the terminal display).
void gui_set_frame_listener(std::function<void(const Frame&)> listener);
// Draws the shown view port into a fresh canvas on the calling thread and returns it.
bool gui_render_now(Frame* frame);

// ---- LED ----

struct Led {
    uint8_t red = 0, green = 0, blue = 0;
};
Led led_now();
uint64_t led_sequence_count(const NotificationSequence* sequence);  // times played
uint64_t led_sequence_total();
// While held, notification_message_block waits until notification_release().
void notification_hold();
void notification_release();
// With pacing on (the default), a sequence's delays are waited on the host clock; off, they pass
// at once (the desktop program's --speed max).
void notification_set_paced(bool paced);
// Called in notification_message_block on the caller's thread, after the sequence is counted and
// before it is played.
void notification_set_listener(std::function<void(const NotificationSequence*)> listener);

// ---- Presentation ----

constexpr uint8_t kBacklight[3] = {0xFE, 0x8A, 0x2C};  // orange backlight, #FE8A2C
constexpr uint8_t kPixel[3] = {0x00, 0x00, 0x00};      // dark pixel
// The frame as a PNG, each pixel `scale` x `scale`, device colours.
bool frame_write_png(const Frame& frame, const std::string& path, int scale, std::string* error);
// The frame for a terminal in half blocks, 128 columns x 32 rows; colour: 24-bit, 256 or none.
enum class TerminalColour { TrueColour, Palette256, None };
std::string frame_to_terminal(const Frame& frame, TerminalColour colour);
// "X Y FONT TEXT" per string, in drawing order, trailing blanks kept.
std::string frame_to_text(const Frame& frame);

}  // namespace desktop
