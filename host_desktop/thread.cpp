// Furi threads on POSIX threads, with their own painted stacks, and thread flags.
//
// Thread flags are set from the interrupt thread once per received byte, so setting them must
// not take the host lock when the target is not waiting: the flags live in an atomic, a waiter
// publishes "waiting" before reading them, and a setter adds its bits before looking whether the
// target waits (both sequentially consistent), so one of the two always sees the other.

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>

#include <furi.h>

#include "host_desktop/desktop.hpp"
#include "host_desktop/internal.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define GPS_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define GPS_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

struct FuriThread {
    enum class Run { Created, Running, Finished, Joined };

    desktop::detail::ThreadCore core;  // name, flags and waiter
    size_t stack_size = 0;
    void* context = nullptr;
    FuriThreadCallback callback = nullptr;
    Run run = Run::Created;  // under sched::lock()
    int32_t return_code = 0;
    pthread_t handle{};
    // The stack: one guard page at the low end, then `map_size` - page painted bytes.
    unsigned char* map = nullptr;
    size_t map_size = 0;
    size_t granted = 0;
    uintptr_t body_top = 0;  // stack address at the body's entry, recorded on the thread
};

namespace {

using desktop::detail::ThreadCore;

constexpr unsigned char kPaint = 0xA5;
#if defined(GPS_SANITIZED)
// Sanitizer frames carry redzones and shadow bookkeeping.
constexpr size_t kStackFloor = 256 * 1024;
#else
constexpr size_t kStackFloor = 0;
#endif
// Room above the body's share for what the C library keeps at the top of a supplied stack (the
// thread descriptor and static thread-local storage; the thread sanitizer's is near 1 MiB).
#if defined(GPS_SANITIZED)
constexpr size_t kTopReserve = 2 * 1024 * 1024;
#else
constexpr size_t kTopReserve = 64 * 1024;
#endif

struct StackRecord {
    size_t granted = 0;
    size_t peak = 0;
};

struct Registry {
    std::map<std::string, StackRecord> stacks;      // last ended thread per name
    std::map<std::string, uint32_t> flag_faults;    // next wait of that thread returns this
};

// Faults not yet consumed, readable without the lock (the flag wait's fast path skips them).
std::atomic<size_t> g_flag_faults_pending{0};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

size_t round_up(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

size_t granted_for(size_t requested) {
    long os_min = sysconf(_SC_THREAD_STACK_MIN);
    size_t floor = std::max<size_t>(os_min > 0 ? static_cast<size_t>(os_min) : 16384, kStackFloor);
    return round_up(std::max(requested, floor), page_size());
}

void* thread_main(void* argument) {
    auto* thread = static_cast<FuriThread*>(argument);
    volatile unsigned char top_marker = 0;
    thread->body_top = reinterpret_cast<uintptr_t>(&top_marker);
    desktop::detail::bind_current(&thread->core);
    const int32_t result = thread->callback(thread->context);
    {
        std::lock_guard<std::mutex> guard(desktop::sched::lock());
        thread->return_code = result;
        thread->run = FuriThread::Run::Finished;
        desktop::sched::notify_locked();  // the joiner
    }
    desktop::detail::bind_current(nullptr);
    desktop::detail::core_unregister(&thread->core);
    return nullptr;
}

// Deepest stack use of a thread that has ended: from its entry down to the lowest byte that no
// longer holds the paint.
size_t measure_peak(FuriThread* thread) {
    unsigned char* low = thread->map + page_size();
    const size_t span = thread->map_size - page_size();
    GPS_UNPOISON(low, span);
    // Only below the body's entry: above it lie the thread's start-up frames and its descriptor.
    const size_t below_entry =
        std::min(span, static_cast<size_t>(thread->body_top - reinterpret_cast<uintptr_t>(low)));
    size_t untouched = 0;
    while(untouched < below_entry && low[untouched] == kPaint) ++untouched;
    const uintptr_t deepest = reinterpret_cast<uintptr_t>(low + untouched);
    return thread->body_top > deepest ? thread->body_top - deepest : 0;
}

bool flags_match(uint32_t have, uint32_t want, uint32_t options) {
    if(options & FuriFlagWaitAll) return (have & want) == want;
    return (have & want) != 0;
}

}  // namespace

extern "C" {

FuriThread* furi_thread_alloc(void) { return new FuriThread; }

void furi_thread_free(FuriThread* thread) {
    furi_assert(thread);
    {
        std::lock_guard<std::mutex> guard(desktop::sched::lock());
        if(thread->run == FuriThread::Run::Running || thread->run == FuriThread::Run::Finished) {
            desktop::detail::crashf("furi_thread_free: thread \"%s\" was started and not joined",
                                    thread->core.name.c_str());
        }
    }
    delete thread;
}

void furi_thread_set_name(FuriThread* thread, const char* name) {
    furi_assert(thread);
    thread->core.name = name != nullptr ? name : "";
}

void furi_thread_set_stack_size(FuriThread* thread, size_t stack_size) {
    furi_assert(thread);
    thread->stack_size = stack_size;
}

void furi_thread_set_context(FuriThread* thread, void* context) {
    furi_assert(thread);
    thread->context = context;
}

void furi_thread_set_callback(FuriThread* thread, FuriThreadCallback callback) {
    furi_assert(thread);
    thread->callback = callback;
}

void furi_thread_start(FuriThread* thread) {
    furi_assert(thread);
    furi_assert(thread->callback);
    furi_assert(thread->stack_size);
    furi_assert(thread->run == FuriThread::Run::Created);

    thread->granted = granted_for(thread->stack_size);
    thread->map_size = page_size() + thread->granted + kTopReserve;
    void* map = mmap(nullptr, thread->map_size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if(map == MAP_FAILED) {
        desktop::detail::crashf("furi_thread_start: no memory for the stack of \"%s\"",
                                thread->core.name.c_str());
    }
    thread->map = static_cast<unsigned char*>(map);
    mprotect(thread->map, page_size(), PROT_NONE);  // overflow faults instead of corrupting
    GPS_UNPOISON(thread->map + page_size(), thread->map_size - page_size());
    std::memset(thread->map + page_size(), kPaint, thread->map_size - page_size());

    thread->core.flags.store(0);
    thread->run = FuriThread::Run::Running;
    desktop::detail::core_register(&thread->core);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, thread->map + page_size(), thread->map_size - page_size());
    const int error = pthread_create(&thread->handle, &attr, thread_main, thread);
    pthread_attr_destroy(&attr);
    if(error != 0) {
        desktop::detail::crashf("furi_thread_start: cannot start \"%s\": %s",
                                thread->core.name.c_str(), std::strerror(error));
    }
}

bool furi_thread_join(FuriThread* thread) {
    furi_assert(thread);
    {
        std::unique_lock<std::mutex> lk(desktop::sched::lock());
        furi_assert(thread->run != FuriThread::Run::Created);
        if(thread->run == FuriThread::Run::Joined) return true;
        desktop::sched::wait_until(
            lk, [thread] { return thread->run == FuriThread::Run::Finished; },
            desktop::sched::kForever);
    }
    pthread_join(thread->handle, nullptr);
    const size_t peak = measure_peak(thread);
    munmap(thread->map, thread->map_size);
    thread->map = nullptr;
    std::lock_guard<std::mutex> guard(desktop::sched::lock());
    registry().stacks[thread->core.name] = StackRecord{thread->granted, peak};
    thread->run = FuriThread::Run::Joined;
    return true;
}

int32_t furi_thread_get_return_code(FuriThread* thread) {
    furi_assert(thread);
    std::lock_guard<std::mutex> guard(desktop::sched::lock());
    return thread->return_code;
}

FuriThreadId furi_thread_get_id(FuriThread* thread) {
    furi_assert(thread);
    return &thread->core;
}

FuriThreadId furi_thread_get_current_id(void) { return desktop::detail::current_core(); }

uint32_t furi_thread_flags_set(FuriThreadId thread_id, uint32_t flags) {
    auto* core = static_cast<ThreadCore*>(thread_id);
    if(core == nullptr || core->magic != ThreadCore::kMagic) return FuriFlagErrorParameter;
    if(flags & FuriFlagError) return FuriFlagErrorParameter;
    // One read-modify-write, even when the bits are already set: the caller's stream send
    // published its bytes with a release store, and a plain load here could pass that store, so a
    // worker that had just cleared its data flag and read the old count would sleep on bytes
    // nobody wakes it for. Bits that were already set wake nobody (the common case while the
    // worker drains a burst).
    const uint32_t before = core->flags.fetch_or(flags);
    const uint32_t after = before | flags;
    if((before & flags) == flags) return after;
    desktop::detail::notify_core(core);
    return after;
}

uint32_t furi_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    ThreadCore* core = desktop::detail::current_core();
    const bool clear = !(options & FuriFlagNoClear);
    // Takes the flags if they match: the result is every flag set at that moment, and with
    // clearing the wanted ones go in the same atomic step, so a bit set meanwhile is never lost.
    auto take = [core, flags, options, clear](uint32_t* result) {
        uint32_t have = core->flags.load();
        while(flags_match(have, flags, options)) {
            if(!clear || core->flags.compare_exchange_weak(have, have & ~flags)) {
                *result = have;
                return true;
            }
        }
        return false;
    };
    uint32_t result = 0;
    if(g_flag_faults_pending.load() == 0) {
        if(take(&result)) return result;
        // On the real clock a data flag set once per received byte comes back within
        // microseconds while bytes stream in: look for it a little while before sleeping, so a
        // stream at full speed does not cost a sleep and a kernel wake-up every few bytes.
        if(timeout != 0 && desktop::clock_mode() == desktop::ClockMode::Real) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
            for(unsigned i = 1;; ++i) {
                if(flags_match(core->flags.load(std::memory_order_relaxed), flags, options)) {
                    // The first byte after a pause: let the next ones follow for a moment, so
                    // the drain takes a batch and the writer's counter is not pulled away byte
                    // by byte.
                    const auto batch = std::chrono::steady_clock::now() + std::chrono::microseconds(8);
                    while(std::chrono::steady_clock::now() < batch) {
#if defined(__x86_64__) || defined(__i386__)
                        __builtin_ia32_pause();
#endif
                    }
                    if(take(&result)) return result;
                }
                if((i & 63) == 0 && std::chrono::steady_clock::now() >= until) break;
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        }
    }
    const uint64_t deadline = desktop::sched::deadline_after_ms(timeout);
    std::unique_lock<std::mutex> lk(desktop::sched::lock());
    if(!registry().flag_faults.empty()) {
        auto fault = registry().flag_faults.find(core->name);
        if(fault != registry().flag_faults.end()) {
            const uint32_t faulted = fault->second;
            registry().flag_faults.erase(fault);
            g_flag_faults_pending.fetch_sub(1);
            return faulted;
        }
    }
    // The predicate only looks (wait_idle evaluates it on other threads); the owner takes.
    for(;;) {
        const bool matched = desktop::sched::wait_until(
            lk, [core, flags, options] { return flags_match(core->flags.load(), flags, options); },
            deadline);
        if(!matched) return FuriFlagErrorTimeout;
        if(take(&result)) return result;
    }
}

}  // extern "C"

namespace desktop {

size_t thread_stack_granted(const char* name) {
    std::lock_guard<std::mutex> guard(sched::lock());
    auto found = registry().stacks.find(name);
    return found == registry().stacks.end() ? 0 : found->second.granted;
}

size_t thread_stack_peak(const char* name) {
    std::lock_guard<std::mutex> guard(sched::lock());
    auto found = registry().stacks.find(name);
    return found == registry().stacks.end() ? 0 : found->second.peak;
}

void fault_flags_wait_returns(const char* thread_name, uint32_t result) {
    std::lock_guard<std::mutex> guard(sched::lock());
    registry().flag_faults[thread_name] = result;
    g_flag_faults_pending.store(registry().flag_faults.size());
}

namespace detail {

void thread_reset() {
    std::lock_guard<std::mutex> guard(sched::lock());
    registry().stacks.clear();
    registry().flag_faults.clear();
    g_flag_faults_pending.store(0);
}

}  // namespace detail
}  // namespace desktop
