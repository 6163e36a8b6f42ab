// The notification service: the two LED blinks, counting, the listener, pacing on the manual
// clock, and holding the service so a request blocks until released.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <furi.h>
#include <notification/notification.h>
#include <notification/notification_messages.h>

#include "tests/host_desktop/host_fixture.hpp"

namespace {

// Plays blink sequences through the notification service and checks the LED, the counters, the
// listener and how long the caller is kept. In paced mode a blink blocks until the manual clock
// has passed its delay, so those tests play it on a TestThread while the test thread moves the
// clock. Unpaced blinks return at once and are called directly. Tests that reset the host open the
// record again, because TearDown closes it.
class NotificationTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        app_ = static_cast<NotificationApp*>(furi_record_open(RECORD_NOTIFICATION));
    }
    void TearDown() override {
        furi_record_close(RECORD_NOTIFICATION);
        HostTest::TearDown();
    }
    NotificationApp* app_ = nullptr;
};

struct Led {
    uint8_t red, green, blue;
};

// Takes one snapshot of the LED and compares its channels, so all three values belong to the same
// moment.
void expect_led(const Led& expected) {
    const desktop::Led led = desktop::led_now();
    EXPECT_EQ(led.red, expected.red);
    EXPECT_EQ(led.green, expected.green);
    EXPECT_EQ(led.blue, expected.blue);
}

