// The fix screen: what the drawing hook draws (text, position, font, in order) for chosen fixes,
// drawn straight into a canvas of the test's own, and its 25 ms limit on the state lock when the
// GUI thread calls it.

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <furi.h>
#include <gui/gui.h>
#include <gui/view_port.h>

#include "app/gps_app.hpp"
#include "host_desktop/desktop.hpp"
#include "receiver/gps_uart.hpp"
#include "tests/app/app_test_support.hpp"

namespace {

// Gives each test a canvas of its own, so the drawing hook can be called directly on the test's
// thread, and a clock that moves only when the test steps it.
class RenderCallback : public ::testing::Test {
protected:
    void SetUp() override {
        desktop::reset();
        desktop::clock_set_mode(desktop::ClockMode::Manual);
        desktop::log_set_level(FuriLogLevelNone);
        canvas_ = desktop::canvas_alloc();
    }
    void TearDown() override {
        desktop::canvas_free(canvas_);
        // Checked before the reset, which starts the counts over: a drawing path that takes the
        // state lock and returns without releasing it fails here.
        EXPECT_EQ(desktop::mutex_acquire_count(), desktop::mutex_release_count());
        desktop::reset();
    }

    // Draws the screen for `gps_uart` through a state lock of the test's own.
    std::vector<std::string> draw(GpsUart* gps_uart) {
        // Nothing else knows this lock, so the hook gets it at once and the clock need not move.
        // The lock is deleted before the frame is read, since the texts are already on the canvas.
        ValueMutex state_lock;
        EXPECT_TRUE(init_mutex(&state_lock, gps_uart, sizeof(GpsUart)));
        render_callback(canvas_, &state_lock);
        delete_mutex(&state_lock);
        return app_test::frame_lines(desktop::canvas_frame(canvas_));
    }

