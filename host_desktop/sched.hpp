#pragma once
// The desktop host's scheduler: one lock over all host state that waits depend on, the waits
// themselves (on the host clock, real or manual), and the registry of host threads that makes
// wait_idle() exact.
//
// Every blocking wait of the host (thread flags, queues, the value mutex, the GUI thread, the
// input thread, LED delays, the interrupt thread, the wire) goes through wait_until(). A host
// thread counts as idle only while it is inside such a wait whose ready() is false and whose
// deadline has not been reached on the host clock; wait_idle() evaluates that for every
// registered thread under lock(), so the answer is consistent.
//
// Rules for code that builds on this:
// - State that a ready() reads is changed under lock(), then notify() is called (the lock may be
//   held or not). State kept in atomics and changed without the lock (as the thread flags and
//   the stream buffer do) must publish "somebody waits" and take lock() before notifying, so no
//   wake-up is lost.
// - ready() runs under lock(), possibly on another thread (the one calling wait_idle or
//   notify_locked), and must not block, take lock(), nor change anything.
// - Host threads that are not furi threads are started with spawn(); their body must return
//   when asked (through state its waits read) and the owner join()s the std::thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace desktop::sched {

// The host's one lock. Never held while calling device code (hooks, thread bodies).
std::mutex& lock();

// A deadline that never comes.
constexpr uint64_t kForever = UINT64_MAX;

// The absolute host time (us) `timeout_ms` from now; FuriWaitForever (all 32 bits set) gives
// kForever. Example: at 1000 us, 25 -> 26000.
uint64_t deadline_after_ms(uint32_t timeout_ms);

// Non-template core of wait_until.
bool wait_core(std::unique_lock<std::mutex>& lk, bool (*ready)(void*), void* context,
               uint64_t deadline_us);

// With `lk` holding lock(): waits until ready() is true or the host clock reaches
// `deadline_us` (absolute host time; kForever: no limit). The calling thread counts as blocked
// meanwhile (for wait_idle). Returns ready() as last evaluated: true when the wait ended because
// ready() held (checked first, so a ready() already true returns at once even past the deadline).
template <class Ready>
bool wait_until(std::unique_lock<std::mutex>& lk, Ready ready, uint64_t deadline_us) {
    return wait_core(
        lk, [](void* context) -> bool { return (*static_cast<Ready*>(context))(); }, &ready,
        deadline_us);
}

// Wakes every wait so it evaluates its ready() again. Call after changing state a wait may depend
// on; lock() may be held or not.
void notify();

// With lock() held: wakes only the waits whose ready() is now true (cheaper than notify() when
// many threads sleep: the others stay asleep).
void notify_locked();

// Starts a host thread that is not a furi thread (GUI, input, interrupt, wire), registered so that
// wait_idle counts it from this call on (it counts as running until it first waits); join() it to
// stop. `name` is kept for diagnostics (registered_threads()). Takes lock(): call without it.
std::thread spawn(const char* name, std::function<void()> body);

// Marks the calling thread as blocked outside the host (in poll() on a file descriptor, for
// instance) for the guard's lifetime. `ready` tells wait_idle whether an outside event is pending
// that will end the block (bytes readable, say); it is evaluated under lock() and must be cheap.
// Construct and destroy without holding lock().
class OutsideWait {
public:
    explicit OutsideWait(std::function<bool()> ready);
    ~OutsideWait();
    OutsideWait(const OutsideWait&) = delete;
    OutsideWait& operator=(const OutsideWait&) = delete;

private:
    std::function<bool()> ready_;
};

// Names of the host threads registered now (furi threads that started and have not ended, and
// spawned threads that have not returned). For checks that nothing is left running.
std::vector<std::string> registered_threads();

// The earliest deadline (absolute host us) among the waits in progress, kForever when none.
// Takes lock().
uint64_t earliest_deadline();

}  // namespace desktop::sched
