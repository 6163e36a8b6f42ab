// Message queue: fixed-size messages copied in and out, under the host lock, with waits on the
// host clock.

#include <cstring>
#include <vector>

#include <furi.h>

#include "host_desktop/internal.hpp"

// A ring buffer shared between threads: put writes behind the newest message, get takes the
// oldest, so order is first in, first out. Both sleep in the scheduler until there is room or a
// message, then copy, update the count and wake waits that the change satisfied. Fields after
// allocation are touched only under the scheduler's lock, which also lets wait_idle evaluate the
// same conditions.
struct FuriMessageQueue {
    uint32_t capacity = 0;
    uint32_t msg_size = 0;
    std::vector<unsigned char> slots;  // capacity * msg_size bytes, a ring
    uint32_t head = 0;                 // oldest message
    uint32_t count = 0;
};

extern "C" {

// Both sizes must be non-zero; capacity is the divisor when ring positions wrap.
FuriMessageQueue* furi_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    furi_assert(msg_count > 0 && msg_size > 0);
    auto* queue = new FuriMessageQueue;
    queue->capacity = msg_count;
    queue->msg_size = msg_size;
    queue->slots.resize(size_t{msg_count} * msg_size);
    return queue;
}

// No thread may still be inside put or get, since their wait conditions read the queue through
// this pointer.
void furi_message_queue_free(FuriMessageQueue* instance) {
    furi_assert(instance);
    delete instance;
}

FuriStatus furi_message_queue_put(FuriMessageQueue* instance, const void* msg_ptr,
                                  uint32_t timeout) {
    furi_assert(instance);
    furi_assert(msg_ptr);
    // Taken before the lock, so time spent getting the lock uses up the timeout. A zero timeout
    // gives a deadline already reached: the condition is checked once, without sleeping.
    const uint64_t deadline = desktop::sched::deadline_after_ms(timeout);
    {
        std::unique_lock<std::mutex> lk(desktop::sched::lock());
        const bool room = desktop::sched::wait_until(
            lk, [instance] { return instance->count < instance->capacity; }, deadline);
        if(!room) return timeout == 0 ? FuriStatusErrorResource : FuriStatusErrorTimeout;
        // First free slot, wrapping: capacity 4, head 3, count 2 gives slot 1.
        const uint32_t slot = (instance->head + instance->count) % instance->capacity;
        std::memcpy(instance->slots.data() + size_t{slot} * instance->msg_size, msg_ptr,
                    instance->msg_size);
        ++instance->count;
        // Must follow the count change, under the lock: it wakes only waits whose condition now
        // holds, such as a get on a queue that was empty.
        desktop::sched::notify_locked();
    }
    return FuriStatusOk;
}

FuriStatus furi_message_queue_get(FuriMessageQueue* instance, void* msg_ptr, uint32_t timeout) {
    furi_assert(instance);
    furi_assert(msg_ptr);
    const uint64_t deadline = desktop::sched::deadline_after_ms(timeout);
    {
        std::unique_lock<std::mutex> lk(desktop::sched::lock());
        const bool some = desktop::sched::wait_until(
            lk, [instance] { return instance->count > 0; }, deadline);
        if(!some) return timeout == 0 ? FuriStatusErrorResource : FuriStatusErrorTimeout;
        std::memcpy(msg_ptr, instance->slots.data() + size_t{instance->head} * instance->msg_size,
                    instance->msg_size);
        instance->head = (instance->head + 1) % instance->capacity;
        --instance->count;
        desktop::sched::notify_locked();
    }
    return FuriStatusOk;
}

uint32_t furi_message_queue_get_count(FuriMessageQueue* instance) {
    furi_assert(instance);
    std::lock_guard<std::mutex> guard(desktop::sched::lock());
    return instance->count;
}

}  // extern "C"
