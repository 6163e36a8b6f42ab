// Threads and thread flags.

#include <furi.h>

#include <atomic>

#include "tests/host_desktop/host_fixture.hpp"

namespace {

using FlagsTest = HostTest;

TEST_F(FlagsTest, AnyOf_ReturnsSetBitsAndClearsThem) {
    std::atomic<uint32_t> first{0};
    std::atomic<uint32_t> second{0};
    TestThread waiter("Waiter", [&] {
        first = furi_thread_flags_wait(3, FuriFlagWaitAny, FuriWaitForever);
        second = furi_thread_flags_wait(3, FuriFlagWaitAny, 0);
        return 0;
    });
    desktop::wait_idle();
    furi_thread_flags_set(waiter.id(), 2);
    waiter.join();
    EXPECT_EQ(first.load(), 2u);
    EXPECT_EQ(second.load(), FuriFlagErrorTimeout);  // cleared on return
}

}  // namespace
