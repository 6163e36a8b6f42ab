// The log: every line kept, lines at or below the shown level written with the host time, the
// level letter and the tag.

#include <furi.h>

#include <cstdio>
#include <string>

#include "tests/host_desktop/host_fixture.hpp"

namespace {

// Checks the two places a log line can go: the list kept in memory and the text written to a file.
// The fixture points the log at a temporary file, the tests log through the FURI_LOG macros, and
// written() reads the whole file back. The shown level filters only the file, while keeping is a
// separate switch that affects only the list.
class LogTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        file_ = std::tmpfile();
        ASSERT_NE(file_, nullptr);
        desktop::log_set_file(file_);
    }
    // The log is detached before the file is closed, so nothing can be written to a closed file
    // during the base's reset.
    void TearDown() override {
        desktop::log_set_file(nullptr);
        std::fclose(file_);
        HostTest::TearDown();
    }
    // Flushes, then reads from the start, so each call returns everything written to the current
    // file so far.
    std::string written() {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char buffer[256];
        size_t n;
        while((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
        return text;
    }
    FILE* file_ = nullptr;
};

TEST_F(LogTest, DefaultLevel_WritesInfoAndAboveAndKeepsEveryLine) {
    desktop::clock_advance_ms(1234);
    FURI_LOG_E("GPS", "cannot create mutex\r\n");
    FURI_LOG_D("GPS", "FuriMessageQueue: event timeout");
    FURI_LOG_I("GPS", "%d satellites", 8);
    // The debug line is absent at the default level. The message ending in \r\n and the one with
    // no line end both come out with a single \n.
    EXPECT_EQ(written(), "1234 [E][GPS] cannot create mutex\n"
                         "1234 [I][GPS] 8 satellites\n");
    const auto lines = desktop::log_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, FuriLogLevelError);
    EXPECT_EQ(lines[0].tag, "GPS");
    EXPECT_EQ(lines[0].text, "cannot create mutex\r\n");  // kept as formatted
    EXPECT_EQ(lines[1].level, FuriLogLevelDebug);
    EXPECT_EQ(lines[1].text, "FuriMessageQueue: event timeout");
    EXPECT_EQ(lines[2].text, "8 satellites");
}

TEST_F(LogTest, ShownLevel_IsASetting) {
    struct Case {
        FuriLogLevel shown;
        std::string expected;
    };
    const Case cases[] = {
        {FuriLogLevelDebug, "0 [E][T] e\n0 [W][T] w\n0 [I][T] i\n0 [D][T] d\n"},
        {FuriLogLevelWarn, "0 [E][T] e\n0 [W][T] w\n"},
        {FuriLogLevelError, "0 [E][T] e\n"},
        {FuriLogLevelNone, ""},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // A new file per case keeps the texts apart. No line is logged between closing the old
        // file and handing over the new one.
        std::fclose(file_);
        file_ = std::tmpfile();
        desktop::log_set_file(file_);
        desktop::log_set_level(c.shown);
        FURI_LOG_E("T", "e");
        FURI_LOG_W("T", "w");
        FURI_LOG_I("T", "i");
        FURI_LOG_D("T", "d");
        EXPECT_EQ(written(), c.expected);
    }
    EXPECT_EQ(desktop::log_lines().size(), 16u);  // four lines per case, shown or not
}

// With keeping off, the level still decides what is written. Turning it on again keeps new lines
// only; the two logged meanwhile stay lost.
TEST_F(LogTest, KeepingOff_WritesLinesButKeepsNone) {
    desktop::log_set_keep(false);
    FURI_LOG_E("GPS", "cannot create mutex\r\n");
    FURI_LOG_D("GPS", "FuriMessageQueue: event timeout");
    EXPECT_EQ(written(), "0 [E][GPS] cannot create mutex\n");
    EXPECT_TRUE(desktop::log_lines().empty());
    desktop::log_set_keep(true);
    FURI_LOG_D("GPS", "kept again");
    ASSERT_EQ(desktop::log_lines().size(), 1u);
    EXPECT_EQ(desktop::log_lines()[0].text, "kept again");
}

TEST_F(LogTest, Reset_ClearsLinesAndLevel) {
    desktop::log_set_level(FuriLogLevelDebug);
    desktop::log_set_keep(false);
    FURI_LOG_D("GPS", "x");
    desktop::log_set_file(nullptr);
    desktop::reset();
    // The same file is attached again, so it still holds the line written at debug level before
    // the reset. The second debug line is missing from it because the reset restored the default
    // level.
    desktop::log_set_file(file_);
    EXPECT_TRUE(desktop::log_lines().empty());
    FURI_LOG_D("GPS", "hidden again");
    EXPECT_EQ(written(), "0 [D][GPS] x\n");
    EXPECT_EQ(desktop::log_lines().size(), 1u);  // keeping is on again
}

}  // namespace
