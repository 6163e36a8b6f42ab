// View ports: one application's area of the screen with its draw and key hooks. Their state is
// guarded by the host's one lock, so the GUI and input threads see every change at once.

#include <algorithm>
#include <mutex>
#include <vector>

#include <furi.h>
#include <gui/view_port.h>

#include "host_desktop/gui_internal.hpp"
#include "host_desktop/internal.hpp"

namespace {

// The view ports whose hooks the calling thread is inside, innermost last: a hook that takes its
// own view port off the GUI must not wait for itself.
thread_local std::vector<ViewPort*> t_hooks;

}  // namespace

namespace desktop::detail {

void view_port_hook_enter(ViewPort* view_port) {
    ++view_port->hooks_running;
    t_hooks.push_back(view_port);
}

void view_port_hook_leave(ViewPort* view_port) {
    --view_port->hooks_running;
    t_hooks.pop_back();
    sched::notify();  // a gui_remove_view_port may wait for this hook to end
}

// With sched::lock() held in `lk`: waits until no thread but the caller is inside a hook of
// `view_port`.
void view_port_wait_hooks(std::unique_lock<std::mutex>& lk, ViewPort* view_port) {
    const int own = static_cast<int>(std::count(t_hooks.begin(), t_hooks.end(), view_port));
    sched::wait_until(lk, [view_port, own] { return view_port->hooks_running <= own; },
                      sched::kForever);
}

}  // namespace desktop::detail

extern "C" {

ViewPort* view_port_alloc(void) { return new ViewPort; }

void view_port_free(ViewPort* view_port) {
    furi_assert(view_port);
    {
        std::lock_guard<std::mutex> guard(desktop::sched::lock());
        // Still on a GUI: the GUI thread could call its hooks after the release.
        furi_assert(view_port->gui == nullptr);
    }
    delete view_port;
}

void view_port_enabled_set(ViewPort* view_port, bool enabled) {
    furi_assert(view_port);
    {
        std::lock_guard<std::mutex> guard(desktop::sched::lock());
        if(view_port->enabled == enabled) return;
        view_port->enabled = enabled;
    }
    // The screen changes with it, as on the device: what is shown gets redrawn.
    desktop::detail::gui_request_redraw(view_port, true);
}

// Any thread; returns at once. Requests made before the GUI thread gets to them make one redraw.
void view_port_update(ViewPort* view_port) {
    furi_assert(view_port);
    desktop::detail::gui_count_update();
    desktop::detail::gui_request_redraw(view_port, false);
}

bool view_port_is_enabled(ViewPort* view_port) {
    furi_assert(view_port);
    std::lock_guard<std::mutex> guard(desktop::sched::lock());
    return view_port->enabled;
}

void view_port_draw_callback_set(ViewPort* view_port, ViewPortDrawCallback callback,
                                 void* context) {
    furi_assert(view_port);
    std::lock_guard<std::mutex> guard(desktop::sched::lock());
    view_port->draw = callback;
    view_port->draw_context = context;
}

void view_port_input_callback_set(ViewPort* view_port, ViewPortInputCallback callback,
                                  void* context) {
    furi_assert(view_port);
    std::lock_guard<std::mutex> guard(desktop::sched::lock());
    view_port->input = callback;
    view_port->input_context = context;
}

}  // extern "C"
