// The whole receiver: bytes fed through port 0's receive hook in chosen chunks, the worker on its
// thread, on the host's manual clock. What the worker hands to the sentence handler is seen
// through the blinks (and the fix at each blink).

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <notification/notification_messages.h>

#include "receiver/gps_uart.hpp"
#include "tests/receiver/receiver_test_support.hpp"

namespace {

using receiver_test::Blink;
using receiver_test::kExampleGga;
using receiver_test::kExampleRmc;
using receiver_test::numbered_gga;
using receiver_test::numbered_rmc;
using receiver_test::same_fix;
using receiver_test::sentence;
using namespace std::string_literals;

static_assert(WorkerFlagStop == 1 && WorkerFlagRxData == 2, "flag bits the hook and stop use");

class gps_uart_worker_test : public receiver_test::ReceiverTest {
protected:
    // The blinks, as their colours: 'G' green, 'M' magenta.
    std::string colours() {
        std::string text;
        for(const Blink& blink : blinks()) {
            text += blink.sequence == &sequence_blink_green_10     ? 'G'
                    : blink.sequence == &sequence_blink_magenta_10 ? 'M'
                                                                   : '?';
        }
        return text;
    }

    // The blinks equal those of the handler called on every reference line of `bytes`.
    void expect_blinks_of(const std::string& bytes) {
        std::vector<Blink> expected = handler_blinks(bytes);
        std::vector<Blink> actual = blinks();
        ASSERT_EQ(actual.size(), expected.size());
        for(size_t i = 0; i < actual.size(); i++) {
            ASSERT_EQ(actual[i].sequence, expected[i].sequence) << "blink " << i;
            ASSERT_TRUE(same_fix(actual[i].fix, expected[i].fix))
                << "blink " << i << ": " << ::testing::PrintToString(actual[i].fix) << " vs "
                << ::testing::PrintToString(expected[i].fix);
        }
    }
};

TEST_F(gps_uart_worker_test, Start_TakesPortZeroOverAtNineThousandSixHundredBaud) {
    ASSERT_TRUE(desktop::console_enabled());
    ASSERT_FALSE(desktop::uart_hook_installed());
    start();
    EXPECT_FALSE(desktop::console_enabled());
    EXPECT_TRUE(desktop::uart_hook_installed());
    EXPECT_EQ(desktop::uart_baud(), 9600u);
    EXPECT_EQ(desktop::record_open_count(RECORD_NOTIFICATION), 1);
    EXPECT_EQ(desktop::record_close_count(RECORD_NOTIFICATION), 0);
}

TEST_F(gps_uart_worker_test, Stop_GivesThePortBackWithoutTouchingTheBaudRate) {
    start();
    feed(std::string(kExampleRmc) + "\r\n");
    stop();
    EXPECT_TRUE(desktop::console_enabled());
    EXPECT_FALSE(desktop::uart_hook_installed());
    EXPECT_EQ(desktop::uart_baud(), 9600u);  // left as the receiver set it
    EXPECT_EQ(desktop::record_close_count(RECORD_NOTIFICATION), 1);
    EXPECT_GT(desktop::thread_stack_peak("GpsUartWorker"), 0u);  // the worker has ended
    // Bytes that arrive now find no hook.
    uint64_t dropped = desktop::uart_bytes_dropped();
    desktop::uart_feed("$", 1);
    desktop::wait_idle();
    EXPECT_EQ(desktop::uart_bytes_dropped(), dropped + 1);
    EXPECT_EQ(blink_count(), 1u);
}

TEST_F(gps_uart_worker_test, TwoSentencesInOneChunk_HandledInArrivalOrder) {
    start();
    feed(std::string(kExampleRmc) + "\r\n" + kExampleGga + "\r\n");
    EXPECT_EQ(colours(), "GM");
    std::vector<Blink> seen = blinks();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].fix.speed, 22.4f);
    EXPECT_EQ(seen[0].fix.satellites, 0);  // the GGA came after
    EXPECT_EQ(seen[1].fix.satellites, 8);
    EXPECT_EQ(gps_uart_->fix.altitude_unit, 'M');
}

