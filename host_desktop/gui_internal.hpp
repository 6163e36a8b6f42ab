#pragma once
// Internals shared by the GUI half of the desktop host: the canvas record, the view port record
// and the GUI service, used by canvas.cpp, view_port.cpp, gui.cpp and input.cpp.

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <gui/canvas.h>
#include <gui/gui.h>
#include <gui/view_port.h>

#include "host_desktop/desktop.hpp"

// The drawing surface: the frame (pixels in the device's layout and the strings drawn) and the
// drawing state.
struct Canvas {
    desktop::Frame frame;
    Color color = ColorBlack;
    Font font = FontSecondary;
};

// A view port. Every member is guarded by desktop::sched::lock().
struct ViewPort {
    bool enabled = true;
    ViewPortDrawCallback draw = nullptr;
    void* draw_context = nullptr;
    ViewPortInputCallback input = nullptr;
    void* input_context = nullptr;
    Gui* gui = nullptr;  // the GUI it is on, null when on none
    GuiLayer layer = GuiLayerDesktop;
    // Hook calls in progress (GUI thread, input thread, gui_render_now): gui_remove_view_port waits
    // until none is left, so no hook runs after it returned.
    int hooks_running = 0;
};

namespace desktop::detail {

// The canvas as a draw hook gets it: cleared, colour black, font secondary, no strings.
void canvas_reset(Canvas* canvas);

// With sched::lock() held: the view port that is shown, the top-most enabled one (highest layer,
// last added within a layer), or null.
ViewPort* gui_shown_view_port();

// With sched::lock() held: marks a hook of `view_port` as running on the calling thread, and its
// end (which wakes a gui_remove_view_port that waits for it).
void view_port_hook_enter(ViewPort* view_port);
void view_port_hook_leave(ViewPort* view_port);

// With sched::lock() held in `lk`: waits until no thread but the caller is inside a hook of
// `view_port`.
void view_port_wait_hooks(std::unique_lock<std::mutex>& lk, ViewPort* view_port);

// Asks the GUI thread for a redraw when `view_port` is on the GUI (and enabled, unless
// `even_disabled`); otherwise the request finds nothing to draw and is counted as such. Takes
// sched::lock().
void gui_request_redraw(ViewPort* view_port, bool even_disabled);
// Counts one view_port_update call.
void gui_count_update();

// Starts and stops the input thread with the GUI thread (while a view port is on the GUI). Called
// by gui.cpp without sched::lock() held; stop joins unless called on the input thread itself.
void input_thread_start();
void input_thread_stop();

}  // namespace desktop::detail
