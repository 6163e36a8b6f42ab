// The GUI service (the record "gui") and its GUI thread.
//
// The GUI thread runs while at least one view port is on the GUI: the first gui_add_view_port
// starts it (with the input thread), the removal of the last one stops both, so once an
// application has taken its view port down no host thread of the GUI is left. It sleeps until a
// redraw is asked for; requests made before it wakes make one redraw. A redraw draws the shown
// view port (the top-most enabled one) into the canvas, cleared, colour black, font secondary,
// keeps the frame and hands it to the frame listener.

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <furi.h>
#include <gui/gui.h>

#include "host_desktop/desktop.hpp"
#include "host_desktop/gui_internal.hpp"
#include "host_desktop/internal.hpp"

using FrameListener = std::function<void(const desktop::Frame&)>;

// Members under desktop::sched::lock(), except `thread` (under the lifecycle lock).
struct Gui {
    std::vector<ViewPort*> layers[GuiLayerMAX];  // in the order added
    bool redraw_pending = false;
    bool stop = false;
    bool running = false;
    std::thread thread;

    uint64_t updates = 0;
    uint64_t frames = 0;
    uint64_t skipped = 0;
    desktop::Frame last;
    std::shared_ptr<const FrameListener> listener;
};

namespace {

Gui& gui() {
    static Gui* g = new Gui;  // never destroyed: host threads may outlive static destructors
    return *g;
}

// Serialises starting and stopping the GUI and input threads. Taken before sched::lock(), never
// while holding it.
std::mutex& lifecycle() {
    static auto* m = new std::mutex;
    return *m;
}

// Which layers cover which: the full-screen layer hides everything; then windows, the desktop,
// the status bars.
constexpr GuiLayer kLayerOrder[] = {GuiLayerFullscreen, GuiLayerWindow, GuiLayerDesktop,
                                    GuiLayerStatusBarRight, GuiLayerStatusBarLeft};

// Runs on the GUI thread. Never holds the host lock while a draw hook or the listener runs.
void gui_thread_body() {
    Gui& g = gui();
    std::unique_ptr<Canvas> canvas(new Canvas);
    std::unique_lock<std::mutex> lk(desktop::sched::lock());
    for(;;) {
        desktop::sched::wait_until(lk, [&g] { return g.stop || g.redraw_pending; },
                                   desktop::sched::kForever);
        if(g.stop) break;
        g.redraw_pending = false;
        ViewPort* view_port = desktop::detail::gui_shown_view_port();
        if(view_port == nullptr || view_port->draw == nullptr) {
            ++g.skipped;
            continue;
        }
        const ViewPortDrawCallback draw = view_port->draw;
        void* const context = view_port->draw_context;
        desktop::detail::view_port_hook_enter(view_port);
        lk.unlock();
        desktop::detail::canvas_reset(canvas.get());
        draw(canvas.get(), context);
        lk.lock();
        desktop::detail::view_port_hook_leave(view_port);
        canvas->frame.number = g.frames++;
        g.last = canvas->frame;
        std::shared_ptr<const FrameListener> listener = g.listener;
        if(listener != nullptr) {
            lk.unlock();
            (*listener)(canvas->frame);
            lk.lock();
        }
    }
}

// Under the lifecycle lock.
void threads_start() {
    Gui& g = gui();
    {
        std::lock_guard<std::mutex> guard(desktop::sched::lock());
        if(g.running) return;
    }
    // A thread stopped from its own draw hook has been told to stop and ends by itself.
    if(g.thread.joinable()) g.thread.join();
    {
        std::lock_guard<std::mutex> guard(desktop::sched::lock());
        g.running = true;
        g.stop = false;
    }
    g.thread = desktop::sched::spawn("GuiThread", gui_thread_body);
    desktop::detail::input_thread_start();
}

// Under the lifecycle lock. On the GUI thread itself (a draw hook took the last view port off)
// the thread ends after the hook returns and is joined at the next start or reset.
void threads_stop() {
    Gui& g = gui();
    {
        std::lock_guard<std::mutex> guard(desktop::sched::lock());
        g.stop = true;
        g.running = false;
        g.redraw_pending = false;
    }
    desktop::sched::notify();
    if(g.thread.joinable() && g.thread.get_id() != std::this_thread::get_id()) g.thread.join();
    desktop::detail::input_thread_stop();
}

bool gui_empty_locked(const Gui& g) {
    for(const std::vector<ViewPort*>& layer : g.layers) {
        if(!layer.empty()) return false;
    }
    return true;
}

}  // namespace