TEST_F(gps_uart_worker_test, SentenceSplitOverChunks_HandledOnceItsLineFeedArrives) {
    const std::string line = std::string(kExampleGga) + "\r";
    for(size_t chunk : {1, 2, 3, 7, 16, 33, 64}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        start();
        feed(line, {chunk});
        EXPECT_EQ(blink_count(), 0u) << "no line before its line feed";
        feed("\n");
        EXPECT_EQ(colours(), "M");
        EXPECT_EQ(gps_uart_->fix.satellites, 8);
        stop();
        clear_blinks();
    }
}

TEST_F(gps_uart_worker_test, CharactersAfterTheLastLineFeed_CompletedByTheNextChunk) {
    start();
    const std::string gga = std::string(kExampleGga) + "\r\n";
    feed(std::string(kExampleRmc) + "\r\n" + gga.substr(0, 30));
    EXPECT_EQ(colours(), "G");
    feed(gga.substr(30, 20));
    EXPECT_EQ(colours(), "G");
    feed(gga.substr(50));
    EXPECT_EQ(colours(), "GM");
}

TEST_F(gps_uart_worker_test, StrayNulsBetweenLines_Skipped) {
    const std::string bytes = "\0\0"s + kExampleRmc + "\r\n\0\0\0"s + kExampleGga + "\r\n\0"s +
                              numbered_rmc(7) + "\n";
    for(size_t chunk : {1, 5, 200}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        start();
        feed(bytes, {chunk});
        EXPECT_EQ(colours(), "GMG");
        expect_blinks_of(bytes);
        stop();
        clear_blinks();
    }
}

// An RMC padded with extra fields (which the parser ignores) to exactly `length` characters
// before the line feed, carriage return included.
std::string padded_rmc(size_t length) {
    std::string body = "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
    // "$" + body + "*HH\r" must come to `length`.
    while(body.size() + 5 < length) body += (length - (body.size() + 5)) >= 2 ? ",0" : "0";
    return sentence(body) + "\r";
}

TEST_F(gps_uart_worker_test, LineOfMoreThan1022Characters_DroppedAndTheNextSentenceHandled) {
    struct Case {
        const char* name;
        std::string before;
    };
    const Case cases[] = {
        {"1023 characters", std::string(1023, 'x') + "\n"},
        {"1024 characters", std::string(1024, 'x') + "\n"},
        {"3000 characters", "$" + std::string(2999, 'x') + "\n"},
        {"a sentence of 1023 characters", padded_rmc(1023) + "\n"},
        {"a sentence of 4000 characters", padded_rmc(4000) + "\n"},
    };
    for(const Case& c : cases) {
        for(size_t chunk : {1000, 64, 1023}) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            start();
            feed(c.before + kExampleGga + "\r\n", {chunk});
            EXPECT_EQ(colours(), "M");
            stop();
            clear_blinks();
        }
    }
}

TEST_F(gps_uart_worker_test, SentenceOf1022Characters_Handled) {
    const std::string line = padded_rmc(1022);
    ASSERT_EQ(line.size(), 1022u);
    for(size_t chunk : {1022, 1023, 100}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        start();
        feed("\0\0"s + line + "\n" + kExampleGga + "\n", {chunk});
        EXPECT_EQ(colours(), "GM");
        stop();
        clear_blinks();
    }
}

