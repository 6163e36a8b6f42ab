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

// ---- Core half only: the records behind every host thread ----

#include <atomic>
#include <condition_variable>
#include <functional>
#include <string>

namespace desktop::detail {

// What the scheduler keeps of a thread while it waits. Fields other than `waiting` are written by
// the owning thread under sched::lock() and read under it by wait_idle.
struct Waiter {
    std::condition_variable cv;            // the owner sleeps on this one alone
    std::atomic<bool> waiting{false};      // inside a host wait (published before ready() is read)
    // A targeted wake-up is on its way (notify_core); cleared before every look at ready(), so
    // setters that find it set skip the lock: the waiter will look again anyway.
    std::atomic<bool> signalled{false};
    bool (*ready)(void*) = nullptr;        // the wait's predicate, with its context
    void* ready_context = nullptr;
    const std::function<bool()>* outside = nullptr;  // set while blocked outside the host
    uint64_t deadline_us = sched::kForever;
    bool counted = false;                  // a registered host thread: wait_idle looks at it
};

// One per thread the host knows: furi threads, spawned threads, and (thread-local, never
// registered) any other thread that waits or uses thread flags.
struct ThreadCore {
    static constexpr uint32_t kMagic = 0x46555249;  // "FURI"
    uint32_t magic = kMagic;
    std::atomic<uint32_t> flags{0};
    Waiter waiter;
    std::string name;
};

// The calling thread's core: its furi or spawned thread's, or a thread-local one for others.
ThreadCore* current_core();
// Makes `core` the calling thread's core (at the start of a thread body).
void bind_current(ThreadCore* core);
// Adds `core` to the threads wait_idle counts (from before the OS thread starts), or removes it
// (after its body returned). Each takes sched::lock().
void core_register(ThreadCore* core);
void core_unregister(ThreadCore* core);
// Wakes the one thread of `core` if it waits (any thread; takes sched::lock() only then).
void notify_core(ThreadCore* core);

}  // namespace desktop::detail

struct FuriStreamBuffer;

namespace desktop::detail {

// The interrupt thread: set on it alone. A stream send made on it records its stream, so the
// wire's "as fast as the receiver drains" pacing knows which stream to wait on.
bool on_interrupt_thread();
void set_on_interrupt_thread(bool on);
// The stream the hook last sent to from the interrupt thread (null after the hook is removed or
// the stream freed). Cleared under sched::lock().
extern std::atomic<FuriStreamBuffer*> g_irq_stream;
// Threads waiting on a stream's fill level (any stream). A send or receive that changes the level
// notifies when it is non-zero.
extern std::atomic<int> g_stream_waiters;
// Bytes the stream can take now (size minus held). Lock-free.
size_t stream_space(const FuriStreamBuffer* stream);
// The same from the writer's side (the interrupt thread only): at most the true space, without
// touching the reader's counter while the last look at it still shows room.
size_t stream_writer_space(FuriStreamBuffer* stream);
// Asymmetric barriers around g_stream_waiters: the per-byte side calls light_barrier() between
// its counter store and its look at the waiters; a thread that registers as a waiter calls
// heavy_barrier() between that and its look at the counters.
void light_barrier();
void heavy_barrier();
size_t stream_size(const FuriStreamBuffer* stream);

// Back to the start state, each part of the core; called by desktop::reset().
void thread_reset();
void log_reset();
void record_reset();
void mutex_reset();
void uart_reset();  // stops the interrupt thread and closes the wire

}  // namespace desktop::detail

namespace desktop::detail {

// ---- Between the interrupt thread (uart.cpp) and the wire (wire.cpp), all under sched::lock()

// Changes whenever the wire has news for the interrupt thread (bytes, a start, a baud change).
uint64_t wire_generation_locked();
// Bytes the interrupt thread may take at once, without waiting for the clock (Max pacing).
bool wire_ready_locked();
// When the next byte falls due under Baud pacing; kForever when none is waiting or when pacing is
// Max.
uint64_t wire_deadline_locked();
// Moves up to `max` bytes that are due at `now_us` to `out` (in flight until
// wire_delivered_locked); `*wait_for_stream` is set for Max pacing.
size_t wire_take_locked(uint64_t now_us, unsigned char* out, size_t max, bool* wait_for_stream);
// The bytes in flight have been handed to the hook (or dropped).
void wire_delivered_locked();
// A receive hook was installed on port 0 (a file or standard input starts playing).
void wire_hook_installed_locked();
// Port 0's baud rate changed: pacing restarts from now, a serial device is reconfigured.
void wire_baud_changed_locked(uint32_t baud);
// Host time (us) with sched::lock() held.
uint64_t clock_now_locked();
// Port 0's baud rate and whether a receive hook is installed (under sched::lock()).
uint32_t uart_baud_locked();
bool uart_hook_installed_locked();
// Starts the interrupt thread if it does not run yet. Without sched::lock().
void uart_start_interrupt_thread();

}  // namespace desktop::detail