namespace desktop::detail {

Gui* gui_service() { return &gui(); }

ViewPort* gui_shown_view_port() {
    Gui& g = gui();
    for(GuiLayer layer : kLayerOrder) {
        const std::vector<ViewPort*>& ports = g.layers[layer];
        for(auto it = ports.rbegin(); it != ports.rend(); ++it) {
            if((*it)->enabled) return *it;
        }
    }
    return nullptr;
}

void gui_request_redraw(ViewPort* view_port, bool even_disabled) {
    Gui& g = gui();
    {
        std::lock_guard<std::mutex> guard(sched::lock());
        if(view_port->gui == nullptr || !g.running || (!view_port->enabled && !even_disabled)) {
            ++g.skipped;
            return;
        }
        g.redraw_pending = true;
    }
    sched::notify();
}

void gui_count_update() {
    std::lock_guard<std::mutex> guard(sched::lock());
    ++gui().updates;
}

void gui_reset() {
    std::lock_guard<std::mutex> life(lifecycle());
    threads_stop();
    Gui& g = gui();
    if(g.thread.joinable()) g.thread.join();
    std::lock_guard<std::mutex> guard(sched::lock());
    for(std::vector<ViewPort*>& layer : g.layers) {
        for(ViewPort* view_port : layer) view_port->gui = nullptr;
        layer.clear();
    }
    g.redraw_pending = false;
    g.stop = false;
    g.updates = 0;
    g.frames = 0;
    g.skipped = 0;
    g.last = Frame{};
    g.listener = nullptr;
}

}  // namespace desktop::detail

extern "C" {

void gui_add_view_port(Gui* gui_service, ViewPort* view_port, GuiLayer layer) {
    furi_assert(gui_service);
    furi_assert(view_port);
    furi_assert(layer < GuiLayerMAX);
    std::lock_guard<std::mutex> life(lifecycle());
    {
        std::lock_guard<std::mutex> guard(desktop::sched::lock());
        // A view port is on one GUI layer at a time.
        furi_check(view_port->gui == nullptr);
        gui_service->layers[layer].push_back(view_port);
        view_port->gui = gui_service;
        view_port->layer = layer;
    }
    threads_start();
    // The screen shows the new view port at once, as on the device.
    desktop::detail::gui_request_redraw(view_port, true);
}

void gui_remove_view_port(Gui* gui_service, ViewPort* view_port) {
    furi_assert(gui_service);
    furi_assert(view_port);
    std::lock_guard<std::mutex> life(lifecycle());
    bool empty = false;
    {
        std::unique_lock<std::mutex> lk(desktop::sched::lock());
        furi_check(view_port->gui == gui_service);
        std::vector<ViewPort*>& ports = gui_service->layers[view_port->layer];
        for(auto it = ports.begin(); it != ports.end(); ++it) {
            if(*it == view_port) {
                ports.erase(it);
                break;
            }
        }
        view_port->gui = nullptr;
        // No thread picks it any more; wait for the hooks already running (a redraw in progress,
        // a key being delivered), so none runs after this returns.
        desktop::detail::view_port_wait_hooks(lk, view_port);
        empty = gui_empty_locked(*gui_service);
        if(!empty) gui_service->redraw_pending = true;
    }
    desktop::sched::notify();
    if(empty) threads_stop();
}

}  // extern "C"

namespace desktop {

uint64_t view_port_update_count() {
    std::lock_guard<std::mutex> guard(sched::lock());
    return gui().updates;
}

uint64_t frames_drawn() {
    std::lock_guard<std::mutex> guard(sched::lock());
    return gui().frames;
}

uint64_t frames_skipped_empty() {
    std::lock_guard<std::mutex> guard(sched::lock());
    return gui().skipped;
}

Frame last_frame() {
    std::lock_guard<std::mutex> guard(sched::lock());
    return gui().last;
}

void gui_set_frame_listener(std::function<void(const Frame&)> listener) {
    std::shared_ptr<const FrameListener> shared;
    if(listener) shared = std::make_shared<const FrameListener>(std::move(listener));
    std::lock_guard<std::mutex> guard(sched::lock());
    gui().listener = std::move(shared);
}

bool gui_render_now(Frame* frame) {
    furi_assert(frame);
    std::unique_lock<std::mutex> lk(sched::lock());
    ViewPort* view_port = detail::gui_shown_view_port();
    if(view_port == nullptr || view_port->draw == nullptr) return false;
    const ViewPortDrawCallback draw = view_port->draw;
    void* const context = view_port->draw_context;
    const uint64_t number = gui().frames;
    detail::view_port_hook_enter(view_port);
    lk.unlock();
    Canvas canvas;
    detail::canvas_reset(&canvas);
    draw(&canvas, context);
    lk.lock();
    detail::view_port_hook_leave(view_port);
    canvas.frame.number = number;
    *frame = canvas.frame;
    return true;
}

}  // namespace desktop