TEST_F(gps_uart_worker_test, NulInsideAPartialLine_DropsThatLineOnlyAndLaterSentencesCome) {
    const std::string rmc = std::string(kExampleRmc) + "\r\n";
    const std::string spoilt = rmc.substr(0, 20) + "\0"s + rmc.substr(20);
    const std::string bytes = spoilt + kExampleGga + "\r\n" + numbered_rmc(3) + "\r\n";
    struct Case {
        const char* name;
        std::vector<size_t> chunks;
    };
    const Case cases[] = {
        {"all in one chunk", {bytes.size()}},
        {"NUL ends the first chunk", {21, bytes.size()}},
        {"NUL starts the second chunk", {20, bytes.size()}},
        {"byte by byte", {1}},
        {"chunks of 7", {7}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        feed(bytes, c.chunks);
        EXPECT_EQ(colours(), "MG");
        expect_blinks_of(bytes);
        stop();
        clear_blinks();
    }
}

TEST_F(gps_uart_worker_test, BurstLargerThanTheStreamWhileTheLedWaits_BytesLostNextLineHandled) {
    start();
    desktop::notification_hold();
    const std::string first = numbered_rmc(0) + "\r\n";
    feed(first);
    // The worker now waits in its LED request; everything that arrives goes to the stream.
    std::string burst;
    for(int n = 1; burst.size() <= 7000; n++) burst += numbered_rmc(n) + "\r\n";
    desktop::uart_feed(burst.data(), burst.size());
    desktop::wait_idle();
    desktop::notification_release();
    desktop::wait_idle();
    // The line cut by the loss takes the start of the next arrival with it; the one after comes.
    const std::string after = numbered_gga(1000) + "\r\n" + numbered_gga(1001) + "\r\n";
    feed(after);

    // The stream kept the first 5120 bytes of the burst; the rest was lost.
    expect_blinks_of(first + burst.substr(0, 5120) + after);
    std::vector<Blink> seen = blinks();
    ASSERT_FALSE(seen.empty());
    EXPECT_LT(seen.size(), 1 + burst.size() / first.size()) << "some of the burst was lost";
    const std::vector<Blink> last = handler_blinks(numbered_gga(1001) + "\n");
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(seen.back().sequence, &sequence_blink_magenta_10);
    EXPECT_EQ(seen.back().fix.latitude, last[0].fix.latitude);
    EXPECT_EQ(seen.back().fix.fix_seconds, last[0].fix.fix_seconds);
}

TEST_F(gps_uart_worker_test, DataBeforeTheStateLock_WaitsInTheStreamAndIsHandledOnceItComes) {
    start_without_lock();
    feed(std::string(kExampleRmc) + "\r\n" + kExampleGga + "\r\n", {9});
    EXPECT_EQ(blink_count(), 0u);
    EXPECT_EQ(desktop::mutex_acquire_count(), 0u);
    hand_lock();
    EXPECT_EQ(colours(), "GM");
}

TEST_F(gps_uart_worker_test, StopBeforeTheStateLock_EndsWithoutHandlingPendingData) {
    // The application could not make its lock: it stops the receiver, which never handled a line.
    start_without_lock();
    feed(std::string(kExampleRmc) + "\r\n");
    stop();
    EXPECT_EQ(blink_count(), 0u);
    EXPECT_EQ(desktop::mutex_acquire_count(), 0u);
    EXPECT_EQ(desktop::led_sequence_total(), 0u);
}

TEST_F(gps_uart_worker_test, StopAndDataPendingAtTheWait_EndsWithoutHandlingTheStream) {
    start_without_lock();
    feed(std::string(kExampleRmc) + "\r\n");
    // Its next wait finds the stop flag together with the data flag.
    desktop::fault_flags_wait_returns("GpsUartWorker", WorkerFlagStop | WorkerFlagRxData);
    hand_lock();
    EXPECT_TRUE(desktop::console_enabled()) << "the worker has ended";
    stop();
    EXPECT_EQ(blink_count(), 0u);
}

TEST_F(gps_uart_worker_test, StopWhileADrainWaitsOnTheLed_FinishesTheDrainFirst) {
    start();
    desktop::notification_hold();
    feed(std::string(kExampleRmc) + "\r\n" + kExampleGga + "\r\n");
    EXPECT_EQ(desktop::led_sequence_total(), 1u);
    std::thread stopper([this] { stop(); });
    // Whenever the stop flag lands, the GGA already in rx_buffer is handled before the worker
    // looks at its flags again.
    desktop::notification_release();
    stopper.join();
    EXPECT_EQ(desktop::led_sequence_total(), 2u);
    EXPECT_EQ(colours(), "GM");
}

TEST_F(gps_uart_worker_test, EventsOtherThanAReceivedByte_IgnoredByTheHook) {
    start();
    const std::string line = std::string(kExampleRmc) + "\r\n";
    feed(line.substr(0, 30));
    desktop::uart_irq_event(UartIrqEventIDLE, 'Z');
    desktop::uart_irq_event(UartIrqEventIDLE, '\n');
    desktop::wait_idle();
    feed(line.substr(30));
    EXPECT_EQ(colours(), "G") << "the line arrived whole, no byte of the other events in it";
}

TEST_F(gps_uart_worker_test, NoisyStreamsInRandomChunks_HandleTheLinesOfTheWholeStream) {
    for(unsigned seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        std::string bytes;
        std::uniform_int_distribution<int> token(0, 7);
        for(int i = 0; i < 40; i++) {
            switch(token(rng)) {
            case 0: bytes += numbered_rmc(i) + "\r\n"; break;
            case 1: bytes += numbered_gga(i) + "\n"; break;
            case 2: bytes += std::string(3, '\0'); break;
            case 3: bytes += numbered_rmc(i).substr(0, 25) + "\0"s; break;
            case 4: bytes += std::string(std::uniform_int_distribution<size_t>(1018, 1030)(rng), 'x'); break;
            case 5: bytes += "\n"; break;
            case 6: bytes += "\x93\x01garbage\r"; break;
            default: bytes += numbered_gga(i).substr(0, 30); break;
            }
        }
        std::vector<size_t> chunks;
        for(size_t total = 0; total < bytes.size();) {
            chunks.push_back(std::uniform_int_distribution<size_t>(1, 700)(rng));
            total += chunks.back();
        }
        start();
        feed(bytes, chunks);
        stop();
        expect_blinks_of(bytes);
        clear_blinks();
    }
}

TEST_F(gps_uart_worker_test, EveryRecordingThroughTheReceiver_SameFixesAsTheHandlerOnEachLine) {
    for(const std::string& name : receiver_test::sample_names()) {
        const std::string bytes = receiver_test::sample_bytes(name);
        for(size_t chunk : {7, 64, 1023, 5000}) {
            SCOPED_TRACE(name + ", chunk " + std::to_string(chunk));
            start();
            feed(bytes, {chunk});
            stop();
            ASSERT_GT(blink_count(), 10u);
            expect_blinks_of(bytes);
            clear_blinks();
        }
    }
}

TEST_F(gps_uart_worker_test, AllRecordingsInOneRun_WorkerStackPeakRecorded) {
    std::string all;
    for(const std::string& name : receiver_test::sample_names()) {
        all += receiver_test::sample_bytes(name);
    }
    start();
    feed(all, {256});
    stop();
    expect_blinks_of(all);
    const size_t peak = desktop::thread_stack_peak("GpsUartWorker");
    EXPECT_GT(peak, 0u);
    RecordProperty("worker_stack_peak_bytes", static_cast<int>(peak));
}

// Two sentences of one kind whose every member the handler writes differs.
struct Pair {
    const char* name;
    std::string a;
    std::string b;
};

TEST_F(gps_uart_worker_test, ReaderUnderTheLock_NeverSeesAFixHalfFromOneSentence) {
    const Pair pairs[] = {
        {"RMC", numbered_rmc(1), numbered_rmc(2)},
        {"GGA", numbered_gga(1), numbered_gga(2)},
    };
    for(const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        const std::vector<Blink> a = handler_blinks(pair.a + "\n");
        const std::vector<Blink> b = handler_blinks(pair.b + "\n");
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 1u);
        const GpsFix states[] = {GpsFix{}, a[0].fix, b[0].fix};

        start();
        std::atomic<bool> done{false};
        // A chunk's end: the reader reads at least once, and on until that chunk's blinks have all
        // come (or it has read 200 times), then steps off the lock and acknowledges, so that the host's idleness
        // is exact again (the host counts a thread waiting for a lock another holds as idle).
        std::atomic<int> chunk_end{0};
        std::atomic<int> chunk_end_ack{0};
        std::atomic<int> torn{0};
        std::atomic<int> reads{0};
        // Reads as the drawing hook does: takes the lock waiting at most 25 ms, copies, releases.
        std::thread reader([&] {
            int reads_toward_end = 0;
            while(!done.load()) {
                const int end = chunk_end.load();
                // At least one read per chunk, so a worker quicker than the reader still faces it.
                if(end != 0 && reads_toward_end > 0 &&
                   (blink_count() >= static_cast<size_t>(end) || reads_toward_end >= 200)) {
                    chunk_end_ack = end;
                    while(chunk_end.load() == end && !done.load()) std::this_thread::yield();
                    reads_toward_end = 0;
                    continue;
                }
                void* value = acquire_mutex(&lock_, 25);
                if(value == nullptr) continue;
                if(end != 0) reads_toward_end++;
                const GpsFix snapshot = static_cast<const GpsUart*>(value)->fix;
                release_mutex(&lock_, value);
                reads++;
                bool whole = false;
                for(const GpsFix& state : states) whole = whole || same_fix(snapshot, state);
                if(!whole) torn++;
                std::this_thread::yield();
            }
        });
        struct Join {
            std::atomic<bool>& done;
            std::thread& thread;
            ~Join() {
                done = true;
                if(thread.joinable()) thread.join();
            }
        } join{done, reader};
        constexpr int kSentences = 300;
        constexpr int kPerChunk = 3;
        for(int i = 0; i < kSentences; i += kPerChunk) {
            std::string bytes;
            for(int k = i; k < i + kPerChunk; k++) bytes += (k % 2 ? pair.b : pair.a) + "\r\n";
            desktop::uart_feed(bytes.data(), bytes.size());
            // The stream never holds more than one chunk: each is handled whole before the next.
            const int end = i + kPerChunk;
            chunk_end = end;
            while(chunk_end_ack.load() != end) std::this_thread::yield();
            desktop::wait_idle();
            ASSERT_EQ(blink_count(), static_cast<size_t>(end))
                << "the worker went idle with bytes of this chunk unhandled";
            chunk_end = 0;
        }
        done = true;
        reader.join();
        stop();
        EXPECT_EQ(torn.load(), 0);
        EXPECT_GT(reads.load(), 0);
        EXPECT_EQ(blink_count(), static_cast<size_t>(kSentences));
        clear_blinks();
    }
}

