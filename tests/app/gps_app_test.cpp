// The app's entry function and event loop, run on its own main thread as the loader runs it, on
// the host's manual clock: every count below is exact.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <furi.h>
#include <input/input.h>

#include "app/gps_app.hpp"
#include "host_desktop/desktop.hpp"
#include "tests/app/app_test_support.hpp"

namespace {

using app_test::AppRun;

constexpr const char* kTimeoutLine = "FuriMessageQueue: event timeout";
constexpr const char* kNoLockLine = "cannot create mutex\r\n";

class GpsApp : public ::testing::Test {
protected:
    void SetUp() override {
        desktop::reset();
        desktop::clock_set_mode(desktop::ClockMode::Manual);
        // Every line is recorded whatever the level; this only keeps them off stderr.
        desktop::log_set_level(FuriLogLevelNone);
    }

    void TearDown() override {
        if(run_.thread != nullptr) {
            // A test that failed early leaves the app running: end it the normal way.
            if(!app_test::app_ended()) {
                desktop::input_inject(InputEvent{999, InputKeyBack, InputTypePress});
                desktop::wait_idle();
                // The stop waits for the worker, which may still be playing an LED blink (10 ms).
                for(int ms = 0; ms < 20 && !app_test::app_ended(); ++ms) desktop::clock_run_for_ms(1);
            }
            ASSERT_TRUE(app_test::app_ended()) << "the app did not end on a Back press";
            app_test::app_join(&run_);
        }
        desktop::wait_idle();
        EXPECT_EQ(desktop::mutex_acquire_count(), desktop::mutex_release_count());
        for(const char* record : {RECORD_GUI, RECORD_NOTIFICATION}) {
            EXPECT_EQ(desktop::record_open_count(record), desktop::record_close_count(record))
                << record;
        }
        desktop::reset();
    }

    void start() {
        run_ = app_test::app_start();
    }

    // Joins the app, which must have ended by now.
    int32_t join() {
        EXPECT_TRUE(app_test::app_ended());
        if(!app_test::app_ended()) return -1;
        return app_test::app_join(&run_);
    }

    AppRun run_;
};

TEST_F(GpsApp, Idle_OnePassRedrawAndDebugLinePerTick) {
    struct Case {
        uint32_t run_ms;
        uint64_t passes;
    };
    // The loop waits at most 100 ms per pass, counted from its start at time 0.
    const Case cases[] = {{0, 0}, {99, 0}, {100, 1}, {199, 1}, {1000, 10}, {1050, 10}, {10000, 100}};
    for(const Case& c : cases) {
        SCOPED_TRACE("idle for " + std::to_string(c.run_ms) + " ms");
        desktop::reset();
        desktop::clock_set_mode(desktop::ClockMode::Manual);
        desktop::log_set_level(FuriLogLevelNone);
        start();
        desktop::clock_run_for_ms(c.run_ms);
        EXPECT_EQ(app_test::log_count(FuriLogLevelDebug, kTimeoutLine), c.passes);
        EXPECT_EQ(desktop::log_lines().size(), c.passes) << "no other line is logged";
        EXPECT_EQ(desktop::view_port_update_count(), c.passes);
        // The GUI draws the view port once when it is added, then each request before the next
        // tick; the loop and the drawing hook each take the state lock once per pass.
        EXPECT_EQ(desktop::frames_drawn(), 1 + c.passes);
        EXPECT_EQ(desktop::mutex_acquire_count(), 1 + 2 * c.passes);
        EXPECT_FALSE(app_test::app_ended());
        desktop::input_tap(InputKeyBack);
        desktop::wait_idle();
        EXPECT_EQ(join(), 0);
    }
}

TEST_F(GpsApp, BackHeldDown_EndsAtThePress) {
    start();
    desktop::clock_run_for_ms(150);
    const uint64_t updates = desktop::view_port_update_count();
    const size_t timeouts = app_test::log_count(FuriLogLevelDebug, kTimeoutLine);

    desktop::input_key_down(InputKeyBack);  // and never released
    desktop::wait_idle();

    EXPECT_TRUE(app_test::app_ended());
    EXPECT_EQ(join(), 0);
    // The pass that saw the press still asked for its redraw, and logged no time-out.
    EXPECT_EQ(desktop::view_port_update_count(), updates + 1);
    EXPECT_EQ(app_test::log_count(FuriLogLevelDebug, kTimeoutLine), timeouts);
    desktop::input_key_up(InputKeyBack);
    desktop::wait_idle();
}

TEST_F(GpsApp, EveryOtherKeyEvent_OnlyRedraws) {
    struct Case {
        const char* name;
        InputKey key;
        InputType type;
    };
    const Case cases[] = {
        {"Back release", InputKeyBack, InputTypeRelease},
        {"Back short", InputKeyBack, InputTypeShort},
        {"Back long", InputKeyBack, InputTypeLong},
        {"Back repeat", InputKeyBack, InputTypeRepeat},
        {"OK press", InputKeyOk, InputTypePress},
        {"OK long", InputKeyOk, InputTypeLong},
        {"OK repeat", InputKeyOk, InputTypeRepeat},
        {"OK release", InputKeyOk, InputTypeRelease},
        {"Up press", InputKeyUp, InputTypePress},
        {"Up short", InputKeyUp, InputTypeShort},
        {"Down press", InputKeyDown, InputTypePress},
        {"Down repeat", InputKeyDown, InputTypeRepeat},
        {"Left press", InputKeyLeft, InputTypePress},
        {"Left release", InputKeyLeft, InputTypeRelease},
        {"Right press", InputKeyRight, InputTypePress},
        {"Right long", InputKeyRight, InputTypeLong},
    };
    start();
    uint32_t sequence = 1;
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t updates = desktop::view_port_update_count();
        desktop::input_inject(InputEvent{sequence++, c.key, c.type});
        desktop::wait_idle();
        EXPECT_EQ(desktop::view_port_update_count(), updates + 1);
        EXPECT_FALSE(app_test::app_ended());
    }
    // No tick ran out meanwhile: the clock never moved.
    EXPECT_EQ(app_test::log_count(FuriLogLevelDebug, kTimeoutLine), 0u);
}