    Canvas* canvas_ = nullptr;
};

// The fix a receiver holds before its first sentence.
GpsFix initial_fix() {
    // The braces zero the numbers. The unit is a blank, not NUL, and this shows: the altitude text
    // is "0.0" with two blanks after it, where a NUL would leave one.
    GpsFix fix{};
    fix.altitude_unit = ' ';
    return fix;
}

TEST_F(RenderCallback, ReceiverBeforeAnySentence_ShowsZeros) {
    GpsUart* gps_uart = gps_uart_enable();
    ValueMutex state_lock;
    ASSERT_TRUE(init_mutex(&state_lock, gps_uart, sizeof(GpsUart)));
    gps_uart_set_state_lock(gps_uart, &state_lock);
    // Lets the receiver's worker settle before this thread draws from the record they share.
    desktop::wait_idle();

    render_callback(canvas_, &state_lock);
    // The blank unit letter leaves two blanks after the altitude.
    EXPECT_EQ(app_test::frame_lines(desktop::canvas_frame(canvas_)),
              app_test::screen_lines({"0.000000", "0.000000", "0.0", "0.00 kn", "0.0  ", "0",
                                      "00:00:00 UTC"}));
    // The receiver was handed this lock, so it is shut down before the lock is deleted.
    gps_uart_disable(gps_uart);
    delete_mutex(&state_lock);
}

TEST_F(RenderCallback, ReceiverAfterExampleSentences_ShowsTheFix) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> values;
    };
    // Coordinates arrive as degrees and minutes: 4807.038 is 48 + 7.038 / 60 = 48.1173, which a
    // float shows as 48.117298, and 01131.000 is 11 + 31 / 60, shown as 11.516666. S and W turn
    // the sign. Each sentence changes only what it carries, so RMC leaves altitude and satellites
    // at their initial values and GGA leaves course and speed. Empty number fields become nan and
    // an empty time becomes -1 in each part.
    const Case cases[] = {
        {"RMC only: no altitude or satellites yet",
         {app_test::kExampleRmc},
         {"48.117298", "11.516666", "84.4", "22.40 kn", "0.0  ", "0", "12:35:19 UTC"}},
        {"GGA only: no course or speed yet",
         {app_test::kExampleGga},
         {"48.117298", "11.516666", "0.0", "0.00 kn", "545.4 m", "8", "12:35:19 UTC"}},
        {"RMC then GGA",
         {app_test::kExampleRmc, app_test::kExampleGga},
         {"48.117298", "11.516666", "84.4", "22.40 kn", "545.4 m", "8", "12:35:19 UTC"}},
        {"GGA with an empty unit field: number and blank only",
         {app_test::sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,,46.9,M,,")},
         {"48.117298", "11.516666", "0.0", "0.00 kn", "545.4 ", "8", "12:35:19 UTC"}},
        {"RMC of a receiver without a fix: empty fields",
         {app_test::sentence("GPRMC,,V,,,,,,,,,N")},
         {"nan", "nan", "nan", "nan kn", "0.0  ", "0", "-1:-1:-1 UTC"}},
        {"southern and western hemispheres",
         {app_test::sentence("GPRMC,000001,A,4807.038,S,01131.000,W,000.0,359.9,010100,,")},
         {"-48.117298", "-11.516666", "359.9", "0.00 kn", "0.0  ", "0", "00:00:01 UTC"}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new receiver per case starts from the initial fix, so nothing parsed in one case can
        // fill a gap in the next.
        GpsUart* gps_uart = gps_uart_enable();
        ValueMutex state_lock;
        ASSERT_TRUE(init_mutex(&state_lock, gps_uart, sizeof(GpsUart)));
        gps_uart_set_state_lock(gps_uart, &state_lock);
        desktop::wait_idle();
        // The sentences go through the port and the worker, as real input does, so the case covers
        // parsing as well as drawing.
        for(const std::string& line : c.lines) {
            desktop::uart_feed(line.data(), line.size());
            desktop::clock_run_for_ms(20);  // each sentence's LED blink included
        }
        render_callback(canvas_, &state_lock);
        EXPECT_EQ(app_test::frame_lines(desktop::canvas_frame(canvas_)),
                  app_test::screen_lines(c.values));
        gps_uart_disable(gps_uart);
        delete_mutex(&state_lock);
        // The next case draws on a new canvas, so its frame cannot hold texts from this one.
        desktop::canvas_free(canvas_);
        canvas_ = desktop::canvas_alloc();
    }
}

TEST_F(RenderCallback, ChosenFixValues_FormattedAsOnTheDevice) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        GpsFix fix;
        std::vector<std::string> values;
    };
    // Each case starts from the initial fix and changes only what it is about; the untouched
    // values keep their initial texts.
    auto fix_with = [](auto change) {
        GpsFix fix = initial_fix();
        change(fix);
        return fix;
    };
    const Case cases[] = {
        {"every float not a number",
         fix_with([&](GpsFix& f) {
             f.latitude = f.longitude = f.speed = f.course = f.altitude = nan;
             f.altitude_unit = 'M';
         }),
         {"nan", "nan", "nan", "nan kn", "nan m", "0", "00:00:00 UTC"}},
        {"negative coordinates keep their sign",
         fix_with([](GpsFix& f) {
             f.latitude = -48.117298f;
             f.longitude = -11.516666f;
         }),
         {"-48.117298", "-11.516666", "0.0", "0.00 kn", "0.0  ", "0", "00:00:00 UTC"}},
        {"empty time field",
         fix_with([](GpsFix& f) { f.fix_hours = f.fix_minutes = f.fix_seconds = -1; }),
         {"0.000000", "0.000000", "0.0", "0.00 kn", "0.0  ", "0", "-1:-1:-1 UTC"}},
        {"NUL unit ends the text after the blank",
         fix_with([](GpsFix& f) {
             // The unit is printed as a character, so a NUL ends the string right after the blank:
             // "545.4 " is all that is drawn.
             f.altitude = 545.4f;
             f.altitude_unit = '\0';
         }),
         {"0.000000", "0.000000", "0.0", "0.00 kn", "545.4 ", "0", "00:00:00 UTC"}},
        {"single digits padded, two-digit satellites",
         fix_with([](GpsFix& f) {
             f.satellites = 12;
             f.fix_hours = 1;
             f.fix_minutes = 2;
             f.fix_seconds = 3;
         }),
         {"0.000000", "0.000000", "0.0", "0.00 kn", "0.0  ", "12", "01:02:03 UTC"}},
        {"rounding to the shown digits",
         fix_with([](GpsFix& f) {
             // One digit is shown for course and altitude, two for speed: 84.46 becomes 84.5, and
             // 0.125, a tie, becomes 0.12. The altitude of -0.04 rounds to zero but keeps its
             // sign, giving "-0.0 m".
             f.course = 84.46f;
             f.speed = 0.125f;  // exactly representable: rounds to even
             f.altitude = -0.04f;
             f.altitude_unit = 'M';
         }),
         {"0.000000", "0.000000", "84.5", "0.12 kn", "-0.0 m", "0", "00:00:00 UTC"}},
        {"largest float fits the 64-character buffer",
         fix_with([](GpsFix& f) { f.latitude = std::numeric_limits<float>::max(); }),
         {"340282346638528859811704183484516925440.000000", "0.000000", "0.0", "0.00 kn", "0.0  ",
          "0", "00:00:00 UTC"}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No receiver runs here: the record is filled by hand, so the values need not be ones that
        // a sentence can produce.
        GpsUart gps_uart{};
        gps_uart.fix = c.fix;
        EXPECT_EQ(draw(&gps_uart), app_test::screen_lines(c.values));
        desktop::canvas_free(canvas_);
        canvas_ = desktop::canvas_alloc();
    }
}

