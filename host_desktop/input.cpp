// Keys: the device's key events with its timing on the host clock, delivered on the input thread
// (never the application's main thread) to the key hook of the shown view port.
//
// Timing, as the device sends it: press at once; long 300 ms after the press while the key is
// still held; repeat every 150 ms after the long while held; on release, a key held less than
// 300 ms sends short then release, otherwise release only. All events of one press carry the
// press's sequence number.
//
// The input thread runs with the GUI thread (while a view port is on the GUI). Events that come
// while it does not run reach nobody and are dropped, as keys pressed with no application up.

#include <deque>
#include <mutex>
#include <thread>

#include <furi.h>
#include <input/input.h>

#include "host_desktop/desktop.hpp"
#include "host_desktop/gui_internal.hpp"
#include "host_desktop/internal.hpp"

namespace {

constexpr uint64_t kLongUs = 300 * 1000;
constexpr uint64_t kRepeatUs = 150 * 1000;

struct KeyState {
    bool down = false;
    bool long_sent = false;
    uint32_t sequence = 0;
    uint64_t next_us = 0;  // host time of the next long or repeat while down
};

// Members under desktop::sched::lock(), except `thread` (started and stopped by gui.cpp under
// its lifecycle lock).
struct Input {
    KeyState keys[InputKeyMAX];
    std::deque<InputEvent> queue;  // waiting for the input thread
    uint32_t sequence = 0;         // of the last press
    uint64_t delivered = 0;
    bool running = false;
    bool stop = false;
    bool timers_changed = false;   // a key went down or up: the thread's deadline moves
    std::thread thread;
};

Input& input() {
    // Never destroyed: host threads may outlive static destructors.
    static Input* state = new Input;
    return *state;
}

void push_locked(Input& in, const InputEvent& event) {
    if(in.running) in.queue.push_back(event);
}

// The earliest long or repeat still to come, kForever when no key is held.
uint64_t next_timer_locked(const Input& in) {
    uint64_t next = desktop::sched::kForever;
    for(const KeyState& key : in.keys) {
        if(key.down && key.next_us < next) next = key.next_us;
    }
    return next;
}

// Queues every long and repeat due at `now_us`, in time order across keys.
void timers_due_locked(Input& in, uint64_t now_us) {
    for(;;) {
        int due = -1;
        for(int k = 0; k < InputKeyMAX; ++k) {
            const KeyState& key = in.keys[k];
            if(!key.down || key.next_us > now_us) continue;
            if(due < 0 || key.next_us < in.keys[due].next_us) due = k;
        }
        if(due < 0) return;
        KeyState& key = in.keys[due];
        push_locked(in, InputEvent{key.sequence, static_cast<InputKey>(due),
                                   key.long_sent ? InputTypeRepeat : InputTypeLong});
        key.long_sent = true;
        key.next_us += kRepeatUs;
    }
}

// Runs on the input thread. Never holds the host lock while a key hook runs.
void input_thread_body() {
    Input& in = input();
    std::unique_lock<std::mutex> lk(desktop::sched::lock());
    for(;;) {
        const uint64_t deadline = next_timer_locked(in);
        desktop::sched::wait_until(
            lk, [&in] { return in.stop || !in.queue.empty() || in.timers_changed; }, deadline);
        if(in.stop) break;
        in.timers_changed = false;
        if(deadline != desktop::sched::kForever) {
            timers_due_locked(in, desktop::detail::clock_now_locked());
        }
        while(!in.queue.empty() && !in.stop) {
            InputEvent event = in.queue.front();
            in.queue.pop_front();
            ViewPort* view_port = desktop::detail::gui_shown_view_port();
            if(view_port == nullptr || view_port->input == nullptr) continue;
            const ViewPortInputCallback hook = view_port->input;
            void* const context = view_port->input_context;
            desktop::detail::view_port_hook_enter(view_port);
            lk.unlock();
            hook(&event, context);
            lk.lock();
            desktop::detail::view_port_hook_leave(view_port);
            ++in.delivered;
        }
    }
}

void key_down_locked(Input& in, InputKey key, uint64_t now_us) {
    KeyState& state = in.keys[key];
    if(state.down) return;  // already held: a key cannot go down twice
    state.down = true;
    state.long_sent = false;
    state.sequence = ++in.sequence;
    state.next_us = now_us + kLongUs;
    push_locked(in, InputEvent{state.sequence, key, InputTypePress});
    in.timers_changed = true;
}

void key_up_locked(Input& in, InputKey key, uint64_t now_us) {
    // Whatever fell due before the release comes first, even if the thread has not woken yet.
    timers_due_locked(in, now_us);
    KeyState& state = in.keys[key];
    if(!state.down) return;
    state.down = false;
    if(!state.long_sent) push_locked(in, InputEvent{state.sequence, key, InputTypeShort});
    push_locked(in, InputEvent{state.sequence, key, InputTypeRelease});
    in.timers_changed = true;
}

void check_key(InputKey key) { furi_assert(key >= InputKeyUp && key < InputKeyMAX); }

}  // namespace

namespace desktop::detail {

void input_thread_start() {
    Input& in = input();
    {
        std::lock_guard<std::mutex> guard(sched::lock());
        if(in.running) return;
    }
    // A thread stopped from its own key hook has been told to stop and ends by itself.
    if(in.thread.joinable()) in.thread.join();
    {
        std::lock_guard<std::mutex> guard(sched::lock());
        in.running = true;
        in.stop = false;
    }
    in.thread = sched::spawn("InputThread", input_thread_body);
}

void input_thread_stop() {
    Input& in = input();
    {
        std::lock_guard<std::mutex> guard(sched::lock());
        in.stop = true;
        in.running = false;
        in.queue.clear();
    }
    sched::notify();
    if(in.thread.joinable() && in.thread.get_id() != std::this_thread::get_id()) in.thread.join();
}

void input_reset() {
    Input& in = input();
    input_thread_stop();
    if(in.thread.joinable()) in.thread.join();
    std::lock_guard<std::mutex> guard(sched::lock());
    for(KeyState& key : in.keys) key = KeyState{};
    in.queue.clear();
    in.sequence = 0;
    in.delivered = 0;
    in.stop = false;
    in.timers_changed = false;
}

}  // namespace desktop::detail

namespace desktop {

void input_inject(const InputEvent& event) {
    Input& in = input();
    {
        std::lock_guard<std::mutex> guard(sched::lock());
        push_locked(in, event);
    }
    sched::notify();
}

void input_key_down(InputKey key) {
    check_key(key);
    Input& in = input();
    {
        std::lock_guard<std::mutex> guard(sched::lock());
        key_down_locked(in, key, detail::clock_now_locked());
    }
    sched::notify();
}

void input_key_up(InputKey key) {
    check_key(key);
    Input& in = input();
    {
        std::lock_guard<std::mutex> guard(sched::lock());
        key_up_locked(in, key, detail::clock_now_locked());
    }
    sched::notify();
}

void input_tap(InputKey key) {
    check_key(key);
    Input& in = input();
    {
        // Down and up at the same instant, in one step: press, short, release.
        std::lock_guard<std::mutex> guard(sched::lock());
        const uint64_t now = detail::clock_now_locked();
        key_down_locked(in, key, now);
        key_up_locked(in, key, now);
    }
    sched::notify();
}

uint64_t input_events_delivered() {
    std::lock_guard<std::mutex> guard(sched::lock());
    return input().delivered;
}

}  // namespace desktop