TEST_F(GpsApp, DirectionAndOkTaps_OnlyRedraw) {
    start();
    for(InputKey key : {InputKeyOk, InputKeyUp, InputKeyDown, InputKeyLeft, InputKeyRight}) {
        SCOPED_TRACE("key " + std::to_string(key));
        const uint64_t updates = desktop::view_port_update_count();
        desktop::input_tap(key);  // press, short, release
        desktop::wait_idle();
        EXPECT_EQ(desktop::view_port_update_count(), updates + 3);
        EXPECT_FALSE(app_test::app_ended());
    }
}

TEST_F(GpsApp, HeldOkKey_KeepsRunningThroughLongAndRepeats) {
    start();
    desktop::input_key_down(InputKeyOk);
    desktop::clock_run_for_ms(1000);
    desktop::input_key_up(InputKeyOk);
    desktop::wait_idle();
    EXPECT_FALSE(app_test::app_ended());
    // Press, long at 300 ms, repeats at 450 ... 900 ms, release: one redraw for each, plus one per
    // tick that ran out between them.
    const uint64_t key_events = 1 + 1 + 4 + 1;
    EXPECT_EQ(desktop::view_port_update_count(),
              key_events + app_test::log_count(FuriLogLevelDebug, kTimeoutLine));
}

TEST_F(GpsApp, StateLockNotMade_Returns255WithReceiverStoppedAndNoScreen) {
    desktop::fault_init_mutex_fails_next();
    start();

    ASSERT_TRUE(app_test::app_ended()) << "the app returns without waiting for anything";
    EXPECT_EQ(join(), 255);
    EXPECT_EQ(app_test::log_count(FuriLogLevelError, kNoLockLine), 1u);
    // The worker ran and has ended; the port is back with the console.
    EXPECT_NE(desktop::thread_stack_granted("GpsUartWorker"), 0u);
    EXPECT_TRUE(desktop::console_enabled());
    EXPECT_FALSE(desktop::uart_hook_installed());
    EXPECT_EQ(desktop::record_open_count(RECORD_NOTIFICATION), 1);
    // No view port was made: the GUI service was never opened, nothing was drawn.
    EXPECT_EQ(desktop::record_open_count(RECORD_GUI), 0);
    EXPECT_EQ(desktop::view_port_update_count(), 0u);
    EXPECT_EQ(desktop::frames_drawn(), 0u);
    desktop::Frame frame;
    EXPECT_FALSE(desktop::gui_render_now(&frame));
}

