// Threads (name, context, result, ids, stacks) and thread flags (any-of, all-of, clearing,
// time-outs on the manual clock, the error bit).

#include <furi.h>

#include <alloca.h>

#include <atomic>
#include <cstring>

#include "tests/host_desktop/host_fixture.hpp"

namespace {

using ThreadTest = HostTest;
using FlagsTest = HostTest;

TEST_F(ThreadTest, Body_RunsOnceWithContextAndKeepsResult) {
    // Lives on the test's stack, and the thread writes to it through the context pointer, so the
    // join has to come before the fields are read or go out of scope.
    struct Record {
        int runs = 0;
        FuriThreadId seen = nullptr;
    } record;
    FuriThread* thread = furi_thread_alloc();
    furi_thread_set_name(thread, "Body");
    furi_thread_set_stack_size(thread, 4096);
    furi_thread_set_context(thread, &record);
    // A lambda without captures, as it has to convert to a plain function pointer; everything it
    // needs comes through context.
    furi_thread_set_callback(thread, [](void* context) -> int32_t {
        auto* r = static_cast<Record*>(context);
        ++r->runs;
        r->seen = furi_thread_get_current_id();
        return -7;
    });
    furi_thread_start(thread);
    const FuriThreadId id = furi_thread_get_id(thread);
    EXPECT_TRUE(furi_thread_join(thread));
    // Read after the join, when the body has returned. The negative value checks that the sign
    // survives.
    EXPECT_EQ(furi_thread_get_return_code(thread), -7);
    EXPECT_EQ(record.runs, 1);
    EXPECT_EQ(record.seen, id);
    EXPECT_NE(furi_thread_get_current_id(), id);
    furi_thread_free(thread);
}

TEST_F(ThreadTest, Stack_GrantedAtLeastRequestedInWholePages) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Not all sizes are whole pages: with 4096-byte pages, 100000 bytes need 25 pages, or 102400
    // bytes.
    for(size_t requested : {size_t{1024}, size_t{4096}, size_t{100000}, size_t{1 << 20}}) {
        SCOPED_TRACE(requested);
        { TestThread t("Sized", [] { return 0; }, requested); }
        // Looked up by name after the thread has ended. Each pass uses the name "Sized" again, so
        // the record has to follow the newest run: the figure for 1024 bytes would not do for the
        // 1 MiB pass.
        EXPECT_GE(desktop::thread_stack_granted("Sized"), requested);
        EXPECT_EQ(desktop::thread_stack_granted("Sized") % page, 0u);
    }
}

TEST_F(ThreadTest, StackPeak_CoversTheBytesTheBodyTouched) {
    for(size_t touched : {size_t{512}, size_t{6000}, size_t{40000}}) {
        SCOPED_TRACE(touched);
        {
            TestThread t(
                "Deep",
                [touched] {
                    // alloca takes the bytes from this thread's own stack, and volatile keeps the
                    // compiler from dropping the writes, so the whole area is really touched.
                    auto* area = static_cast<volatile unsigned char*>(alloca(touched));
                    for(size_t i = 0; i < touched; ++i) area[i] = static_cast<unsigned char>(i);
                    return static_cast<int32_t>(area[touched / 2]);
                },
                128 * 1024);
        }
        // Only a lower bound, because the thread uses some stack besides the area. The grant of at
        // least 128 KiB leaves room above the largest area of 40000 bytes, so the peak must stay
        // strictly below it.
        EXPECT_GE(desktop::thread_stack_peak("Deep"), touched);
        EXPECT_LT(desktop::thread_stack_peak("Deep"), desktop::thread_stack_granted("Deep"));
    }
}

TEST_F(ThreadTest, StackRecords_UnknownName_AreZero) {
    EXPECT_EQ(desktop::thread_stack_granted("NeverRan"), 0u);
    EXPECT_EQ(desktop::thread_stack_peak("NeverRan"), 0u);
}

// Each case runs on a furi thread: the thread sets its own flags, waits once without waiting
// time, then looks at what is left with a NoClear wait.
TEST_F(FlagsTest, Wait_ResultAndClearing) {
    struct Case {
        const char* name;
        uint32_t preset;
        uint32_t mask;
        uint32_t options;
        uint32_t result;
        uint32_t left;  // FuriFlagErrorTimeout: nothing left
    };
    // A successful wait returns the flags as they were before clearing, including bits outside the
    // mask, but clears only the masked ones: 2 | 8 with mask 3 returns 10 and leaves 8. An all-of
    // wait that times out clears nothing, so the single bit 1 is still there.
    const Case cases[] = {
        {"any of two, second set", 2, 1 | 2, FuriFlagWaitAny, 2, FuriFlagErrorTimeout},
        {"any of two, both set", 3, 1 | 2, FuriFlagWaitAny, 3, FuriFlagErrorTimeout},
        {"other bits stay", 2 | 8, 1 | 2, FuriFlagWaitAny, 2 | 8, 8},
        {"no clear keeps them", 2, 1 | 2, FuriFlagWaitAny | FuriFlagNoClear, 2, 2},
        {"all of two, one set", 1, 1 | 2, FuriFlagWaitAll, FuriFlagErrorTimeout, 1},
        {"all of two, both set", 3, 1 | 2, FuriFlagWaitAll, 3, FuriFlagErrorTimeout},
        {"none set", 0, 1 | 2, FuriFlagWaitAny, FuriFlagErrorTimeout, FuriFlagErrorTimeout},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t result = 0;
        uint32_t left = 0;
        {
            TestThread t("Flags", [&] {
                // A preset of 0 stands for no set call at all.
                if(c.preset) furi_thread_flags_set(furi_thread_get_current_id(), c.preset);
                result = furi_thread_flags_wait(c.mask, c.options, 0);
                // The mask covers each bit except the top one, which marks error results. NoClear
                // makes this a pure look at what is left.
                left = furi_thread_flags_wait(0x7FFFFFFF, FuriFlagWaitAny | FuriFlagNoClear, 0);
                return 0;
            });
        }
        // result and left are plain variables, read only after the inner scope has ended the
        // thread that writes them.
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(left, c.left);
    }
}

