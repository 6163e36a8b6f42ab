// Records by name, with their counts, and the crash routine behind the assertion forms.

#include <furi.h>

#include "tests/host_desktop/host_fixture.hpp"

namespace {

using RecordTest = HostTest;
using CrashTest = HostTest;

TEST_F(RecordTest, OpenAndClose_AreCountedPerName) {
    // Both opens must give the same pointer yet count as two, since the counter follows calls and
    // not distinct services.
    void* first = furi_record_open(RECORD_NOTIFICATION);
    void* second = furi_record_open(RECORD_NOTIFICATION);
    EXPECT_EQ(first, second);  // one shared service
    furi_record_open(RECORD_GUI);
    EXPECT_EQ(desktop::record_open_count("notification"), 2);
    EXPECT_EQ(desktop::record_open_count("gui"), 1);
    EXPECT_EQ(desktop::record_close_count("gui"), 0);
    furi_record_close(RECORD_NOTIFICATION);
    furi_record_close(RECORD_NOTIFICATION);
    furi_record_close(RECORD_GUI);
    EXPECT_EQ(desktop::record_close_count("notification"), 2);
    EXPECT_EQ(desktop::record_close_count("gui"), 1);
}

TEST_F(RecordTest, Reset_ClearsTheCounts) {
    furi_record_open(RECORD_GUI);
    furi_record_close(RECORD_GUI);
    desktop::reset();
    // reset() also puts the clock back to real mode, so manual mode is chosen again for the rest
    // of the test.
    desktop::clock_set_mode(desktop::ClockMode::Manual);
    EXPECT_EQ(desktop::record_open_count("gui"), 0);
    EXPECT_EQ(desktop::record_close_count("gui"), 0);
}

TEST_F(RecordTest, UnknownName_CrashesNamingIt) {
    // EXPECT_DEATH runs its statement in a child process, so the crash leaves the test itself
    // running. The text is a regular expression searched for in the child's stderr.
    EXPECT_DEATH(furi_record_open("storage"), "furi_record_open: unknown record \"storage\"");
}

TEST_F(RecordTest, CloseMoreOftenThanOpened_CrashesNamingIt) {
    EXPECT_DEATH(furi_record_close(RECORD_GUI),
                 "furi_record_close: record \"gui\" closed more often than opened");
    // One open permits one close, so the second close is the one that must crash. The open happens
    // in the child and leaves the parent's counts alone.
    EXPECT_DEATH(
        {
            furi_record_open(RECORD_NOTIFICATION);
            furi_record_close(RECORD_NOTIFICATION);
            furi_record_close(RECORD_NOTIFICATION);
        },
        "record \"notification\" closed more often than opened");
}

void fail_assert() { furi_assert(1 + 1 == 3); }
void fail_check() { furi_check(false); }
void pass_both() {
    furi_assert(true);
    furi_check(true);
}

TEST_F(CrashTest, AssertionForms_PrintTheirMessageAndAbort) {
    // The ^ ties the message to the start of the child's stderr, so nothing may be printed ahead
    // of it.
    EXPECT_DEATH(fail_assert(), "^furi_assert failed\r\n");
    EXPECT_DEATH(fail_check(), "^furi_check failed\r\n");
    EXPECT_DEATH(furi_crash("worker lost\r\n"), "^worker lost\r\n");
    // Runs in the test process itself: a form that aborted on a true condition would end the whole
    // run.
    pass_both();
}

TEST_F(CrashTest, CrashOnAnotherThread_EndsTheProcessToo) {
    EXPECT_DEATH(
        {
            TestThread t("Crasher", [] {
                // The abort comes from a second thread. If it ended that thread alone, the block
                // would finish normally and the death test would fail.
                fail_check();
                return 0;
            });
        },
        "furi_check failed");
}

}  // namespace
