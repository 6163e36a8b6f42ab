// The sentence handler called directly on one line, with a state lock and the notification
// service, no worker.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <notification/notification_messages.h>

#include "receiver/gps_uart.hpp"
#include "tests/receiver/receiver_test_support.hpp"

namespace {

using receiver_test::float_bits;
using receiver_test::HandlerRecord;
using receiver_test::kExampleGga;
using receiver_test::kExampleRmc;
using receiver_test::kQuietNan;
using receiver_test::poisoned_fix;
using receiver_test::sentence;

// Expected value for a number that the sentence left empty. expect_fix recognises it with isnan
// and then compares bits, as not-a-number is unequal even to itself.
const float kNan = std::nanf("");

// Floats are compared to the printed decimals of the examples within 4 units in the last place;
// not-a-number must be the quiet one with the sign bit clear; members left alone keep the poison.
void expect_fix(const GpsFix& actual, const GpsFix& expected) {
    auto expect_float = [](float a, float e, const char* member) {
        if(std::isnan(e)) {
            EXPECT_EQ(float_bits(a), kQuietNan) << member;
        } else if(float_bits(e) == float_bits(poisoned_fix().latitude)) {
            // The bits must match exactly, since a value written close to the poison could pass
            // the tolerance used below.
            EXPECT_EQ(float_bits(a), float_bits(e)) << member << " must be left alone";
        } else {
            EXPECT_FLOAT_EQ(a, e) << member;
        }
    };
    expect_float(actual.latitude, expected.latitude, "latitude");
    expect_float(actual.longitude, expected.longitude, "longitude");
    expect_float(actual.speed, expected.speed, "speed");
    expect_float(actual.course, expected.course, "course");
    expect_float(actual.altitude, expected.altitude, "altitude");
    // Plain equality is enough for these members: where a line must not write one, both sides
    // still hold the same poison.
    EXPECT_EQ(actual.altitude_unit, expected.altitude_unit);
    EXPECT_EQ(actual.satellites, expected.satellites);
    EXPECT_EQ(actual.fix_hours, expected.fix_hours);
    EXPECT_EQ(actual.fix_minutes, expected.fix_minutes);
    EXPECT_EQ(actual.fix_seconds, expected.fix_seconds);
}

// RMC updates blink green and GGA updates magenta. None stands for a rejected line, for which the
// test also expects that the lock is not taken.
enum class Blinks { None, Green, Magenta };

// One line and its expected effect. `writes` is a plain function pointer, so a lambda in the table
// may not capture anything; kNan is usable there because it lives at namespace scope.
struct Case {
    const char* name;
    std::string line;
    Blinks blink;
    // Applies what the line must write to a poisoned fix.
    void (*writes)(GpsFix* fix);
};

// Minutes are divided by 60 and added to the degrees: 48 + 7.038 / 60 gives 48.1173. Altitude, its
// unit and the satellites keep the poison, because an RMC sentence does not carry them and the
// handler must not touch them.
void rmc_example(GpsFix* fix) {
    // From the example: 48 deg 07.038' N, 11 deg 31.000' E, 22.4 kn, 84.4 deg, 12:35:19.
    fix->latitude = 48.117298f;
    fix->longitude = 11.516666f;
    fix->speed = 22.4f;
    fix->course = 84.4f;
    fix->fix_hours = 12;
    fix->fix_minutes = 35;
    fix->fix_seconds = 19;
}

// The same position and time as in the RMC example. Speed and course are left poisoned, since a
// GGA sentence has neither.
void gga_example(GpsFix* fix) {
    fix->latitude = 48.117298f;
    fix->longitude = 11.516666f;
    fix->altitude = 545.4f;
    fix->altitude_unit = 'M';
    fix->satellites = 8;
    fix->fix_hours = 12;
    fix->fix_minutes = 35;
    fix->fix_seconds = 19;
}

// Leaves the expected fix fully poisoned, so a write to any compared member makes the case fail.
void nothing(GpsFix*) {}

class gps_uart_parse_nmea_test : public receiver_test::ReceiverTest {};

// Each case runs the handler on a poisoned record and compares it with an equally poisoned fix on
// which `writes` has set the expected members. One comparison thus covers both what must change
// and what must stay.
TEST_F(gps_uart_parse_nmea_test, Lines_WriteTheirMembersAndBlinkOnce) {
    const Case cases[] = {
        {"RMC example", kExampleRmc, Blinks::Green, rmc_example},
        {"GGA example", kExampleGga, Blinks::Magenta, gga_example},
        {"RMC with carriage return", std::string(kExampleRmc) + "\r", Blinks::Green, rmc_example},
        {"RMC without checksum",
         "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W\r", Blinks::Green,
         rmc_example},
        {"GGA without checksum", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
         Blinks::Magenta, gga_example},
        {"GN talker", sentence("GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
         Blinks::Green, rmc_example},
        {"RMC without a fix: empty position, speed and course", sentence("GPRMC,123519,V,,,,,,,230394,,"),
         Blinks::Green,
         [](GpsFix* fix) {
             // The status V does not stop the update: the line is accepted, the time is stored and
             // the light blinks. The empty numbers become not-a-number and not 0, because 0
             // degrees is a real position.
             fix->latitude = kNan;
             fix->longitude = kNan;
             fix->speed = kNan;
             fix->course = kNan;
             fix->fix_hours = 12;
             fix->fix_minutes = 35;
             fix->fix_seconds = 19;
         }},
        {"RMC with every field empty", sentence("GPRMC,,,,,,,,,,,"), Blinks::Green,
         [](GpsFix* fix) {
             fix->latitude = kNan;
             fix->longitude = kNan;
             fix->speed = kNan;
             fix->course = kNan;
             // An empty time is scanned as -1 in each part and passed on like that, so code that
             // shows the time must expect negative values.
             fix->fix_hours = -1;
             fix->fix_minutes = -1;
             fix->fix_seconds = -1;
         }},
        {"empty hemisphere gives 0 degrees",
         sentence("GPRMC,123519,A,4807.038,,01131.000,E,022.4,084.4,230394,003.1,W"), Blinks::Green,
         [](GpsFix* fix) {
             // Takes the example and changes the one member that differs. An empty direction
             // letter is accepted and counts as 0, neither north nor south, so the latitude
             // becomes 0 and not not-a-number. The longitude has its own letter and is unaffected.
             rmc_example(fix);
             fix->latitude = 0.0f;
         }},
        {"south and west are negative",
         sentence("GPGGA,123519,4807.038,S,01131.000,W,1,08,0.9,545.4,M,46.9,M,,"), Blinks::Magenta,
         [](GpsFix* fix) {
             gga_example(fix);
             fix->latitude = -48.117298f;
             fix->longitude = -11.516666f;
         }},
        {"GGA with empty satellites, altitude and unit",
         sentence("GPGGA,123519,4807.038,N,01131.000,E,0,,,,,,,,"), Blinks::Magenta,
         [](GpsFix* fix) {
             // A fix quality of 0 does not hold back the position, which is written as usual. The
             // empty fields differ by type: the altitude becomes not-a-number, the unit NUL and
             // the satellite count 0.
             gga_example(fix);
             fix->altitude = kNan;
             fix->altitude_unit = '\0';
             fix->satellites = 0;
         }},
        {"latitude with eight decimals is not-a-number",
         sentence("GPRMC,123519,A,0012.12345678,N,01131.000,E,022.4,084.4,230394,003.1,W"),
         Blinks::Green,
         [](GpsFix* fix) {
             // The field itself scans, as 1212345678 over 10^8 still fits in 32 bits. It is the
             // conversion to degrees that gives not-a-number, so the sentence is accepted and its
             // other members are stored.
             rmc_example(fix);
             fix->latitude = kNan;
         }},
        // Rejected lines: nothing changes, no blink.
        {"GGA without the station field",
         "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,*6B", Blinks::None, nothing},
        {"RMC without the variation direction",
         sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1"), Blinks::None,
         nothing},
        {"RMC with a wrong checksum",
         "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6B", Blinks::None,
         nothing},
        {"GGA with a wrong checksum",
         "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*46", Blinks::None,
         nothing},
        {"RMC with a bad direction letter",
         sentence("GPRMC,123519,A,4807.038,X,01131.000,E,022.4,084.4,230394,003.1,W"), Blinks::None,
         nothing},
        {"GSV", sentence("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00"),
         Blinks::None, nothing},
        {"GSA", sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"), Blinks::None, nothing},
        {"VTG", sentence("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"), Blinks::None, nothing},
        {"GLL", sentence("GPGLL,4916.45,N,12311.12,W,225444,A"), Blinks::None, nothing},
        {"TXT", sentence("GPTXT,01,01,02,u-blox ag - www.u-blox.com"), Blinks::None, nothing},
        {"RMC type in lower case", sentence("GPrmc,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
         Blinks::None, nothing},
        {"RMC fields under a GGA type",
         sentence("GPGGA,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), Blinks::None,
         nothing},
        {"bare RMC type", sentence("GPRMC"), Blinks::None, nothing},
        {"empty line", "", Blinks::None, nothing},
        {"carriage return only", "\r", Blinks::None, nothing},
        {"dollar only", "$", Blinks::None, nothing},
        {"text", "# No fix, indoors", Blinks::None, nothing},
        {"sentence without its dollar",
         "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A", Blinks::None,
         nothing},
        {"control character inside", "$GPRMC,123519,A\t,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W",
         Blinks::None, nothing},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the counters are cleared here; otherwise blinks of
        // earlier lines would add up.
        desktop::reset();
        desktop::notification_set_paced(false);
        HandlerRecord handler;
        // The record and the expected fix start from the same poison. With the usual zeros, a
        // member wrongly set to 0 would go unnoticed.
        handler.record.fix = poisoned_fix();
        GpsFix expected = poisoned_fix();
        c.writes(&expected);
        // Read right before the call, so that a lock taken while the case is being set up does not
        // count.
        uint64_t acquired = desktop::mutex_acquire_count();

        gps_uart_parse_nmea(&handler.record, c.line.c_str());

        expect_fix(handler.record.fix, expected);
        EXPECT_EQ(desktop::led_sequence_count(&sequence_blink_green_10),
                  c.blink == Blinks::Green ? 1u : 0u);
        EXPECT_EQ(desktop::led_sequence_count(&sequence_blink_magenta_10),
                  c.blink == Blinks::Magenta ? 1u : 0u);
        // The total catches a blink of some other sequence, which the two counts above would miss.
        EXPECT_EQ(desktop::led_sequence_total(), c.blink == Blinks::None ? 0u : 1u);
        // One update takes the lock once; a rejected line does not take it at all.
        EXPECT_EQ(desktop::mutex_acquire_count() - acquired, c.blink == Blinks::None ? 0u : 1u);
        // Equal counts mean that the handler gave back what it took, on the accepted and the
        // rejected lines.
        EXPECT_EQ(desktop::mutex_acquire_count(), desktop::mutex_release_count());
    }
}

// The table relies on this: lines made with `sentence` must carry a right checksum, or the cases
// for a bad letter or a missing field could be refused for the wrong reason.
TEST_F(gps_uart_parse_nmea_test, ExampleSentences_TheExampleCheckSumsAreTheComputedOnes) {
    // The examples' checksums are written out; make sure the helper agrees with them.
    EXPECT_EQ(sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
              kExampleRmc);
    EXPECT_EQ(sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
              kExampleGga);
    // One comma less, character 2C, turns the checksum 47 into 6B. The case without the station
    // field is therefore refused for its missing field and not for its checksum.
    EXPECT_EQ(sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,"),
              "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,*6B");
}

// The bits are compared because -0.0 equals 0.0 but has other bits. The unit starts as a blank,
// which differs from the NUL that an empty unit field writes later.
TEST_F(gps_uart_parse_nmea_test, FreshRecord_HoldsTheInitialFix) {
    const GpsFix fix;
    EXPECT_EQ(float_bits(fix.latitude), 0u);
    EXPECT_EQ(float_bits(fix.longitude), 0u);
    EXPECT_EQ(float_bits(fix.speed), 0u);
    EXPECT_EQ(float_bits(fix.course), 0u);
    EXPECT_EQ(float_bits(fix.altitude), 0u);
    EXPECT_EQ(fix.altitude_unit, ' ');
    EXPECT_EQ(fix.satellites, 0);
    EXPECT_EQ(fix.fix_hours, 0);
    EXPECT_EQ(fix.fix_minutes, 0);
    EXPECT_EQ(fix.fix_seconds, 0);
}

// The two sentences share position and time, so the later one wins there: 0100.000 S is 1 degree
// and 0 minutes, hence -1. Speed and course survive from the RMC, since the GGA must not reset
// them.
TEST_F(gps_uart_parse_nmea_test, RmcThenGga_EachLeavesTheOthersMembers) {
    HandlerRecord handler;
    gps_uart_parse_nmea(&handler.record, kExampleRmc);
    gps_uart_parse_nmea(&handler.record,
                        sentence("GPGGA,101010,0100.000,S,00200.000,W,1,05,0.9,12.5,F,46.9,M,,")
                            .c_str());
    const GpsFix& fix = handler.record.fix;
    EXPECT_FLOAT_EQ(fix.latitude, -1.0f);
    EXPECT_FLOAT_EQ(fix.longitude, -2.0f);
    EXPECT_EQ(fix.speed, 22.4f);  // from the RMC
    EXPECT_EQ(fix.course, 84.4f);
    EXPECT_EQ(fix.altitude, 12.5f);
    EXPECT_EQ(fix.altitude_unit, 'F');
    EXPECT_EQ(fix.satellites, 5);
    EXPECT_EQ(fix.fix_hours, 10);
    EXPECT_EQ(fix.fix_minutes, 10);
    EXPECT_EQ(fix.fix_seconds, 10);
    EXPECT_EQ(desktop::led_sequence_count(&sequence_blink_green_10), 1u);
    EXPECT_EQ(desktop::led_sequence_count(&sequence_blink_magenta_10), 1u);
}

// The listener runs while the blink is being sent and tries the lock at that moment, which a look
// at the lock after the handler has returned could not show.
TEST_F(gps_uart_parse_nmea_test, AcceptedSentence_BlinksWithTheLockReleased) {
    HandlerRecord handler;
    int blinks = 0;
    bool lock_free = false;
    desktop::notification_set_listener([&](const NotificationSequence*) {
        blinks++;
        // The blink may wait; nobody else waits for it, so the lock must be free by now.
        void* value = acquire_mutex(&handler.lock, 0);
        // A successful acquire hands out the guarded record, so this comparison also shows that
        // the lock belongs to this record.
        lock_free = value == &handler.record;
        // Given back at once, and only if it was obtained, so that the listener does not leave the
        // lock held.
        if(value != nullptr) release_mutex(&handler.lock, value);
    });
    gps_uart_parse_nmea(&handler.record, kExampleGga);
    EXPECT_EQ(blinks, 1);
    EXPECT_TRUE(lock_free);
}

// The handler runs on its own thread, because on this one it would wait for a lock that its own
// thread holds.
TEST_F(gps_uart_parse_nmea_test, LockHeldElsewhere_UpdateWaitsForIt) {
    HandlerRecord handler;
    // While a reader holds the lock, the handler waits; the fix changes only once it is released.
    void* held = acquire_mutex(&handler.lock, FuriWaitForever);
    // Without the lock in hand the rest would prove nothing, so the test stops here.
    ASSERT_EQ(held, &handler.record);
    FuriThread* thread = furi_thread_alloc();
    furi_thread_set_name(thread, "Handler");
    furi_thread_set_stack_size(thread, 4096);
    furi_thread_set_context(thread, &handler.record);
    // The lambda captures nothing, as the callback is a plain function; the record reaches it
    // through the context set above.
    furi_thread_set_callback(thread, [](void* context) -> int32_t {
        gps_uart_parse_nmea(static_cast<GpsUart*>(context), kExampleRmc);
        return 0;
    });
    furi_thread_start(thread);
    // Lets the handler get as far as the lock. Otherwise the two checks below could pass just
    // because the thread had not run yet.
    desktop::wait_idle();
    // Reading the fix is sound here because this thread still holds the lock. 0 is the hour of a
    // fresh record, and the example would set 12.
    EXPECT_EQ(handler.record.fix.fix_hours, 0);
    EXPECT_EQ(desktop::led_sequence_total(), 0u);
    release_mutex(&handler.lock, held);
    // The join comes before the checks, so the update and its blink are complete, and before the
    // free, as the thread must have ended by then.
    furi_thread_join(thread);
    furi_thread_free(thread);
    EXPECT_EQ(handler.record.fix.fix_hours, 12);
    EXPECT_EQ(desktop::led_sequence_total(), 1u);
}

// The empty braces zero the record, so its lock pointer is null. EXPECT_DEATH runs the block in a
// child process, so the halt ends that process and the other tests go on. The text is matched
// against what the child prints to stderr.
TEST_F(gps_uart_parse_nmea_test, NoStateLock_Halts) {
    EXPECT_DEATH(
        {
            GpsUart record{};
            gps_uart_parse_nmea(&record, kExampleRmc);
        },
        "furi_assert failed\r\n");
}

// A null record must stop at the assertion with its message, and not fail later on a null access.
TEST_F(gps_uart_parse_nmea_test, NoRecord_Halts) {
    EXPECT_DEATH(gps_uart_parse_nmea(nullptr, kExampleRmc), "furi_assert failed\r\n");
}

}  // namespace
