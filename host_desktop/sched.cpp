// The scheduler and the host clock: waits, thread registry, idleness, manual time.

#include "host_desktop/sched.hpp"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "host_desktop/desktop.hpp"
#include "host_desktop/internal.hpp"

namespace desktop {
namespace {

using detail::ThreadCore;
using detail::Waiter;
using SteadyClock = std::chrono::steady_clock;

struct State {
    std::mutex lock;
    // Guards `threads` for notify() callers that may not hold `lock`; taken after `lock`, never
    // before it. The list changes only with both held.
    std::mutex list_lock;
    std::vector<ThreadCore*> threads;  // registered host threads and foreign threads that wait
    std::condition_variable idle_cv;   // wait_idle sleeps here; woken when a thread sleeps or ends
    std::atomic<ClockMode> mode{ClockMode::Real};
    std::atomic<uint64_t> manual_us{0};
    SteadyClock::time_point epoch = SteadyClock::now();
};

State& state() {
    static State* s = new State;  // never destroyed: host threads may outlive static destructors
    return *s;
}

thread_local ThreadCore* t_core = nullptr;
thread_local ThreadCore t_foreign;

void list_add_locked(ThreadCore* core) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.list_lock);
    s.threads.push_back(core);
}

void list_remove_locked(ThreadCore* core) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.list_lock);
    s.threads.erase(std::remove(s.threads.begin(), s.threads.end(), core), s.threads.end());
}

uint64_t now_locked() {
    State& s = state();
    if(s.mode.load(std::memory_order_relaxed) == ClockMode::Manual) {
        return s.manual_us.load(std::memory_order_relaxed);
    }
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - s.epoch).count());
}

// True when every registered host thread is blocked in a wait that only an outside event or a
// clock advance can end. Under lock().
bool all_idle_locked() {
    State& s = state();
    const uint64_t now = now_locked();
    for(ThreadCore* core : s.threads) {
        const Waiter& w = core->waiter;
        if(!w.counted) continue;
        if(!w.waiting.load()) return false;
        if(w.outside != nullptr) {
            if((*w.outside)()) return false;
            continue;
        }
        if(w.ready(w.ready_context)) return false;
        if(w.deadline_us <= now) return false;
    }
    return true;
}

uint64_t earliest_after_locked(uint64_t after) {
    uint64_t earliest = sched::kForever;
    for(ThreadCore* core : state().threads) {
        const Waiter& w = core->waiter;
        if(w.waiting.load() && w.outside == nullptr && w.deadline_us > after) {
            earliest = std::min(earliest, w.deadline_us);
        }
    }
    return earliest;
}

}  // namespace

// ---- detail: thread cores ----

namespace detail {

ThreadCore* current_core() { return t_core != nullptr ? t_core : &t_foreign; }

void bind_current(ThreadCore* core) { t_core = core; }

void core_register(ThreadCore* core) {
    std::lock_guard<std::mutex> guard(state().lock);
    core->waiter.counted = true;
    list_add_locked(core);
}

void core_unregister(ThreadCore* core) {
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        list_remove_locked(core);
        core->waiter.counted = false;
    }
    s.idle_cv.notify_all();
}

void notify_core(ThreadCore* core) {
    // One wake-up per sleep is enough: the first setter after the waiter's last look at ready()
    // takes the lock and signals, later ones see `signalled` and return at once.
    if(core->waiter.waiting.load() && !core->waiter.signalled.exchange(true)) {
        std::lock_guard<std::mutex> guard(state().lock);
        core->waiter.cv.notify_one();
    }
}

uint64_t clock_now_locked() { return now_locked(); }

const char* current_thread_name() { return current_core()->name.c_str(); }

void crashf(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    std::abort();
}

}  // namespace detail

// ---- sched ----

