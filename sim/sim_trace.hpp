#pragma once
// The --trace output: one JSON object per line for every RMC or GGA sentence the receiver accepts,
// written after the fix update, in arrival order, with the seven values as the screen shows them
// at that moment:
//   {"kind":"GGA","blink":"magenta","latitude":"48.117298","longitude":"11.516666","course":"84.4",
//    "speed":"22.40 kn","altitude":"545.4 m","satellites":"8","time":"12:35:19 UTC"}
//
// The receiver's worker asks for an LED blink after each accepted sentence; the notification
// listener (on the worker thread, the state lock released) hands the request to the trace thread,
// which renders the shown view port and writes the line, and waits for it. The worker thread's
// stack stays as small as the device's: the rendering and the JSON run on the trace thread.

#include <atomic>
#include <string>

#include <notification/notification.h>

namespace sim {

// Opens the output: a file (created or truncated) or "-" for standard output. False with a
// one-line reason in `error`.
bool trace_open(const std::string& path, std::string* error);
// Starts the trace thread. Only after trace_open.
void trace_start();
// Called by the notification listener on the worker thread for every sequence played: writes the
// line for a green (RMC) or magenta (GGA) blink and returns once it is written.
void trace_sentence(const NotificationSequence* sequence);
// From now on a sentence that finds no screen to render (the app is ending) is not written.
void trace_ending();
// Stops the trace thread, flushes and closes the output. False with a reason when writing failed.
bool trace_stop(std::string* error);

}  // namespace sim
