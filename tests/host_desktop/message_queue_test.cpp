// Message queue: copied messages in order, put waiting while full, get time-outs on the manual
// clock.

#include <furi.h>

#include <atomic>
#include <cstring>

#include "tests/host_desktop/host_fixture.hpp"

namespace {

using MessageQueueTest = HostTest;

// Exercises a fixed-capacity message queue: order and copying, calls that may not wait, and calls
// that block until space, a message or their time limit arrives. The blocking cases run the queue
// call on a TestThread while the test thread moves the manual clock, since a blocked caller could
// not move it itself. Results come back through atomics or are read after the join.
struct Message {
    uint8_t kind;
    uint32_t value;
};

TEST_F(MessageQueueTest, Messages_ComeOutInOrderAsCopies) {
    FuriMessageQueue* queue = furi_message_queue_alloc(3, sizeof(Message));
    for(uint32_t i = 1; i <= 3; ++i) {
        Message m{1, i * 10};
        EXPECT_EQ(furi_message_queue_put(queue, &m, 0), FuriStatusOk);
        m.value = 0;  // the queue holds its own copy
    }
    EXPECT_EQ(furi_message_queue_get_count(queue), 3u);
    for(uint32_t i = 1; i <= 3; ++i) {
        Message m{};
        EXPECT_EQ(furi_message_queue_get(queue, &m, 0), FuriStatusOk);
        EXPECT_EQ(m.value, i * 10);
    }
    EXPECT_EQ(furi_message_queue_get_count(queue), 0u);
    furi_message_queue_free(queue);
}

TEST_F(MessageQueueTest, ZeroWait_FullOrEmpty_IsResourceErrorAndLeavesDestination) {
    FuriMessageQueue* queue = furi_message_queue_alloc(1, sizeof(Message));
    Message m{1, 5};
    EXPECT_EQ(furi_message_queue_put(queue, &m, 0), FuriStatusOk);
    // A call that may not wait reports a resource error. A wait that runs out reports a timeout
    // instead, as the timed tests below show.
    EXPECT_EQ(furi_message_queue_put(queue, &m, 0), FuriStatusErrorResource);
    EXPECT_EQ(furi_message_queue_get(queue, &m, 0), FuriStatusOk);
    Message poisoned;
    // Fills the whole object, padding included, so that a failed get that wrote even one byte
    // would be noticed.
    std::memset(&poisoned, 0xA5, sizeof poisoned);
    EXPECT_EQ(furi_message_queue_get(queue, &poisoned, 0), FuriStatusErrorResource);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&poisoned);
    for(size_t i = 0; i < sizeof poisoned; ++i) EXPECT_EQ(bytes[i], 0xA5);
    furi_message_queue_free(queue);
}

TEST_F(MessageQueueTest, Put_WhenFull_WaitsUntilAGet) {
    FuriMessageQueue* queue = furi_message_queue_alloc(2, sizeof(Message));
    // Counts the puts that have returned, so it stays at 2 while the third is blocked.
    std::atomic<int> put{0};
    TestThread producer("Producer", [&] {
        for(uint32_t i = 0; i < 3; ++i) {
            Message m{1, i};
            furi_check(furi_message_queue_put(queue, &m, FuriWaitForever) == FuriStatusOk);
            ++put;
        }
        return 0;
    });
    desktop::clock_run_for_ms(1000);  // however long: the third put waits
    EXPECT_EQ(put.load(), 2);
    Message m{};
    EXPECT_EQ(furi_message_queue_get(queue, &m, 0), FuriStatusOk);
    EXPECT_EQ(m.value, 0u);
    // The get above freed one slot, which lets the third put finish and the thread end. Messages 1
    // and 2 are then left in the queue.
    producer.join();
    EXPECT_EQ(put.load(), 3);
    EXPECT_EQ(furi_message_queue_get_count(queue), 2u);
    furi_message_queue_free(queue);
}

TEST_F(MessageQueueTest, TimedPut_WhenFull_RunsOutAtItsTime) {
    FuriMessageQueue* queue = furi_message_queue_alloc(1, sizeof(Message));
    Message m{1, 1};
    furi_message_queue_put(queue, &m, 0);
    // The value 1 marks a call that has not returned; it differs from the status the test expects
    // at the end.
    std::atomic<int> status{1};
    TestThread producer("Producer", [&] {
        status = furi_message_queue_put(queue, &m, 30);
        return 0;
    });
    // Stops one millisecond short of the 30 ms limit to show that the put does not give up early;
    // the next step reaches the limit exactly.
    desktop::clock_run_for_ms(29);
    EXPECT_EQ(status.load(), 1);
    desktop::clock_run_for_ms(1);
    producer.join();
    EXPECT_EQ(status.load(), FuriStatusErrorTimeout);
    furi_message_queue_free(queue);
}

TEST_F(MessageQueueTest, Get_WaitsAtMostItsTime_ThenTimeoutAndDestinationUntouched) {
    FuriMessageQueue* queue = furi_message_queue_alloc(8, sizeof(Message));
    std::atomic<int> status{1};
    std::atomic<uint64_t> at{0};
    Message out;
    std::memset(&out, 0xA5, sizeof out);
    TestThread consumer("Consumer", [&] {
        status = furi_message_queue_get(queue, &out, 100);
        at = desktop::clock_now_us();
        return 0;
    });
    desktop::clock_run_for_ms(99);
    EXPECT_EQ(status.load(), 1);
    desktop::clock_run_for_ms(1);
    // The join comes before out is read, so the consumer can no longer be writing to it.
    consumer.join();
    EXPECT_EQ(status.load(), FuriStatusErrorTimeout);
    // The clock starts at 0 and only the test moves it, so a 100 ms wait ends at exactly 100000
    // us.
    EXPECT_EQ(at.load(), 100000u);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&out);
    for(size_t i = 0; i < sizeof out; ++i) EXPECT_EQ(bytes[i], 0xA5);
    furi_message_queue_free(queue);
}

TEST_F(MessageQueueTest, Get_MessageBeforeTime_EndsTheWaitAtOnce) {
    FuriMessageQueue* queue = furi_message_queue_alloc(8, sizeof(Message));
    std::atomic<int> status{1};
    std::atomic<uint64_t> at{0};
    Message out{};
    TestThread consumer("Consumer", [&] {
        status = furi_message_queue_get(queue, &out, 100);
        at = desktop::clock_now_us();
        return 0;
    });
    desktop::clock_run_for_ms(40);
    const Message m{1, 77};
    furi_message_queue_put(queue, &m, 0);
    consumer.join();
    EXPECT_EQ(status.load(), FuriStatusOk);
    EXPECT_EQ(out.value, 77u);
    // Woken by the put at 40 ms, not by the 100 ms limit.
    EXPECT_EQ(at.load(), 40000u);
    furi_message_queue_free(queue);
}

}  // namespace