namespace sched {

std::mutex& lock() { return state().lock; }

uint64_t deadline_after_ms(uint32_t timeout_ms) {
    if(timeout_ms == FuriWaitForever) return kForever;
    return now_locked() + uint64_t{timeout_ms} * 1000;
}

bool wait_core(std::unique_lock<std::mutex>& lk, bool (*ready)(void*), void* context,
               uint64_t deadline_us) {
    State& s = state();
    ThreadCore* core = detail::current_core();
    Waiter& w = core->waiter;
    const bool foreign = !w.counted && core == &t_foreign;
    if(foreign) list_add_locked(core);
    w.ready = ready;
    w.ready_context = context;
    w.deadline_us = deadline_us;
    w.waiting.store(true);  // seq_cst: setters that change atomics read it after their change
    bool result = false;
    for(;;) {
        w.signalled.store(false);  // seq_cst, before ready(): see notify_core
        result = ready(context);
        if(result) break;
        if(now_locked() >= deadline_us) break;
        s.idle_cv.notify_all();  // this thread is about to sleep: wait_idle looks again
        if(deadline_us == kForever || s.mode.load() == ClockMode::Manual) {
            w.cv.wait(lk);
        } else {
            w.cv.wait_until(lk, s.epoch + std::chrono::microseconds(deadline_us));
        }
    }
    w.waiting.store(false);
    w.ready = nullptr;
    w.ready_context = nullptr;
    w.deadline_us = kForever;
    if(foreign) list_remove_locked(core);
    return result;
}

void notify() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.list_lock);
    for(ThreadCore* core : s.threads) {
        if(core->waiter.waiting.load()) {
            core->waiter.cv.notify_one();
        }
    }
}

void notify_locked() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.list_lock);
    for(ThreadCore* core : s.threads) {
        Waiter& w = core->waiter;
        if(w.waiting.load() && w.outside == nullptr && w.ready != nullptr &&
           w.ready(w.ready_context)) {
            w.cv.notify_one();
        }
    }
}

std::thread spawn(const char* name, std::function<void()> body) {
    auto* core = new ThreadCore;
    core->name = name;
    detail::core_register(core);
    return std::thread([core, body = std::move(body)]() {
        detail::bind_current(core);
        body();
        detail::core_unregister(core);
        detail::bind_current(nullptr);
        delete core;
    });
}

OutsideWait::OutsideWait(std::function<bool()> ready) : ready_(std::move(ready)) {
    State& s = state();
    Waiter& w = detail::current_core()->waiter;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        w.outside = &ready_;
        w.waiting.store(true);
    }
    s.idle_cv.notify_all();
}

OutsideWait::~OutsideWait() {
    Waiter& w = detail::current_core()->waiter;
    std::lock_guard<std::mutex> guard(state().lock);
    w.waiting.store(false);
    w.outside = nullptr;
}

std::vector<std::string> registered_threads() {
    std::lock_guard<std::mutex> guard(state().lock);
    std::vector<std::string> names;
    for(ThreadCore* core : state().threads) {
        if(core->waiter.counted) names.push_back(core->name);
    }
    return names;
}

uint64_t earliest_deadline() {
    std::lock_guard<std::mutex> guard(state().lock);
    return earliest_after_locked(0);
}

}  // namespace sched

// ---- The clock ----

void clock_set_mode(ClockMode mode) {
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.mode.store(mode);
        s.manual_us.store(0);
    }
    sched::notify();
}

ClockMode clock_mode() { return state().mode.load(); }

uint64_t clock_now_us() { return now_locked(); }  // atomics only: callable with the lock held

void clock_advance_us(uint64_t us) {
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if(s.mode.load() != ClockMode::Manual) {
            detail::crashf("clock_advance_us: the host clock is not the manual clock");
        }
        s.manual_us.store(s.manual_us.load() + us);
    }
    sched::notify();
}

void wait_idle() {
    State& s = state();
    std::unique_lock<std::mutex> lk(s.lock);
    while(!all_idle_locked()) {
        // Every step towards idleness (a thread going to sleep or ending) notifies idle_cv; the
        // bounded wait only re-checks waits whose readiness changes outside the host (bytes on
        // a file descriptor) or whose real-clock deadline passes.
        s.idle_cv.wait_for(lk, std::chrono::milliseconds(2));
    }
}

void clock_run_for_ms(uint32_t ms) {
    State& s = state();
    uint64_t end = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if(s.mode.load() != ClockMode::Manual) {
            detail::crashf("clock_run_for_ms: the host clock is not the manual clock");
        }
        end = s.manual_us.load() + uint64_t{ms} * 1000;
    }
    for(;;) {
        wait_idle();
        {
            std::lock_guard<std::mutex> guard(s.lock);
            const uint64_t now = s.manual_us.load();
            if(now >= end) return;
            s.manual_us.store(std::min(earliest_after_locked(now), end));
        }
        sched::notify();
    }
}

}  // namespace desktop
