// Stream buffer: FIFO order across the ring's wrap, loss when full, receive without waiting, and
// a receive that waits for the trigger level on the manual clock.

#include <furi.h>

#include <atomic>
#include <cstring>
#include <string>

#include "tests/host_desktop/host_fixture.hpp"

namespace {

using StreamBufferTest = HostTest;

// Takes what is there without waiting and cuts the string to the number of bytes received, so max
// may exceed the content. The 0xA5 filler would show up if the returned count were larger than
// what was really written.
std::string receive_all(FuriStreamBuffer* stream, size_t max) {
    std::string out(max, '\xA5');
    out.resize(furi_stream_buffer_receive(stream, out.data(), max, 0));
    return out;
}

TEST_F(StreamBufferTest, Bytes_ComeOutInArrivalOrderAcrossTheWrap) {
    FuriStreamBuffer* stream = furi_stream_buffer_alloc(8, 1);
    EXPECT_EQ(furi_stream_buffer_send(stream, "abcdef", 6, 0), 6u);
    // Leaves "ef" in the 8-byte stream, so 8 - 2 = 6 bytes are free and the next send fills it
    // exactly, running past the end of the ring.
    EXPECT_EQ(receive_all(stream, 4), "abcd");
    EXPECT_EQ(furi_stream_buffer_send(stream, "ghijkl", 6, 0), 6u);  // wraps
    EXPECT_EQ(receive_all(stream, 100), "efghijkl");
    furi_stream_buffer_free(stream);
}

TEST_F(StreamBufferTest, Send_WhenFull_LosesWhatDoesNotFit) {
    struct Case {
        const char* name;
        size_t size;
        std::string first;   // sent and left in
        std::string second;  // sent on top
        size_t taken;        // of the second
        std::string held;
    };
    // taken is the smaller of the second string's length and the room left. In "one over", 4 - 2 =
    // 2 of the 3 bytes fit, so "e" is lost and what was already held stays as it was. The last
    // case checks that a stream of size 1 really holds one byte.
    const Case cases[] = {
        {"exactly full", 4, "ab", "cd", 2, "abcd"},
        {"one over", 4, "ab", "cde", 2, "abcd"},
        {"already full", 4, "abcd", "e", 0, "abcd"},
        {"one byte into a full one-byte stream", 1, "x", "y", 0, "x"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FuriStreamBuffer* stream = furi_stream_buffer_alloc(c.size, 1);
        // A waiting time of 0 means the send doesn't wait for room; its return value tells how
        // many bytes were taken.
        furi_stream_buffer_send(stream, c.first.data(), c.first.size(), 0);
        EXPECT_EQ(furi_stream_buffer_send(stream, c.second.data(), c.second.size(), 0), c.taken);
        EXPECT_EQ(receive_all(stream, 100), c.held);
        furi_stream_buffer_free(stream);
    }
}

TEST_F(StreamBufferTest, Receive_Empty_ReturnsZeroAndLeavesDestination) {
    FuriStreamBuffer* stream = furi_stream_buffer_alloc(16, 1);
    unsigned char out[4];
    // The known pattern makes any write to the buffer visible, even though the receive reports 0
    // bytes.
    std::memset(out, 0xA5, sizeof out);
    EXPECT_EQ(furi_stream_buffer_receive(stream, out, sizeof out, 0), 0u);
    for(unsigned char byte : out) EXPECT_EQ(byte, 0xA5);
    furi_stream_buffer_free(stream);
}

TEST_F(StreamBufferTest, TimedReceive_WaitsForTriggerLevelOrItsTime) {
    // With trigger level 2, a waiting receive ends once two bytes are held or its time is up.
    FuriStreamBuffer* stream = furi_stream_buffer_alloc(16, 2);
    // -1 stands for "the first receive has not returned", which a result of 0 bytes could not
    // express.
    std::atomic<int> got{-1};
    std::atomic<uint64_t> at{0};
    TestThread reader("Reader", [&] {
        char out[8];
        got = static_cast<int>(furi_stream_buffer_receive(stream, out, sizeof out, 50));
        at = desktop::clock_now_us();
        // Adds the second result to the first, so got stays at 2 only if the second receive brings
        // nothing.
        got = static_cast<int>(got + furi_stream_buffer_receive(stream, out, sizeof out, 50));
        return 0;
    });
    desktop::wait_idle();
    furi_stream_buffer_send(stream, "a", 1, 0);  // below the trigger level: keeps waiting
    desktop::clock_run_for_ms(10);
    EXPECT_EQ(got.load(), -1);
    furi_stream_buffer_send(stream, "b", 1, 0);  // trigger level reached
    desktop::wait_idle();
    EXPECT_EQ(got.load(), 2);
    // The clock stood at 10 ms when "b" arrived, so 10000 shows that the send ended the wait and
    // not its 50 ms limit.
    EXPECT_EQ(at.load(), 10000u);
    // The second wait began at 10 ms, so its 50 ms are up exactly where this run ends.
    desktop::clock_run_for_ms(50);  // the second receive finds nothing and runs out at 60 ms
    reader.join();
    EXPECT_EQ(got.load(), 2);
    furi_stream_buffer_free(stream);
}

}  // namespace
