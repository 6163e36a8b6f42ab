#pragma once
// Internals shared between the files of the desktop host (never included by device code nor by
// the desktop program): the hooks between the core half (threads, records, reset) and the GUI
// half (GUI service, keys, notification service).

#include <cstdint>

#include <furi.h>
#include <gui/gui.h>
#include <notification/notification.h>

#include "host_desktop/sched.hpp"

namespace desktop::detail {

// Provided by the GUI half; the core half carries weak defaults (null service, no-op reset) so
// either half links alone. Strong definitions replace them.
//
// The objects behind the records "gui" and "notification"; created on first use, they live until
// the process ends (reset() brings them back to their start state).
Gui* gui_service();
NotificationApp* notification_service();
// Called by desktop::reset() with no host thread running apart from the GUI half's own, which
// these stop: everything of that service back to its start state.
void gui_reset();
void input_reset();
void notification_reset();

// The calling thread's name: the furi thread's name, the name given to sched::spawn, or "" for
// a thread the host did not start (a test's main thread).
const char* current_thread_name();

// Halts like __furi_crash with a printf-formatted message (a newline is added).
[[noreturn]] void crashf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace desktop::detail