TEST_F(FlagsTest, Set_WakesWaitingThreadWithTheBits) {
    // 0 can stand for "still waiting" because a finished wait gives either flags or an error
    // value, and neither is 0 here.
    std::atomic<uint32_t> result{0};
    TestThread waiter("Waiter", [&] {
        result = furi_thread_flags_wait(1 | 2, FuriFlagWaitAny, FuriWaitForever);
        return 0;
    });
    desktop::wait_idle();
    EXPECT_EQ(result.load(), 0u);  // still waiting
    // The set call reports the flags including the new bit, here 2, even though the woken thread
    // then clears it.
    EXPECT_EQ(furi_thread_flags_set(waiter.id(), 2), 2u);
    waiter.join();
    EXPECT_EQ(result.load(), 2u);
}

TEST_F(FlagsTest, WaitAll_WaitsForTheLastBit) {
    std::atomic<uint32_t> result{0};
    TestThread waiter("Waiter", [&] {
        result = furi_thread_flags_wait(1 | 2, FuriFlagWaitAll, FuriWaitForever);
        return 0;
    });
    desktop::wait_idle();
    furi_thread_flags_set(waiter.id(), 1);
    // Gives Waiter the chance to return too early on one bit of two. The final result of 3 shows
    // that bit 1 was kept while it waited for bit 2.
    desktop::wait_idle();
    EXPECT_EQ(result.load(), 0u);
    furi_thread_flags_set(waiter.id(), 2);
    waiter.join();
    EXPECT_EQ(result.load(), 3u);
}

TEST_F(FlagsTest, TimedWait_RunsOutExactlyAtItsTime) {
    std::atomic<uint32_t> result{0};
    std::atomic<uint64_t> ended_at{0};
    TestThread waiter("Waiter", [&] {
        result = furi_thread_flags_wait(1, FuriFlagWaitAny, 100);
        ended_at = desktop::clock_now_us();
        return 0;
    });
    // Stopping 1 ms short shows that the wait doesn't end early; the last 1 ms shows that it isn't
    // late either.
    desktop::clock_run_for_ms(99);
    EXPECT_EQ(result.load(), 0u);
    desktop::clock_run_for_ms(1);
    waiter.join();
    EXPECT_EQ(result.load(), FuriFlagErrorTimeout);
    EXPECT_EQ(ended_at.load(), 100000u);
}

TEST_F(FlagsTest, Fault_NextWaitOfThatThreadReturnsTheResultAtOnce) {
    // Tied to a thread name, so it can be set up before that thread exists.
    desktop::fault_flags_wait_returns("Faulty", FuriFlagErrorResource);
    uint32_t first = 0;
    uint32_t second = 0;
    {
        TestThread other("Other", [&] {
            // Another thread's wait is untouched by the fault.
            return static_cast<int32_t>(furi_thread_flags_wait(1, FuriFlagWaitAny, 0));
        });
        // Joined before Faulty starts. The flags travel through the signed return code, and
        // casting back restores the error bit.
        EXPECT_EQ(static_cast<uint32_t>(other.join()), FuriFlagErrorTimeout);
        TestThread faulty("Faulty", [&] {
            // The flag is already set, so a normal wait would return 1. The faulted wait must not
            // use it up: nobody sets it again, and the second wait, which has no time limit,
            // depends on it.
            furi_thread_flags_set(furi_thread_get_current_id(), 1);
            first = furi_thread_flags_wait(1, FuriFlagWaitAny, FuriWaitForever);
            second = furi_thread_flags_wait(1, FuriFlagWaitAny, FuriWaitForever);
            return 0;
        });
    }
    EXPECT_EQ(first, FuriFlagErrorResource);
    EXPECT_NE(first & FuriFlagError, 0u);
    EXPECT_EQ(second, 1u);  // the flag set before is still there for the next wait
}

TEST_F(FlagsTest, Set_BadArguments_ReturnErrorResults) {
    // A null id must give an error result, not a crash.
    EXPECT_NE(furi_thread_flags_set(nullptr, 1) & FuriFlagError, 0u);
    TestThread waiter("Waiter", [] {
        return static_cast<int32_t>(furi_thread_flags_wait(1, FuriFlagWaitAny, FuriWaitForever));
    });
    // The refused value must not reach the thread's flags. Since a wait returns bits outside its
    // mask too, a stored error bit would show in Waiter's result, which has to be exactly 1.
    EXPECT_NE(furi_thread_flags_set(waiter.id(), FuriFlagError) & FuriFlagError, 0u);
    furi_thread_flags_set(waiter.id(), 1);
    EXPECT_EQ(waiter.join(), 1);
}

}  // namespace
