// The value mutex: a lock bound to one value, waited for on the host clock, with counters and a
// fault that makes the next init fail.

#include <algorithm>
#include <deque>

#include <furi.h>

#include "host_desktop/desktop.hpp"
#include "host_desktop/internal.hpp"

// Handed over in arrival order: a releasing thread that asks again at once queues behind the
// threads already waiting, as the device's priority-ordered lock would not starve them either.
struct FuriMutex {  // under sched::lock()
    bool held = false;
    std::deque<uint64_t> queue;  // tickets of the waiting threads, oldest first
    uint64_t next_ticket = 0;
};

namespace {

struct Counters {
    uint64_t acquires = 0;
    uint64_t releases = 0;
    uint64_t timeouts = 0;
    bool fail_next_init = false;
};

Counters& counters() {  // under sched::lock()
    static Counters* c = new Counters;
    return *c;
}

}  // namespace

extern "C" {

bool init_mutex(ValueMutex* valuemutex, void* value, size_t size) {
    furi_assert(valuemutex);
    {
        std::lock_guard<std::mutex> guard(desktop::sched::lock());
        if(counters().fail_next_init) {
            counters().fail_next_init = false;
            return false;
        }
    }
    valuemutex->value = value;
    valuemutex->size = size;
    valuemutex->mutex = new FuriMutex;
    return true;
}

void* acquire_mutex(ValueMutex* valuemutex, uint32_t timeout) {
    furi_assert(valuemutex);
    furi_assert(valuemutex->mutex);
    FuriMutex* mutex = valuemutex->mutex;
    const uint64_t deadline = desktop::sched::deadline_after_ms(timeout);
    std::unique_lock<std::mutex> lk(desktop::sched::lock());
    const uint64_t ticket = mutex->next_ticket++;
    mutex->queue.push_back(ticket);
    const bool got = desktop::sched::wait_until(
        lk, [mutex, ticket] { return !mutex->held && mutex->queue.front() == ticket; }, deadline);
    mutex->queue.erase(std::find(mutex->queue.begin(), mutex->queue.end(), ticket));
    if(!got) {
        ++counters().timeouts;
        desktop::sched::notify_locked();  // the next in line may be first now
        return nullptr;
    }
    mutex->held = true;
    ++counters().acquires;
    return valuemutex->value;
}

bool release_mutex(ValueMutex* valuemutex, const void* value) {
    furi_assert(valuemutex);
    furi_assert(valuemutex->mutex);
    furi_assert(value == valuemutex->value);
    {
        std::lock_guard<std::mutex> guard(desktop::sched::lock());
        furi_check(valuemutex->mutex->held);
        valuemutex->mutex->held = false;
        ++counters().releases;
        desktop::sched::notify_locked();
    }
    return true;
}

bool delete_mutex(ValueMutex* valuemutex) {
    furi_assert(valuemutex);
    furi_assert(valuemutex->mutex);
    {
        std::lock_guard<std::mutex> guard(desktop::sched::lock());
        furi_check(!valuemutex->mutex->held);
    }
    delete valuemutex->mutex;
    valuemutex->mutex = nullptr;
    return true;
}

}  // extern "C"

namespace desktop {

uint64_t mutex_acquire_count() {
    std::lock_guard<std::mutex> guard(sched::lock());
    return counters().acquires;
}

uint64_t mutex_release_count() {
    std::lock_guard<std::mutex> guard(sched::lock());
    return counters().releases;
}

uint64_t mutex_timeout_count() {
    std::lock_guard<std::mutex> guard(sched::lock());
    return counters().timeouts;
}

void fault_init_mutex_fails_next() {
    std::lock_guard<std::mutex> guard(sched::lock());
    counters().fail_next_init = true;
}

namespace detail {

void mutex_reset() {
    std::lock_guard<std::mutex> guard(sched::lock());
    counters() = Counters{};
}

}  // namespace detail
}  // namespace desktop
