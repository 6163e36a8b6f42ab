// Value mutex: the value handed back with the lock, time-outs on the manual clock, counters and
// the init fault.

#include <furi.h>

#include <atomic>

#include "tests/host_desktop/host_fixture.hpp"

namespace {

using ValueMutexTest = HostTest;

TEST_F(ValueMutexTest, Acquire_ReturnsTheValueAndCounts) {
    int value = 5;
    ValueMutex mutex;
    ASSERT_TRUE(init_mutex(&mutex, &value, sizeof value));
    int* held = static_cast<int*>(acquire_mutex(&mutex, FuriWaitForever));
    // The lock hands out the address of the caller's own variable, not a copy, so value has to
    // outlive the mutex.
    EXPECT_EQ(held, &value);
    // Release takes the pointer that acquire returned, as proof of which value is given back.
    EXPECT_TRUE(release_mutex(&mutex, held));
    EXPECT_EQ(desktop::mutex_acquire_count(), 1u);
    EXPECT_EQ(desktop::mutex_release_count(), 1u);
    EXPECT_EQ(desktop::mutex_timeout_count(), 0u);
    EXPECT_TRUE(delete_mutex(&mutex));
}

TEST_F(ValueMutexTest, Acquire_WhileHeld_GivesUpExactlyAfterItsTime) {
    int value = 0;
    ValueMutex mutex;
    ASSERT_TRUE(init_mutex(&mutex, &value, sizeof value));
    // Held by the test thread throughout, so Drawer's acquire can only run out of time.
    void* held = acquire_mutex(&mutex, FuriWaitForever);
    std::atomic<int> state{0};  // 0 waiting, 1 got it, 2 gave up
    std::atomic<uint64_t> at{0};
    TestThread other("Drawer", [&] {
        void* got = acquire_mutex(&mutex, 25);
        // Stored before state, so whoever sees state leave 0 also finds the time filled in.
        at = desktop::clock_now_us();
        state = got != nullptr ? 1 : 2;
        if(got != nullptr) release_mutex(&mutex, got);
        return 0;
    });
    // Ends 1 ms before the limit: Drawer must still be waiting at 24 ms and have given up at 25.
    desktop::clock_run_for_ms(24);
    EXPECT_EQ(state.load(), 0);
    desktop::clock_run_for_ms(1);
    other.join();
    EXPECT_EQ(state.load(), 2);
    EXPECT_EQ(at.load(), 25000u);
    EXPECT_EQ(desktop::mutex_timeout_count(), 1u);
    // The one acquire counted is the test's own; a failed attempt raises only the time-out
    // counter.
    EXPECT_EQ(desktop::mutex_acquire_count(), 1u);
    release_mutex(&mutex, held);
    delete_mutex(&mutex);
}

TEST_F(ValueMutexTest, Acquire_ReleasedInTime_GetsTheLock) {
    int value = 0;
    ValueMutex mutex;
    ASSERT_TRUE(init_mutex(&mutex, &value, sizeof value));
    void* held = acquire_mutex(&mutex, FuriWaitForever);
    std::atomic<uint64_t> at{0};
    TestThread other("Drawer", [&] {
        void* got = acquire_mutex(&mutex, 25);
        at = desktop::clock_now_us();
        // The return code tells giving up (1) from getting the lock (0), which the join below
        // checks.
        if(got == nullptr) return 1;
        release_mutex(&mutex, got);
        return 0;
    });
    desktop::clock_run_for_ms(10);
    // Comes 10 ms into Drawer's 25. The clock isn't moved again, so this release has to be what
    // wakes Drawer, and the time it records is 10000 us.
    release_mutex(&mutex, held);
    EXPECT_EQ(other.join(), 0);
    EXPECT_EQ(at.load(), 10000u);
    EXPECT_EQ(desktop::mutex_acquire_count(), 2u);
    EXPECT_EQ(desktop::mutex_release_count(), 2u);
    EXPECT_EQ(desktop::mutex_timeout_count(), 0u);
    delete_mutex(&mutex);
}

TEST_F(ValueMutexTest, InitFault_FailsOnlyTheNextInit) {
    int value = 0;
    ValueMutex mutex;
    desktop::fault_init_mutex_fails_next();
    EXPECT_FALSE(init_mutex(&mutex, &value, sizeof value));
    // The fault is used up by one failure, so the same mutex object can be initialised on the
    // second try. Only this successful init is paired with a delete.
    ASSERT_TRUE(init_mutex(&mutex, &value, sizeof value));
    delete_mutex(&mutex);
}

}  // namespace