// ---- Broken preconditions ----

TEST_F(gps_uart_worker_test, DisableWithoutARecord_Halts) {
    EXPECT_DEATH(gps_uart_disable(nullptr), "furi_assert failed\r\n");
}

TEST_F(gps_uart_worker_test, StateLockMissing_Halts) {
    EXPECT_DEATH(
        {
            GpsUart* gps_uart = gps_uart_enable();
            gps_uart_set_state_lock(gps_uart, nullptr);
        },
        "furi_assert failed\r\n");
    EXPECT_DEATH(gps_uart_set_state_lock(nullptr, &lock_), "furi_assert failed\r\n");
}

TEST_F(gps_uart_worker_test, FlagWaitReturningAnError_Halts) {
    // The worker's first wait (for the state lock)...
    EXPECT_DEATH(
        {
            desktop::fault_flags_wait_returns("GpsUartWorker", FuriFlagErrorUnknown);
            gps_uart_enable();
            desktop::wait_idle();
        },
        "furi_check failed\r\n");
    // ... and its wait for data.
    EXPECT_DEATH(
        {
            start();
            desktop::fault_flags_wait_returns("GpsUartWorker", FuriFlagErrorUnknown);
            feed(std::string(kExampleRmc) + "\r\n");
        },
        "furi_check failed\r\n");
}

}  // namespace