// The two sequences as the firmware defines them: the colour on, 10 ms, the colour off.
TEST_F(NotificationTest, Sequences_ColourTenMillisecondsOff) {
    struct Message {
        NotificationMessageType type;
        uint32_t value;
    };
    struct Case {
        const char* name;
        const NotificationSequence* sequence;
        std::vector<Message> messages;
    };
    const Case cases[] = {
        {"green",
         &sequence_blink_green_10,
         {{NotificationMessageTypeLedGreen, 255},
          {NotificationMessageTypeDelay, 10},
          {NotificationMessageTypeLedGreen, 0}}},
        {"magenta",
         &sequence_blink_magenta_10,
         {{NotificationMessageTypeLedRed, 255},
          {NotificationMessageTypeLedBlue, 255},
          {NotificationMessageTypeDelay, 10},
          {NotificationMessageTypeLedRed, 0},
          {NotificationMessageTypeLedBlue, 0}}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t i = 0;
        // A sequence is an array of message pointers ended by a null pointer, which is what stops
        // this walk.
        for(const NotificationMessage* const* m = *c.sequence; *m != nullptr; ++m, ++i) {
            // Ends the test before a sequence that is too long could index past the expected
            // messages. One that is too short is caught by the count after the loop.
            ASSERT_LT(i, c.messages.size());
            EXPECT_EQ((*m)->type, c.messages[i].type) << "message " << i;
            EXPECT_EQ((*m)->value, c.messages[i].value) << "message " << i;
        }
        EXPECT_EQ(i, c.messages.size());
    }
}

// Paced: the blink's delay is waited on the host clock, so the call takes exactly 10 ms with the
// LED lit meanwhile.
TEST_F(NotificationTest, PacedBlink_TakesExactlyTenMilliseconds) {
    struct Case {
        const char* name;
        const NotificationSequence* sequence;
        Led lit;
    };
    const Case cases[] = {
        {"green", &sequence_blink_green_10, {0, 255, 0}},
        {"magenta", &sequence_blink_magenta_10, {255, 0, 255}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read again for each case because the clock is not reset between them: the magenta blink
        // starts at 10 ms and ends at 20 ms.
        const uint64_t start = desktop::clock_now_us();
        std::atomic<uint64_t> returned_at{0};
        // The call needs its own thread: it waits for the clock, and the test thread is the one
        // that moves it.
        TestThread blinker("Blinker", [&] {
            notification_message_block(app_, c.sequence);
            returned_at = desktop::clock_now_us();
            return 0;
        });
        // Lets the blinker run up to its delay, where the colour is already on and no host time
        // has passed.
        desktop::wait_idle();
        expect_led(c.lit);
        // Nine milliseconds and then one more pin the end of the delay to exactly 10 ms, neither
        // earlier nor later.
        desktop::clock_run_for_ms(9);
        EXPECT_EQ(returned_at, 0u) << "still lit at 9 ms";
        expect_led(c.lit);
        desktop::clock_run_for_ms(1);
        blinker.join();
        EXPECT_EQ(returned_at - start, 10000u);
        expect_led({0, 0, 0});
    }
}

// Unpaced (the desktop program at full speed): the sequence plays at once, on the caller.
TEST_F(NotificationTest, UnpacedBlink_ReturnsAtOnceLedOff) {
    // Without this the direct call below would wait for a clock that nobody else moves.
    desktop::notification_set_paced(false);
    notification_message_block(app_, &sequence_blink_magenta_10);
    EXPECT_EQ(desktop::clock_now_us(), 0u);
    expect_led({0, 0, 0});
    EXPECT_EQ(desktop::led_sequence_count(&sequence_blink_magenta_10), 1u);
}

TEST_F(NotificationTest, Counts_PerSequenceAndTotal) {
    desktop::notification_set_paced(false);
    struct Case {
        int green, magenta;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {0, 3}, {5, 2}};
    for(const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.green) + " green, " + std::to_string(c.magenta) + " magenta");
        // Clears the counts so that each case starts at zero. The reset also restores pacing, so
        // the clock mode and the unpaced setting are made again after it.
        desktop::reset();
        desktop::clock_set_mode(desktop::ClockMode::Manual);
        desktop::notification_set_paced(false);
        NotificationApp* app = static_cast<NotificationApp*>(furi_record_open(RECORD_NOTIFICATION));
        for(int i = 0; i < c.green; ++i) notification_message_block(app, &sequence_blink_green_10);
        for(int i = 0; i < c.magenta; ++i) {
            notification_message_block(app, &sequence_blink_magenta_10);
        }
        furi_record_close(RECORD_NOTIFICATION);
        EXPECT_EQ(desktop::led_sequence_count(&sequence_blink_green_10), uint64_t(c.green));
        EXPECT_EQ(desktop::led_sequence_count(&sequence_blink_magenta_10), uint64_t(c.magenta));
        // The total covers both sequences: 5 green and 2 magenta give 7.
        EXPECT_EQ(desktop::led_sequence_total(), uint64_t(c.green + c.magenta));
    }
    // Each open in the loop had its own close. TearDown closes the record once more, so it is
    // opened again here to keep the counts balanced.
    app_ = static_cast<NotificationApp*>(furi_record_open(RECORD_NOTIFICATION));
}

