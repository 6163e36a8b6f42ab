#pragma once
// The GPS read-out app: its entry function, its event queue's message, the key hook and the
// drawing hook of its full-screen view port.
//
// Threads: the loader runs gps_app on the app's main thread; the host's input thread calls
// input_callback; the GUI thread calls render_callback; the receiver's worker thread
// ("GpsUartWorker") updates the fix. The state lock (a ValueMutex over the GpsUart record, made
// and deleted by gps_app) keeps the fix whole between them.

#include <stdint.h>

#include <gui/canvas.h>
#include <input/input.h>

// The only kind of AppEvent ever sent: a key event.
constexpr uint8_t AppEventKindKey = 1;

// One message of the app's event queue (8 of them at most), copied in and out whole.
struct AppEvent {
    uint8_t kind;      // AppEventKindKey
    InputEvent input;  // the key event as the host delivered it, sequence number included
};

// Entry function, called by the application loader on the app's main thread (stack 1024 bytes,
// see app/manifest.txt). `argument` is not used.
// Starts the receiver, makes the state lock over its record, shows the fix screen and runs the
// event loop: every pass waits up to 100 ms for a key event, takes the state lock, logs the time-out
// at debug level ("FuriMessageQueue: event timeout", tag "GPS") when no event came, ends on a press
// of Back, asks for a redraw and releases the lock. Then takes everything down again.
// Result: 0 after a Back press; 255 when the state lock cannot be made (logged at error level as
// "cannot create mutex\r\n"; the receiver is stopped again and no view port is made).
// Example: start, no keys for 1 s, Back pressed -> 10 debug lines, 11 redraw requests, result 0.
extern "C" int32_t gps_app(void* argument);

// Key hook of the view port, called on the host's input thread (never the main thread) for every
// key event while the screen is shown. `context` is the event queue (FuriMessageQueue*); a missing
// one halts with "furi_assert failed\r\n". Posts AppEvent{AppEventKindKey, *input_event}, waiting
// for ever while the queue is full, so no key event is lost.
void input_callback(InputEvent* input_event, void* context);

// Drawing hook of the view port, called on the GUI thread for every redraw. `context` is the state
// lock (ValueMutex*) over the GpsUart record. Waits at most 25 ms for the lock; without it, returns
// at once and draws nothing (the next redraw, at most 100 ms later, draws again). With it, draws the
// seven labels in the primary font and the seven values of the fix in the secondary font, each
// centred on its x with its baseline on its y:
//   "Latitude" 32,8     "Longitude" 96,8      values "%f" at 32,18 and 96,18
//   "Course" 21,30      "Speed" 64,30         "Altitude" 107,30
//                       values "%.1f" at 21,40, "%.2f kn" at 64,40, "%.1f %c" at 107,40
//   "Satellites" 32,52  "Last Fix" 96,52      values "%d" at 32,62, "%02d:%02d:%02d UTC" at 96,62
// The altitude unit is lowered when it is an ASCII capital; a NUL unit ends the text after the
// blank. Example: the fix of "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47"
// reads "48.117298", "11.516666", "0.0", "0.00 kn", "545.4 m", "8", "12:35:19 UTC".
void render_callback(Canvas* canvas, void* context);
