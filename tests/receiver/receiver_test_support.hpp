#pragma once
// Shared by the receiver's tests: sentences with their checksum, the recordings, the reference cut
// of a byte stream into lines, fix comparison by bit pattern, and the fixture that drives the
// desktop host on its manual clock and checks that every lock, record and thread is given back.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <furi.h>
#include <notification/notification_messages.h>

#include "host_desktop/desktop.hpp"
#include "receiver/gps_uart.hpp"

void PrintTo(const GpsFix& fix, std::ostream* os);

namespace receiver_test {

// "$<body>*HH" with the checksum of `body` (exclusive-or of its characters), no line ending.
std::string sentence(const std::string& body);

// The example RMC and GGA of one fix (Munich, 12:35:19 UTC).
constexpr const char* kExampleRmc =
    "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
constexpr const char* kExampleGga =
    "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

// An RMC sentence whose every member the handler writes depends on `n`: distinct for distinct n
// below 3600 (time 10:mm:ss from n, position, speed and course from n).
std::string numbered_rmc(int n);
std::string numbered_gga(int n);

// The names and contents of every recording in samples/.
std::vector<std::string> sample_names();
std::string sample_bytes(const std::string& name);

// The lines a receiver must hand on for `bytes`: the stream split at '\n' (the part after the
// last '\n' is no line yet); NUL bytes at the start of a line are skipped; a line holding a NUL
// after that, or more than 1022 characters, is left out.
std::vector<std::string> reference_lines(const std::string& bytes);

// Fixes compared member by member on their bit patterns (so not-a-number equals itself).
bool same_fix(const GpsFix& a, const GpsFix& b);
uint32_t float_bits(float value);
constexpr uint32_t kQuietNan = 0x7FC00000;  // the quiet not-a-number with the sign bit clear

// A fix with every byte 0xA5: members a call must leave alone keep this pattern.
GpsFix poisoned_fix();

// One LED request seen by the notification listener: its sequence and the fix at that moment.
struct Blink {
    const NotificationSequence* sequence;
    GpsFix fix;
};

// A record for calling the sentence handler directly, with its own state lock and the
// notification service open; no worker.
struct HandlerRecord {
    HandlerRecord();
    ~HandlerRecord();
    HandlerRecord(const HandlerRecord&) = delete;
    HandlerRecord& operator=(const HandlerRecord&) = delete;
    GpsUart record;
    ValueMutex lock;
};

// Resets the host, selects the manual clock and unpaced LED sequences, and records every blink
// with the fix of `watched` (read on the thread that blinks, which is the one writing the fix).
// TearDown stops a receiver a failed test left running and checks the balance of locks, records
// and threads.
class ReceiverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the receiver and hands it a state lock made here; waits until the worker is idle.
    GpsUart* start();
    // Starts the receiver without handing it a lock.
    GpsUart* start_without_lock();
    // Hands the lock made here to a receiver started without one.
    void hand_lock();
    // Stops the receiver started here and deletes its lock.
    void stop();

    // Feeds `bytes` in chunks of the given sizes in turn (the last size repeats), idle after each.
    void feed(const std::string& bytes, const std::vector<size_t>& chunks);
    void feed(const std::string& bytes) { feed(bytes, {bytes.size()}); }

    // The blinks recorded so far, and their removal.
    std::vector<Blink> blinks();
    size_t blink_count();
    void clear_blinks();
    // The record whose fix the listener snapshots (set by start(); HandlerRecord users set theirs).
    void watch(const GpsUart* record) { watched_.store(record); }

    // The blinks the sentence handler gives when called directly on every reference line of
    // `bytes` in turn, starting from the initial fix (a fresh HandlerRecord).
    std::vector<Blink> handler_blinks(const std::string& bytes);

    GpsUart* gps_uart_ = nullptr;
    ValueMutex lock_{};
    bool lock_made_ = false;

private:
    std::mutex blinks_mutex_;
    std::vector<Blink> blinks_;
    std::atomic<const GpsUart*> watched_{nullptr};
};

}  // namespace receiver_test
