// Stream buffer: a lock-free ring from one writer (the receive interrupt) to one reader (the
// worker). Sending never takes a lock unless somebody waits on a stream's level, which the
// receiver never does.

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <furi.h>

#include "host_desktop/internal.hpp"

// The two counters live on cache lines of their own, each side keeping its last look at the
// other's, so a byte costs the writer no cache miss while the reader is known to be far enough
// behind.
struct FuriStreamBuffer {
    size_t size = 0;
    size_t trigger_level = 1;
    std::unique_ptr<unsigned char[]> data;
    alignas(64) std::atomic<uint64_t> written{0};  // bytes ever sent; advanced by the writer only
    uint64_t writer_seen_read = 0;                  // the writer's last look at `read`
    alignas(64) std::atomic<uint64_t> read{0};     // bytes ever received; advanced by the reader
};

namespace desktop::detail {

namespace {

thread_local bool t_on_interrupt_thread = false;

// Asymmetric barriers: the per-byte side (send, receive) orders its counter store before its
// look at the waiters with a compiler barrier only; the rare side (a thread about to wait on a
// level) makes every thread of the process execute a full barrier (membarrier), which gives the
// same guarantee as a full barrier on both sides. Without membarrier both use full barriers.
bool register_membarrier() {
    const long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if(commands < 0 || !(commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

const bool g_asymmetric = register_membarrier();  // before main, before any host thread

}  // namespace

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer knows no fences: there the counters are stored and the waiters read
// sequentially consistent, which orders them without barriers.
void light_barrier() {}
void heavy_barrier() {}
#else
void light_barrier() {
    if(g_asymmetric) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}

void heavy_barrier() {
    if(!g_asymmetric || syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}
#endif

bool on_interrupt_thread() { return t_on_interrupt_thread; }
void set_on_interrupt_thread(bool on) { t_on_interrupt_thread = on; }
// Each on a cache line of its own: the reader looks at the waiters after every receive.
alignas(64) std::atomic<FuriStreamBuffer*> g_irq_stream{nullptr};
alignas(64) std::atomic<int> g_stream_waiters{0};

size_t stream_size(const FuriStreamBuffer* stream) { return stream->size; }

size_t stream_space(const FuriStreamBuffer* stream) {
    return stream->size - static_cast<size_t>(stream->written.load() - stream->read.load());
}

size_t stream_writer_space(FuriStreamBuffer* stream) {
    const uint64_t written = stream->written.load(std::memory_order_relaxed);
    if(written - stream->writer_seen_read < stream->size) {
        return stream->size - static_cast<size_t>(written - stream->writer_seen_read);
    }
    stream->writer_seen_read = stream->read.load(std::memory_order_acquire);
    return stream->size - static_cast<size_t>(written - stream->writer_seen_read);
}

}  // namespace desktop::detail

namespace {

using desktop::detail::g_stream_waiters;

#if defined(__SANITIZE_THREAD__)
constexpr std::memory_order kPublish = std::memory_order_seq_cst;
constexpr std::memory_order kLookAtWaiters = std::memory_order_seq_cst;
#else
constexpr std::memory_order kPublish = std::memory_order_release;
constexpr std::memory_order kLookAtWaiters = std::memory_order_relaxed;
#endif

size_t held(const FuriStreamBuffer* stream) {
    return static_cast<size_t>(stream->written.load() - stream->read.load());
}

// After a counter store: wakes the threads waiting on a stream's level, if any.
void notify_level_waiters() {
    desktop::detail::light_barrier();
    if(g_stream_waiters.load(kLookAtWaiters) != 0) {
        { std::lock_guard<std::mutex> guard(desktop::sched::lock()); }
        desktop::sched::notify();
    }
}

// Copies in what fits now. Writer side only.
size_t put(FuriStreamBuffer* stream, const unsigned char* data, size_t length) {
    const uint64_t written = stream->written.load(std::memory_order_relaxed);
    size_t space = stream->size - static_cast<size_t>(written - stream->writer_seen_read);
    if(space < length) {
        stream->writer_seen_read = stream->read.load(std::memory_order_acquire);
        space = stream->size - static_cast<size_t>(written - stream->writer_seen_read);
    }
    const size_t count = std::min(length, space);
    if(count == 0) return 0;
    const size_t at = static_cast<size_t>(written % stream->size);
    if(count == 1) {
        stream->data[at] = data[0];  // the interrupt's one byte
    } else {
        const size_t first = std::min(count, stream->size - at);
        std::memcpy(stream->data.get() + at, data, first);
        std::memcpy(stream->data.get(), data + first, count - first);
    }
    // Ordered before the look at the level waiters by notify_level_waiters' barrier.
    stream->written.store(written + count, kPublish);
    return count;
}

// Copies out what is held now, oldest first. Reader side only.
size_t take(FuriStreamBuffer* stream, unsigned char* data, size_t length) {
    const uint64_t read = stream->read.load(std::memory_order_relaxed);
    const size_t count =
        std::min(length, static_cast<size_t>(stream->written.load(std::memory_order_acquire) - read));
    if(count == 0) return 0;
    const size_t at = static_cast<size_t>(read % stream->size);
    const size_t first = std::min(count, stream->size - at);
    std::memcpy(data, stream->data.get() + at, first);
    std::memcpy(data + first, stream->data.get(), count - first);
    stream->read.store(read + count, kPublish);
    return count;
}

// Waits until ready() or the deadline, counted among the stream waiters.
template <class Ready>
void wait_level(uint32_t timeout, Ready ready) {
    const uint64_t deadline = desktop::sched::deadline_after_ms(timeout);
    std::unique_lock<std::mutex> lk(desktop::sched::lock());
    g_stream_waiters.fetch_add(1);
    desktop::detail::heavy_barrier();
    desktop::sched::wait_until(lk, ready, deadline);
    g_stream_waiters.fetch_sub(1);
}

}  // namespace

extern "C" {

FuriStreamBuffer* furi_stream_buffer_alloc(size_t size, size_t trigger_level) {
    furi_assert(size > 0);
    auto* stream = new FuriStreamBuffer;
    stream->size = size;
    stream->trigger_level = std::max<size_t>(1, std::min(trigger_level, size));
    stream->data = std::make_unique<unsigned char[]>(size);
    return stream;
}

void furi_stream_buffer_free(FuriStreamBuffer* stream_buffer) {
    furi_assert(stream_buffer);
    {
        std::lock_guard<std::mutex> guard(desktop::sched::lock());
        FuriStreamBuffer* expected = stream_buffer;
        desktop::detail::g_irq_stream.compare_exchange_strong(expected, nullptr);
    }
    desktop::sched::notify();
    delete stream_buffer;
}

size_t furi_stream_buffer_send(FuriStreamBuffer* stream_buffer, const void* data, size_t length,
                               uint32_t timeout) {
    furi_assert(stream_buffer);
    if(desktop::detail::on_interrupt_thread() &&
       desktop::detail::g_irq_stream.load(std::memory_order_relaxed) != stream_buffer) {
        desktop::detail::g_irq_stream.store(stream_buffer, std::memory_order_relaxed);
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t sent = put(stream_buffer, bytes, length);
    notify_level_waiters();
    // A sender that may wait (never the interrupt) waits for room for the rest.
    while(sent < length && timeout != 0) {
        bool timed_out = false;
        const uint64_t deadline = desktop::sched::deadline_after_ms(timeout);
        {
            std::unique_lock<std::mutex> lk(desktop::sched::lock());
            g_stream_waiters.fetch_add(1);
            desktop::detail::heavy_barrier();
            timed_out = !desktop::sched::wait_until(
                lk, [stream_buffer] { return desktop::detail::stream_space(stream_buffer) > 0; },
                deadline);
            g_stream_waiters.fetch_sub(1);
        }
        sent += put(stream_buffer, bytes + sent, length - sent);
        notify_level_waiters();
        if(timed_out) break;
    }
    return sent;
}

size_t furi_stream_buffer_receive(FuriStreamBuffer* stream_buffer, void* data, size_t length,
                                  uint32_t timeout) {
    furi_assert(stream_buffer);
    if(length == 0) return 0;
    if(timeout != 0 && held(stream_buffer) < stream_buffer->trigger_level) {
        const size_t want = std::min(stream_buffer->trigger_level, length);
        wait_level(timeout, [stream_buffer, want] { return held(stream_buffer) >= want; });
    }
    const size_t count = take(stream_buffer, static_cast<unsigned char*>(data), length);
    if(count > 0) notify_level_waiters();
    return count;
}

}  // extern "C"
