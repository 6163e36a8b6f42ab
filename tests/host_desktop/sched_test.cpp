// The host clock and idleness: the manual clock moves only when told, wait_idle returns once
// every host thread is blocked, clock_run_for_ms ends every timed wait at its exact time.

#include <furi.h>

#include <atomic>
#include <vector>

#include "host_desktop/internal.hpp"
#include "tests/host_desktop/host_fixture.hpp"

namespace {

using ClockTest = HostTest;
using IdleTest = HostTest;

TEST_F(ClockTest, Manual_StartsAtZeroAndMovesOnlyWhenAdvanced) {
    EXPECT_EQ(desktop::clock_mode(), desktop::ClockMode::Manual);
    EXPECT_EQ(desktop::clock_now_us(), 0u);
    // Waiting for idleness must not move the manual clock by itself.
    desktop::wait_idle();
    EXPECT_EQ(desktop::clock_now_us(), 0u);
    desktop::clock_advance_us(7);
    desktop::clock_advance_ms(3);
    // 7 us plus 3 ms is 3007 us; the 10 ms run below brings it to 13007.
    EXPECT_EQ(desktop::clock_now_us(), 3007u);
    desktop::clock_run_for_ms(10);  // nothing waits: straight to the end
    EXPECT_EQ(desktop::clock_now_us(), 13007u);
}

TEST_F(ClockTest, Reset_GoesBackToTheRealClock) {
    desktop::reset();
    EXPECT_EQ(desktop::clock_mode(), desktop::ClockMode::Real);
    // Real time can't be compared with a fixed value, so the check is only that a later reading is
    // not smaller.
    const uint64_t before = desktop::clock_now_us();
    EXPECT_GE(desktop::clock_now_us(), before);
}

TEST_F(ClockTest, RunFor_EndsEveryTimedWaitAtItsExactTime) {
    // Has no lock of its own: the test reads it after clock_run_for_ms has returned, when Ticker
    // is blocked in its next wait.
    std::vector<uint64_t> woke;
    std::atomic<bool> stop{false};
    TestThread ticker("Ticker", [&] {
        while(!stop) {
            // Nobody sets flag 1 before the stop, so each wait runs its full 30 ms and the loop
            // acts as a periodic timer.
            furi_thread_flags_wait(1, FuriFlagWaitAny, 30);
            woke.push_back(desktop::clock_now_us());
        }
        return 0;
    });
    desktop::clock_run_for_ms(100);
    // The wait begun at 90 ms is due at 120 and stays open when the run ends at 100. The next run
    // of 50 ms picks it up, and also ends the wait due at exactly 150.
    EXPECT_EQ(woke, (std::vector<uint64_t>{30000, 60000, 90000}));
    EXPECT_EQ(desktop::clock_now_us(), 100000u);
    desktop::clock_run_for_ms(50);
    EXPECT_EQ(woke, (std::vector<uint64_t>{30000, 60000, 90000, 120000, 150000}));
    // Set before the flag, since Ticker looks at stop right after waking. In the other order it
    // could start another 30 ms wait that nothing ends, with the clock standing still during the
    // join.
    stop = true;
    furi_thread_flags_set(ticker.id(), 1);
    ticker.join();
}

TEST_F(ClockTest, RunFor_TwoThreadsWithDifferentPeriods_InterleaveExactly) {
    std::vector<std::pair<char, uint64_t>> events;
    // Two threads append to events, and the stop can wake both at once.
    std::mutex events_lock;
    std::atomic<bool> stop{false};
    auto periodic = [&](char name, uint32_t period) {
        // Takes name and period by value because they are parameters of periodic and are gone by
        // the time the thread runs the returned lambda. The shared objects are captured by
        // reference.
        return [&, name, period] {
            while(!stop) {
                furi_thread_flags_wait(1, FuriFlagWaitAny, period);
                std::lock_guard<std::mutex> guard(events_lock);
                events.emplace_back(name, desktop::clock_now_us());
            }
            return 0;
        };
    };
    TestThread a("A", periodic('a', 40));
    TestThread b("B", periodic('b', 25));
    desktop::clock_run_for_ms(100);
    stop = true;
    furi_thread_flags_set(a.id(), 1);
    furi_thread_flags_set(b.id(), 1);
    a.join();
    b.join();
    // The stop wakes both once more at 100 ms; what came before is fixed by the periods.
    std::vector<std::pair<char, uint64_t>> before_stop;
    for(const auto& e : events) {
        // The strict comparison also drops the end of b's fourth period, which falls on 100 ms (4
        // * 25) together with the stop.
        if(e.second < 100000) before_stop.push_back(e);
    }
    // The multiples of 25 and 40 below 100, merged by time.
    const std::vector<std::pair<char, uint64_t>> expected = {
        {'b', 25000}, {'a', 40000}, {'b', 50000}, {'b', 75000}, {'a', 80000}};
    EXPECT_EQ(before_stop, expected);
}

TEST_F(IdleTest, NoHostThread_ReturnsAtOnce) {
    desktop::wait_idle();
    EXPECT_EQ(desktop::sched::registered_threads(), std::vector<std::string>{});
}

TEST_F(IdleTest, WaitsUntilRunningWorkHasBlocked) {
    std::atomic<uint64_t> sum{0};
    FuriMessageQueue* queue = furi_message_queue_alloc(4, sizeof(uint32_t));
    TestThread worker("Worker", [&] {
        uint64_t s = 0;
        // Keeps Worker busy without blocking, so a wait_idle that returned too early would still
        // find sum at 0.
        for(uint32_t i = 0; i < 3000000; ++i) s += i % 7;
        sum = s;
        uint32_t message;
        furi_message_queue_get(queue, &message, FuriWaitForever);
        return static_cast<int32_t>(message);
    });
    desktop::wait_idle();
    EXPECT_NE(sum.load(), 0u);  // the work ran to the blocking wait
    // A blocked thread is still registered; its name goes away only when the thread has ended, as
    // the check after the join shows.
    EXPECT_EQ(desktop::sched::registered_threads(), std::vector<std::string>{"Worker"});
    const uint32_t message = 9;
    // Ends Worker's endless wait and comes back as its return code. The queue is freed only after
    // the join because Worker uses it until then.
    furi_message_queue_put(queue, &message, 0);
    EXPECT_EQ(worker.join(), 9);
    EXPECT_EQ(desktop::sched::registered_threads(), std::vector<std::string>{});
    furi_message_queue_free(queue);
}

TEST_F(IdleTest, SpawnedThread_CountsUntilItReturns) {
    // A plain bool, guarded by the scheduler's lock: the helper hands that lock to wait_until, and
    // the test holds it while changing go.
    bool go = false;
    int seen = 0;
    std::thread spawned = desktop::sched::spawn("helper", [&] {
        std::unique_lock<std::mutex> lk(desktop::sched::lock());
        desktop::sched::wait_until(lk, [&] { return go; }, desktop::sched::kForever);
        seen = 1;
    });
    desktop::wait_idle();
    EXPECT_EQ(desktop::sched::registered_threads(), std::vector<std::string>{"helper"});
    {
        std::lock_guard<std::mutex> guard(desktop::sched::lock());
        go = true;
    }
    // Tells the waiters to look at their conditions again. The helper waits with kForever, so it
    // has no time-out to fall back on.
    desktop::sched::notify();
    spawned.join();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(desktop::sched::registered_threads(), std::vector<std::string>{});
}

TEST_F(IdleTest, ChainOfWakeUps_IsFollowedToTheEnd) {
    // Thread i waits for its flag and then wakes thread i + 1: one wait_idle sees the chain end.
    constexpr int kThreads = 5;
    std::vector<std::unique_ptr<TestThread>> chain;
    std::vector<FuriThreadId> ids(kThreads);
    std::atomic<int> done{0};
    // Built from the last link to the first, because each thread needs the id of its successor at
    // creation: link 4 gets null, then link 3 gets ids[4]. next is captured by value since it
    // differs in each turn.
    for(int i = kThreads - 1; i >= 0; --i) {
        const FuriThreadId next = i + 1 < kThreads ? ids[i + 1] : nullptr;
        chain.push_back(std::make_unique<TestThread>("Link", [&done, next] {
            furi_thread_flags_wait(1, FuriFlagWaitAny, FuriWaitForever);
            if(next != nullptr) furi_thread_flags_set(next, 1);
            ++done;
            return 0;
        }));
        ids[i] = chain.back()->id();
    }
    desktop::wait_idle();
    EXPECT_EQ(done.load(), 0);
    // Only the first link is woken from here. The clock isn't advanced, so one wait_idle has to
    // outlast all five hand-overs.
    furi_thread_flags_set(ids[0], 1);
    desktop::wait_idle();
    EXPECT_EQ(done.load(), kThreads);
}

}  // namespace
