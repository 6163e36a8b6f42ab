#pragma once
// The GPS receiver: the receiver record with the current fix, the sentence handler, and the
// worker thread that takes serial port 0 over from the system console, carries bytes from the
// receive interrupt through a byte stream, cuts them into lines and hands each line to the handler.
//
// Threads:
// - receive interrupt: gps_uart_on_irq_cb (never waits);
// - worker thread "GpsUartWorker": gps_uart_worker, gps_uart_parse_nmea;
// - application main thread: gps_uart_enable, gps_uart_set_state_lock, gps_uart_disable;
// - any thread that reads `fix` does so holding the state lock.
//
// The state lock. The application makes its value mutex over the record after gps_uart_enable and
// hands it over with gps_uart_set_state_lock, which publishes the pointer in `state_lock` (release
// order) and then sets WorkerFlagStateLock on the worker. Until the worker has the lock it handles
// no line at all: it waits for WorkerFlagStateLock or WorkerFlagStop only, while received bytes
// collect in the 5120-byte stream (nothing is lost unless more than that arrives). When the lock
// cannot be made the application calls gps_uart_disable, whose stop flag ends that wait, so the
// receiver stops cleanly without a lock. Every update of the fix is one step under the lock: the
// handler parses and converts into locals, takes the lock (waiting for ever), writes the members
// of that sentence, releases it, and only then asks for the LED blink. The lock object must
// outlive the worker: delete it only after gps_uart_disable has returned.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <furi.h>
#include <furi_hal.h>
#include <notification/notification.h>

// The values on screen. Written only by the sentence handler, under the state lock.
struct GpsFix {
    float latitude = 0.0f;   // decimal degrees, north positive; not-a-number after an empty field
    float longitude = 0.0f;  // decimal degrees, east positive; not-a-number after an empty field
    float speed = 0.0f;      // speed over ground, knots (RMC)
    float course = 0.0f;     // course over ground, degrees (RMC)
    float altitude = 0.0f;   // altitude above mean sea level, in `altitude_unit` (GGA)
    char altitude_unit = ' ';  // unit letter as sent, normally 'M'; NUL after an empty unit field
    int satellites = 0;        // satellites in use (GGA); 0 after an empty field
    int fix_hours = 0;         // UTC time of the last accepted RMC or GGA sentence;
    int fix_minutes = 0;       // -1 each when that sentence's time field was empty
    int fix_seconds = 0;
};

// The receiver record. Made by gps_uart_enable (fix at its initial values), freed by
// gps_uart_disable.
struct GpsUart {
    FuriThread* thread = nullptr;          // the worker thread "GpsUartWorker"
    FuriStreamBuffer* rx_stream = nullptr;  // receive interrupt -> worker; made by the worker
    char rx_buffer[1024];                   // line assembly: up to 1023 characters and a NUL
    NotificationApp* notifications = nullptr;  // the "notification" service
    GpsFix fix;                                // guarded by the state lock
    // The application's state lock over this record; null until gps_uart_set_state_lock.
    std::atomic<ValueMutex*> state_lock{nullptr};
};

// Worker thread flags. The receive interrupt sets WorkerFlagRxData after every byte,
// gps_uart_disable sets WorkerFlagStop, gps_uart_set_state_lock sets WorkerFlagStateLock.
enum {
    WorkerFlagStop = 1 << 0,
    WorkerFlagRxData = 1 << 1,
    WorkerFlagStateLock = 1 << 2,
};

// Makes the record (fix at its initial values), opens the "notification" service and starts the
// worker thread "GpsUartWorker" (stack 1024 bytes). The worker takes the port over at once but
// handles no line before gps_uart_set_state_lock. The caller owns the record until it passes it
// to gps_uart_disable. Called on the application's main thread. Never null.
GpsUart* gps_uart_enable();

// Hands the application's state lock to the receiver: from now on the worker handles lines, and
// updates the fix only while holding `state_lock` (whose value is this record). Call once, after
// gps_uart_enable, with a lock made by init_mutex; both must be present, else the device halts
// with "furi_assert failed\r\n". Called on the application's main thread.
void gps_uart_set_state_lock(GpsUart* gps_uart, ValueMutex* state_lock);

