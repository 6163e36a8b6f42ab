/*
 * Makes numbered NMEA sentences, cuts byte streams into the lines a receiver should hand on, and
 * drives a receiver on a manual clock. A listener copies the watched record's fix at each blink
 * into a list guarded by a mutex, because the worker appends to it while the test thread reads. A
 * test goes start, feed, blinks, stop; handler_blinks gives the reference for the same bytes by
 * calling the sentence handler line by line.
 */
#include "tests/receiver/receiver_test_support.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host_desktop/sched.hpp"

// Kept outside receiver_test so that GoogleTest finds it by argument-dependent lookup on GpsFix.
// Seven digits do not tell every float apart: two fixes that same_fix rejects can print alike.
void PrintTo(const GpsFix& fix, std::ostream* os) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "{lat %.7g lon %.7g speed %.7g course %.7g alt %.7g unit 0x%02x sats %d "
                  "time %d:%d:%d}",
                  static_cast<double>(fix.latitude), static_cast<double>(fix.longitude),
                  static_cast<double>(fix.speed), static_cast<double>(fix.course),
                  static_cast<double>(fix.altitude),
                  static_cast<unsigned>(static_cast<unsigned char>(fix.altitude_unit)),
                  fix.satellites, fix.fix_hours, fix.fix_minutes, fix.fix_seconds);
    *os << text;
}

namespace receiver_test {

std::string sentence(const std::string& body) {
    unsigned checksum = 0;
    // The exclusive-or of bytes stays within 0 to 255, so two hex digits hold it: body "AB" gives
    // 0x41 ^ 0x42 = 0x03 and "$AB*03".
    for(char c : body) checksum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", checksum);
    return "$" + body + tail;
}

namespace {

// "DDMM.FFF" (or "DDDMM.FFF") from thousandths of a minute.
std::string minutes_text(int thousandths, int width) {
    char text[32];
    // The width counts degrees and whole minutes together: 1000007 with width 4 gives "1000.007",
    // 10 degrees and 0.007 minutes.
    std::snprintf(text, sizeof text, "%0*d.%03d", width, thousandths / 1000, thousandths % 1000);
    return text;
}

std::string time_text(int n) {
    char text[16];
    // The text repeats every 120 numbers, so the time alone does not identify n; n = 61 gives
    // "130107".
    std::snprintf(text, sizeof text, "%02d%02d%02d", n % 24, n % 60, (n * 7) % 60);
    return text;
}

std::string tenths_text(int tenths) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d", tenths / 10, tenths % 10);
    return text;
}

}  // namespace

std::string numbered_rmc(int n) {
    // n has to stay within 0 to 3600, or the speed or the course turns negative. Up to 3599 the
    // minutes stay below 60 (7 * 3599 gives 25.193, 11 * 3599 gives 39.589), and the position
    // tells apart numbers whose times agree.
    return sentence("GPRMC," + time_text(n) + ",A," + minutes_text(1000000 + 7 * n, 4) + ",N," +
                    minutes_text(2000000 + 11 * n, 5) + ",E," + tenths_text(n) + "," +
                    tenths_text(3600 - n) + ",230394,003.1,W");
}

std::string numbered_gga(int n) {
    return sentence("GPGGA," + time_text(n) + "," + minutes_text(3000000 + 13 * n, 4) + ",S," +
                    minutes_text(1000000 + 17 * n, 5) + ",W,1," + std::to_string(1 + n % 12) +
                    ",0.9," + tenths_text(1000 + n) + "," + (n % 2 ? "M" : "F") + ",46.9,M,,");
}