TEST_F(RenderCallback, UnitLetter_LoweredOnlyForAsciiCapitals) {
    struct Case {
        char unit;
        const char* shown;  // the altitude text for altitude 1
    };
    // '@' and '[' sit just outside 'A' to 'Z' in ASCII, and '`' and '{' just outside 'a' to 'z',
    // so a range that is off by one at either end fails a case.
    const Case cases[] = {
        {'M', "1.0 m"}, {'A', "1.0 a"}, {'Z', "1.0 z"}, {'F', "1.0 f"},
        {'m', "1.0 m"}, {'@', "1.0 @"}, {'[', "1.0 ["}, {'`', "1.0 `"},
        {'{', "1.0 {"}, {'1', "1.0 1"}, {' ', "1.0  "},
        // A byte above ASCII (a capital in Latin-1) stays as it is, whatever the locale.
        {'\xC4', "1.0 \xC4"},
    };
    for(const Case& c : cases) {
        // The mask is needed after the shift because char may be signed: '\xC4' is then -60,
        // shifted -4, and -4 & 0xF is 12, the digit 'C'.
        SCOPED_TRACE(std::string("unit 0x") + "0123456789ABCDEF"[(c.unit >> 4) & 0xF] +
                     "0123456789ABCDEF"[c.unit & 0xF]);
        GpsUart gps_uart{};
        gps_uart.fix = initial_fix();
        gps_uart.fix.altitude = 1.0f;
        gps_uart.fix.altitude_unit = c.unit;
        std::vector<std::string> lines = draw(&gps_uart);
        // An assertion that stops the test, because index 11 is read next.
        ASSERT_EQ(lines.size(), 14u);
        // The labels take indices 0 to 6, then come latitude 7, longitude 8, course 9, speed 10
        // and altitude 11.
        EXPECT_EQ(lines[11], std::string("107 40 1 ") + c.shown);
        desktop::canvas_free(canvas_);
        canvas_ = desktop::canvas_alloc();
    }
}

TEST_F(RenderCallback, FixRecord_LeftAsItWas) {
    // Poisoned: whatever the members then read as, drawing must not write to the record.
    GpsUart gps_uart{};
    std::memset(static_cast<void*>(&gps_uart.fix), 0xA5, sizeof(gps_uart.fix));
    std::memset(gps_uart.rx_buffer, 0xA5, sizeof(gps_uart.rx_buffer));
    GpsFix fix_before;
    // A byte copy, because plain assignment need not carry over padding, which the memcmp below
    // compares too.
    std::memcpy(static_cast<void*>(&fix_before), &gps_uart.fix, sizeof(GpsFix));
    draw(&gps_uart);
    EXPECT_EQ(std::memcmp(&fix_before, &gps_uart.fix, sizeof(GpsFix)), 0);
    for(char c : gps_uart.rx_buffer) ASSERT_EQ(c, '\xA5');
}

// On the GUI thread: a redraw that cannot get the state lock within 25 ms draws nothing, and the
// next one draws the whole screen again.
TEST_F(RenderCallback, StateLockHeldPast25Ms_RedrawSkipped) {
    GpsUart gps_uart{};
    gps_uart.fix = initial_fix();
    ValueMutex state_lock;
    ASSERT_TRUE(init_mutex(&state_lock, &gps_uart, sizeof(GpsUart)));
    ViewPort* view_port = view_port_alloc();
    view_port_draw_callback_set(view_port, render_callback, &state_lock);
    Gui* gui = static_cast<Gui*>(furi_record_open(RECORD_GUI));
    gui_add_view_port(gui, view_port, GuiLayerFullscreen);
    // Adding the view port causes a first draw; it must be over before the counts are taken and
    // the lock is held.
    desktop::wait_idle();
    const uint64_t timeouts = desktop::mutex_timeout_count();
    const uint64_t frames = desktop::frames_drawn();

    // With the lock held by this thread, the redraw requested next has to wait on the GUI thread.
    void* held = acquire_mutex(&state_lock, FuriWaitForever);
    ASSERT_NE(held, nullptr);
    view_port_update(view_port);
    // 24 ms and then 1 ms more put the two checks on either side of the 25 ms limit, so a shorter
    // or a longer wait fails one of them.
    desktop::clock_run_for_ms(24);
    EXPECT_EQ(desktop::mutex_timeout_count(), timeouts) << "still waiting at 24 ms";
    desktop::clock_run_for_ms(1);
    EXPECT_EQ(desktop::mutex_timeout_count(), timeouts + 1) << "gave up at 25 ms";
    EXPECT_TRUE(desktop::last_frame().texts.empty()) << "nothing drawn";
    // Must come before the next request, or that redraw would run into the limit as well.
    release_mutex(&state_lock, held);

    view_port_update(view_port);
    // The lock is free now, so the redraw completes without the clock moving.
    desktop::wait_idle();
    EXPECT_GT(desktop::frames_drawn(), frames);
    EXPECT_EQ(app_test::frame_lines(desktop::last_frame()),
              app_test::screen_lines({"0.000000", "0.000000", "0.0", "0.00 kn", "0.0  ", "0",
                                      "00:00:00 UTC"}));
    EXPECT_EQ(desktop::mutex_timeout_count(), timeouts + 1);

    // The lock is the draw callback's context, so the view port is disabled, removed and freed
    // before the lock is deleted.
    view_port_enabled_set(view_port, false);
    gui_remove_view_port(gui, view_port);
    furi_record_close(RECORD_GUI);
    view_port_free(view_port);
    delete_mutex(&state_lock);
}

}  // namespace