// Stops the worker (stop flag, then join: the worker gives the port back to the console and frees
// its stream), frees the thread, closes the "notification" service and frees the record. Bytes
// still in the stream are not handled. Works with or without a state lock handed over. A null
// record halts the device with "furi_assert failed\r\n". Called on the application's main thread.
void gps_uart_disable(GpsUart* gps_uart);

// The worker thread's body; `context` is the record. Makes the 5120-byte stream (trigger level 1),
// takes the port over, waits for the state lock, then drains the stream into `rx_buffer` on every
// data flag and hands each complete line to gps_uart_parse_nmea, until the stop flag. Gives the
// port back, frees the stream and returns 0. A flag wait that returns an error halts the device
// with "furi_check failed\r\n".
int32_t gps_uart_worker(void* context);

// Takes serial port 0 over: console off, receive hook gps_uart_on_irq_cb with the record as
// context, 9600 baud. Called on the worker thread once `rx_stream` exists.
void gps_uart_serial_init(GpsUart* gps_uart);

// Gives serial port 0 back: hook removed, console on. The baud rate is left as it is. Called on the
// worker thread before `rx_stream` is freed.
void gps_uart_serial_deinit();

// The receive hook of port 0; `context` is the record. For UartIrqEventRXNE it sends `data` to
// `rx_stream` without waiting (a byte that finds the stream full is lost) and sets
// WorkerFlagRxData on the worker either way; every other event is ignored. Runs inside the
// receive interrupt: must never block.
void gps_uart_on_irq_cb(UartIrqEvent event, uint8_t data, void* context);

// The sentence handler: one NUL-terminated line, its line feed removed (a carriage return may be
// left at its end). An RMC sentence sets latitude, longitude, speed, course and the time, then
// blinks the LED green; a GGA sentence sets latitude, longitude, altitude, its unit, the
// satellites and the time, then blinks magenta. A checksum is compared when present, not required.
// Any other line, or an RMC/GGA that fails to parse, changes nothing and does not blink. The
// members of one sentence are written in one step under the state lock, which must have been
// handed over (else "furi_assert failed\r\n"); the blink request follows with the lock released.
// Called on the worker thread. Example:
// "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A" -> latitude 48.117298,
// longitude 11.516666, speed 22.4, course 84.4, 12:35:19, one green blink.
void gps_uart_parse_nmea(GpsUart* gps_uart, const char* line);

// ---- Line assembly ----

// The worker's cut of `rx_buffer` into lines, kept between receives. Every line the worker hands
// on is one of those of splitting the byte stream at line feeds, in order: NUL bytes at the start
// of a line are skipped; a line that holds a NUL anywhere after that, or more than 1022
// characters before its line feed, is dropped whole, and reading goes on with the next line.
struct GpsUartLines {
    size_t rx_length = 0;     // characters held at the front of rx_buffer, 0 to 1023
    size_t cursor = 0;        // where the next line starts in rx_buffer
    bool discarding = false;  // the line being received is dropped up to its line feed
    size_t checked = 0;       // front characters already searched: no line feed, no NUL there
};

// Capacity of rx_buffer in characters (the last place holds the NUL).
inline constexpr size_t gps_uart_line_capacity = 1023;

// Takes the next complete line out of rx_buffer[cursor, rx_length): overwrites its line feed with
// NUL and returns where it starts (valid until the next call). When no complete line is left it
// moves the partial line to the front of rx_buffer (rx_length becomes its length, cursor 0), drops
// it instead when it cannot become a line (it holds a NUL, or it fills all 1023 places), and
// returns null; rx_length is then at most 1022, so the next receive always has room. `rx_buffer`
// holds 1024 characters; the caller appends received bytes at rx_length and adds their count.
// Example: "\0$A\r\n$B" -> "$A\r", then null with "$B" at the front (rx_length 2).
char* gps_uart_take_line(char* rx_buffer, GpsUartLines* lines);