TEST_F(GpsApp, BackPress_Returns0WithEverythingReleased) {
    start();
    // While it runs the receiver has the port and the screen is up.
    EXPECT_FALSE(desktop::console_enabled());
    EXPECT_TRUE(desktop::uart_hook_installed());
    EXPECT_EQ(desktop::uart_baud(), 9600u);
    EXPECT_EQ(desktop::record_open_count(RECORD_GUI), 1);
    EXPECT_EQ(desktop::record_close_count(RECORD_GUI), 0);
    desktop::Frame frame;
    EXPECT_TRUE(desktop::gui_render_now(&frame));

    desktop::input_tap(InputKeyBack);
    desktop::wait_idle();
    EXPECT_EQ(join(), 0);

    EXPECT_TRUE(desktop::console_enabled());
    EXPECT_FALSE(desktop::uart_hook_installed());
    EXPECT_EQ(desktop::record_close_count(RECORD_GUI), 1);
    EXPECT_EQ(desktop::record_open_count(RECORD_NOTIFICATION), 1);
    EXPECT_EQ(desktop::record_close_count(RECORD_NOTIFICATION), 1);
    EXPECT_EQ(app_test::log_count(FuriLogLevelError, kNoLockLine), 0u);
    // The view port is gone: nothing left to draw, and keys reach nobody.
    EXPECT_FALSE(desktop::gui_render_now(&frame));
    const uint64_t delivered = desktop::input_events_delivered();
    desktop::input_tap(InputKeyOk);
    desktop::wait_idle();
    EXPECT_EQ(desktop::input_events_delivered(), delivered);
}

TEST_F(GpsApp, ExampleSentences_ShownByTheNextRedraw) {
    start();
    desktop::clock_run_for_ms(100);
    const std::string bytes = std::string(app_test::kExampleRmc) + app_test::kExampleGga;
    desktop::uart_feed(bytes.data(), bytes.size());
    desktop::clock_run_for_ms(100);
    EXPECT_EQ(app_test::frame_lines(desktop::last_frame()),
              app_test::screen_lines({"48.117298", "11.516666", "84.4", "22.40 kn", "545.4 m", "8",
                                      "12:35:19 UTC"}));
}

// The time from a sentence's last byte on the wire to the redraw that shows it: the worker
// updates the fix at once, and the next tick of the loop (at most 100 ms later) redraws.
TEST_F(GpsApp, SentenceLastByte_ShownWithin100Ms) {
    // Offsets of the last byte after a tick's redraw, in ms.
    const uint32_t offsets[] = {0, 1, 10, 37, 50, 99};
    start();
    desktop::clock_run_for_ms(100);
    int minutes = 0;
    for(uint32_t offset : offsets) {
        SCOPED_TRACE("last byte " + std::to_string(offset) + " ms after a redraw");
        desktop::clock_run_for_ms(offset);
        // Each case sends a position of its own, so the redraw that shows it is unmistakable.
        ++minutes;
        char latitude_field[16];
        std::snprintf(latitude_field, sizeof(latitude_field), "48%02d.000", minutes);
        const std::string line = app_test::sentence(std::string("GPRMC,123519,A,") +
                                                    latitude_field +
                                                    ",N,01131.000,E,022.4,084.4,230394,003.1,W");
        const std::vector<std::string> before = app_test::frame_values(desktop::last_frame());
        ASSERT_FALSE(before.empty());
        const uint64_t fed_at_us = desktop::clock_now_us();
        desktop::uart_feed(line.data(), line.size());

        // Step the clock 1 ms at a time until a frame shows another latitude.
        for(int step = 0; step <= 200; ++step) {
            desktop::wait_idle();
            std::vector<std::string> values = app_test::frame_values(desktop::last_frame());
            if(!values.empty() && values[0] != before[0]) break;
            desktop::clock_run_for_ms(1);
        }
        const uint64_t latency_ms = (desktop::clock_now_us() - fed_at_us) / 1000;
        EXPECT_LE(latency_ms, 100u);
        EXPECT_EQ(latency_ms, 100u - offset) << "shown by the first tick after it";
        const std::vector<std::string> after = app_test::frame_values(desktop::last_frame());
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after[0].substr(0, 3), "48.");
        // The case ends right on a tick's redraw, so the next offset counts from one.
    }
}

}  // namespace