// The listener runs on the caller's thread, after counting and before the LED changes.
TEST_F(NotificationTest, Listener_OnTheCallerBeforePlaying) {
    desktop::notification_set_paced(false);
    struct Heard {
        std::vector<const NotificationSequence*> sequences;
        std::vector<uint64_t> counts;
        std::vector<uint8_t> green;
        bool on_caller = true;
        std::thread::id caller = std::this_thread::get_id();
    } heard;
    desktop::notification_set_listener([&heard](const NotificationSequence* sequence) {
        heard.sequences.push_back(sequence);
        // The total already includes the sequence being announced, so the two calls record 1 and
        // 2.
        heard.counts.push_back(desktop::led_sequence_total());
        heard.green.push_back(desktop::led_now().green);
        if(std::this_thread::get_id() != heard.caller) heard.on_caller = false;
    });
    notification_message_block(app_, &sequence_blink_green_10);
    notification_message_block(app_, &sequence_blink_magenta_10);
    // The listener holds a reference to the local heard, so it must be removed before the test
    // ends. The blink after it shows that a removed listener hears nothing.
    desktop::notification_set_listener(nullptr);
    notification_message_block(app_, &sequence_blink_green_10);
    EXPECT_EQ(heard.sequences, (std::vector<const NotificationSequence*>{
                                   &sequence_blink_green_10, &sequence_blink_magenta_10}));
    EXPECT_EQ(heard.counts, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(heard.green, (std::vector<uint8_t>{0, 0})) << "not yet played";
    EXPECT_TRUE(heard.on_caller);
}

// Held, the service keeps the caller waiting (counted, not yet played) until released.
TEST_F(NotificationTest, Held_CallerBlocksUntilReleased) {
    struct Case {
        const char* name;
        bool paced;
        uint64_t after_release_ms;  // host time the blink still takes once released
    };
    const Case cases[] = {{"unpaced", false, 0}, {"paced", true, 10}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop::notification_set_paced(c.paced);
        // Counts carry over from one case to the next, so the check is made against this starting
        // value.
        const uint64_t total = desktop::led_sequence_total();
        desktop::notification_hold();
        std::atomic<bool> returned{false};
        TestThread blinker("Blinker", [&] {
            notification_message_block(app_, &sequence_blink_green_10);
            returned = true;
            return 0;
        });
        desktop::wait_idle();
        // Time alone must not free the caller: after a full second it is still blocked, the
        // sequence is counted and the LED is still dark.
        desktop::clock_run_for_ms(1000);
        EXPECT_FALSE(returned);
        EXPECT_EQ(desktop::led_sequence_total(), total + 1) << "counted on entry";
        expect_led({0, 0, 0});

        const uint64_t released_at = desktop::clock_now_us();
        desktop::notification_release();
        // The paced delay begins at the release, so the second spent on hold does not shorten it
        // and the full 10 ms are needed. The unpaced case needs none.
        desktop::clock_run_for_ms(static_cast<uint32_t>(c.after_release_ms));
        blinker.join();
        EXPECT_TRUE(returned);
        EXPECT_EQ(desktop::clock_now_us() - released_at, c.after_release_ms * 1000);
        expect_led({0, 0, 0});
    }
}

// Each call passes one null and one valid argument, so each check is tested on its own. The crash
// happens in a child process, whose error output must contain the given text.
TEST_F(NotificationTest, NullArguments_Crash) {
    EXPECT_DEATH(notification_message_block(nullptr, &sequence_blink_green_10),
                 "furi_assert failed");
    EXPECT_DEATH(notification_message_block(app_, nullptr), "furi_assert failed");
}

TEST_F(NotificationTest, Reset_ClearsCountsLedHoldAndPacing) {
    desktop::notification_set_paced(false);
    notification_message_block(app_, &sequence_blink_green_10);
    desktop::notification_hold();
    // Closed before the reset and opened again after it, which leaves one open record for TearDown
    // to close.
    furi_record_close(RECORD_NOTIFICATION);
    desktop::reset();
    desktop::clock_set_mode(desktop::ClockMode::Manual);
    app_ = static_cast<NotificationApp*>(furi_record_open(RECORD_NOTIFICATION));
    EXPECT_EQ(desktop::led_sequence_total(), 0u);
    EXPECT_EQ(desktop::led_sequence_count(&sequence_blink_green_10), 0u);
    // Not held and paced again: a blink from a thread takes its 10 ms and returns.
    std::atomic<bool> returned{false};
    TestThread blinker("Blinker", [&] {
        notification_message_block(app_, &sequence_blink_green_10);
        returned = true;
        return 0;
    });
    desktop::wait_idle();
    // Not having returned shows that pacing is back on, and the lit LED below shows that the hold
    // is gone, since a held blink stays dark.
    EXPECT_FALSE(returned);
    expect_led({0, 255, 0});
    desktop::clock_run_for_ms(10);
    blinker.join();
    EXPECT_TRUE(returned);
}

}  // namespace