std::vector<std::string> sample_names() {
    std::vector<std::string> names;
    for(const auto& entry : std::filesystem::directory_iterator(GPS_SOURCE_DIR "/samples")) {
        if(entry.path().extension() == ".log") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string sample_bytes(const std::string& name) {
    std::ifstream file(std::string(GPS_SOURCE_DIR "/samples/") + name, std::ios::binary);
    // A fatal assertion cannot be used in a function that returns a value, so a missing file
    // records a failure and gives an empty string.
    EXPECT_TRUE(file.good()) << name;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> reference_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    for(;;) {
        size_t line_feed = bytes.find('\n', start);
        if(line_feed == std::string::npos) break;
        std::string line = bytes.substr(start, line_feed - start);
        start = line_feed + 1;
        size_t first = line.find_first_not_of('\0');
        // A line of NULs alone becomes an empty line and is kept. The length check below counts
        // what is left, a carriage return included.
        line = first == std::string::npos ? std::string() : line.substr(first);
        if(line.find('\0') != std::string::npos) continue;
        if(line.size() > 1022) continue;
        lines.push_back(line);
    }
    return lines;
}

uint32_t float_bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

bool same_fix(const GpsFix& a, const GpsFix& b) {
    // Comparing by member leaves out padding, whose bytes may differ between equal fixes.
    return float_bits(a.latitude) == float_bits(b.latitude) &&
           float_bits(a.longitude) == float_bits(b.longitude) &&
           float_bits(a.speed) == float_bits(b.speed) &&
           float_bits(a.course) == float_bits(b.course) &&
           float_bits(a.altitude) == float_bits(b.altitude) &&
           a.altitude_unit == b.altitude_unit && a.satellites == b.satellites &&
           a.fix_hours == b.fix_hours && a.fix_minutes == b.fix_minutes &&
           a.fix_seconds == b.fix_seconds;
}

GpsFix poisoned_fix() {
    GpsFix fix;
    std::memset(static_cast<void*>(&fix), 0xA5, sizeof fix);
    return fix;
}

HandlerRecord::HandlerRecord() : record{} {
    record.notifications = static_cast<NotificationApp*>(furi_record_open(RECORD_NOTIFICATION));
    bool made = init_mutex(&lock, &record, sizeof record);
    EXPECT_TRUE(made);
    // Stored once init_mutex has set the lock up. The record refers to the lock by address, so
    // neither may move, hence no copying.
    record.state_lock.store(&lock);
}

HandlerRecord::~HandlerRecord() {
    delete_mutex(&lock);
    furi_record_close(RECORD_NOTIFICATION);
}

void ReceiverTest::SetUp() {
    // The worker is a second thread, so a death test runs the program anew instead of going on in
    // a forked copy.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    desktop::reset();
    desktop::clock_set_mode(desktop::ClockMode::Manual);
    // LED delays pass at once, so a blink never holds the worker on the frozen clock.
    desktop::notification_set_paced(false);
    desktop::notification_set_listener([this](const NotificationSequence* sequence) {
        // Runs on the thread that asks for the blink: the worker (or the test thread when the
        // handler is called directly), the only writer of the fix, so it reads it safely.
        const GpsUart* record = watched_.load();
        Blink blink{sequence, record != nullptr ? record->fix : GpsFix{}};
        std::lock_guard<std::mutex> guard(blinks_mutex_);
        blinks_.push_back(blink);
    });
}

void ReceiverTest::TearDown() {
    // A worker still running could blink or take locks while the listener is removed and the
    // counts are compared, so it is stopped first.
    if(gps_uart_ != nullptr) stop();
    desktop::notification_set_listener(nullptr);
    EXPECT_EQ(desktop::mutex_acquire_count(), desktop::mutex_release_count());
    EXPECT_EQ(desktop::record_open_count(RECORD_NOTIFICATION),
              desktop::record_close_count(RECORD_NOTIFICATION));
    EXPECT_EQ(desktop::record_open_count(RECORD_GUI), desktop::record_close_count(RECORD_GUI));
    for(const std::string& name : desktop::sched::registered_threads()) {
        EXPECT_NE(name, "GpsUartWorker") << "the worker is still running";
    }
    EXPECT_TRUE(desktop::console_enabled());
    EXPECT_FALSE(desktop::uart_hook_installed());
    desktop::reset();
}

GpsUart* ReceiverTest::start_without_lock() {
    gps_uart_ = gps_uart_enable();
    watch(gps_uart_);
    desktop::wait_idle();
    return gps_uart_;
}

void ReceiverTest::hand_lock() {
    lock_made_ = init_mutex(&lock_, gps_uart_, sizeof(GpsUart));
    EXPECT_TRUE(lock_made_);
    gps_uart_set_state_lock(gps_uart_, &lock_);
    desktop::wait_idle();
}

GpsUart* ReceiverTest::start() {
    start_without_lock();
    hand_lock();
    return gps_uart_;
}

void ReceiverTest::stop() {
    // The receiver was given the lock's address, so it ends before delete_mutex. Nothing may read
    // the record after this call, so the listener's pointer is cleared too.
    gps_uart_disable(gps_uart_);
    gps_uart_ = nullptr;
    watch(nullptr);
    if(lock_made_) delete_mutex(&lock_);
    lock_made_ = false;
}

void ReceiverTest::feed(const std::string& bytes, const std::vector<size_t>& chunks) {
    size_t offset = 0;
    size_t index = 0;
    while(offset < bytes.size()) {
        // Sizes {3, 2} cut 10 bytes into 3, 2, 2, 2, 1. Non-empty bytes need at least one size; a
        // size of 0 becomes 1, so the loop moves on.
        size_t chunk = chunks[std::min(index, chunks.size() - 1)];
        chunk = std::min(std::max<size_t>(chunk, 1), bytes.size() - offset);
        desktop::uart_feed(bytes.data() + offset, chunk);
        desktop::wait_idle();
        offset += chunk;
        index++;
    }
}

std::vector<Blink> ReceiverTest::blinks() {
    std::lock_guard<std::mutex> guard(blinks_mutex_);
    return blinks_;
}

size_t ReceiverTest::blink_count() {
    std::lock_guard<std::mutex> guard(blinks_mutex_);
    return blinks_.size();
}

void ReceiverTest::clear_blinks() {
    std::lock_guard<std::mutex> guard(blinks_mutex_);
    blinks_.clear();
}

std::vector<Blink> ReceiverTest::handler_blinks(const std::string& bytes) {
    const GpsUart* before = watched_.load();
    std::vector<Blink> saved = blinks();
    clear_blinks();
    {
        HandlerRecord handler;
        watch(&handler.record);
        for(const std::string& line : reference_lines(bytes)) {
            gps_uart_parse_nmea(&handler.record, line.c_str());
        }
        // Done while the handler still exists, so the listener is not left with a pointer to a
        // destroyed record.
        watch(before);
    }
    std::vector<Blink> result = blinks();
    // Taken after blinks() has returned, as that locks the same mutex, which is not recursive.
    std::lock_guard<std::mutex> guard(blinks_mutex_);
    blinks_ = saved;
    return result;
}

}  // namespace receiver_test
