// The worker's cut of rx_buffer into lines, without threads: receives are simulated as the worker
// makes them (at rx_length, at most 1023 - rx_length bytes), in chosen and in random sizes.

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "receiver/gps_uart.hpp"
#include "tests/receiver/receiver_test_support.hpp"

namespace {

using receiver_test::reference_lines;

// The worker's side of the assembly: rx_buffer, the state, and the lines taken so far.
struct Assembly {
    char rx_buffer[1024];
    GpsUartLines lines;
    std::vector<std::string> taken;

    Assembly() { std::memset(rx_buffer, 0xA5, sizeof rx_buffer); }

    // Room the next receive may fill.
    size_t room() const { return gps_uart_line_capacity - lines.rx_length; }

    // One receive of `bytes` (at most room()), then every line it completes.
    void receive(const std::string& bytes) {
        ASSERT_LE(bytes.size(), room());
        std::memcpy(rx_buffer + lines.rx_length, bytes.data(), bytes.size());
        lines.rx_length += bytes.size();
        rx_buffer[lines.rx_length] = '\0';
        while(char* line = gps_uart_take_line(rx_buffer, &lines)) {
            ASSERT_GE(line, rx_buffer);
            ASSERT_LT(line, rx_buffer + sizeof rx_buffer);
            taken.emplace_back(line);
        }
        // Between receives: no line left half-taken, and room for at least one more byte.
        ASSERT_EQ(lines.cursor, 0u);
        ASSERT_LE(lines.rx_length, gps_uart_line_capacity - 1);
        ASSERT_EQ(rx_buffer[lines.rx_length], '\0');
    }

    std::string held() const { return std::string(rx_buffer, lines.rx_length); }
};

// A sentence start followed by `count` copies of `c`. (Built by append: GCC 12 warns falsely on
// "$" + std::string at -O3.)
std::string dollar_then(char c, size_t count) {
    std::string text(1, '$');
    text.append(count, c);
    return text;
}

std::string repeat(char c, size_t count) { return std::string(count, c); }

struct Case {
    const char* name;
    std::vector<std::string> receives;
    std::vector<std::string> lines;
    std::string held;  // characters left at the front of rx_buffer after the last receive
};

TEST(gps_uart_take_line, ChosenReceives_GiveTheLinesAndKeepThePartialLine) {
    using namespace std::string_literals;
    const std::string long_1022 = dollar_then('x', 1021);
    const std::string long_1023 = dollar_then('x', 1022);
    const Case cases[] = {
        {"one line, carriage return kept", {"$A\r\n"}, {"$A\r"}, ""},
        {"two lines in one receive, in order", {"$A\n$B\n"}, {"$A", "$B"}, ""},
        {"characters after the last line feed are kept", {"$A\n$B"}, {"$A"}, "$B"},
        {"kept characters are completed by the next receive", {"$A\n$B", "C\n"}, {"$A", "$BC"}, ""},
        {"line split over many receives", {"$", "G", "P", "\r", "\n"}, {"$GP\r"}, ""},
        {"nothing before the line feed arrives", {"$GPRMC,1"}, {}, "$GPRMC,1"},
        {"empty lines are lines", {"\n\r\n"}, {"", "\r"}, ""},
        {"NULs between lines are skipped", {"\0\0$A\n\0\0\0$B\n\0"s}, {"$A", "$B"}, ""},
        {"NULs before a partial line are skipped", {"\0\0$A"s, "B\n"}, {"$AB"}, ""},
        {"NUL alone at the end of a receive", {"$A\n\0"s, "$B\n"}, {"$A", "$B"}, ""},
        {"NUL alone in a receive", {"\0"s, "$B\n"}, {"$B"}, ""},
        {"NUL inside a line drops that line only", {"$A\0B\n$C\n$D\n"s}, {"$C", "$D"}, ""},
        {"NUL inside a partial line drops it, later lines come", {"$A\0B"s, "B\n$C\n"}, {"$C"}, ""},
        {"NUL inside a partial line after complete lines", {"$A\n$B\0C"s, "\n$D"}, {"$A"}, "$D"},
        {"NUL at the end of a partial line", {"$A\0"s, "\n$B\n"}, {"$B"}, ""},
        {"NULs after a dropped line's start are dropped with it", {"$A\0\0"s, "\0\0x\n\0$B\n"s},
         {"$B"}, ""},
        {"line of 1022 characters is taken", {long_1022.substr(0, 1000), long_1022.substr(1000), "\n"},
         {long_1022}, ""},
        {"line of 1022 characters after NULs is taken",
         {"\0\0\0"s + long_1022.substr(0, 1000), long_1022.substr(1000) + "\n"}, {long_1022}, ""},
        {"line of 1023 characters is dropped, the next is taken",
         {long_1023.substr(0, 1000), long_1023.substr(1000), "\n$C\n"}, {"$C"}, ""},
        {"line of 1022 characters and its line feed fill the buffer",
         {long_1022.substr(0, 1000), long_1022.substr(1000) + "\n"}, {long_1022}, ""},
        {"line of 3000 characters is dropped whole",
         {repeat('y', 1023), repeat('y', 1023), repeat('y', 954) + "\n$C\n"}, {"$C"}, ""},
        {"line feed right after a full buffer ends the dropped line", {repeat('z', 1023), "\n$C"},
         {}, "$C"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Assembly assembly;
        for(const std::string& bytes : c.receives) assembly.receive(bytes);
        EXPECT_EQ(assembly.taken, c.lines);
        EXPECT_EQ(assembly.held(), c.held);
    }
}

TEST(gps_uart_take_line, EmptyBuffer_GivesNoLine) {
    char rx_buffer[1024];
    std::memset(rx_buffer, 0xA5, sizeof rx_buffer);
    GpsUartLines lines;
    EXPECT_EQ(gps_uart_take_line(rx_buffer, &lines), nullptr);
    EXPECT_EQ(lines.rx_length, 0u);
    EXPECT_EQ(rx_buffer[0], '\0');
}

// Feeds `bytes` in receives of sizes drawn from `rng` (each within the room left), as the worker
// receives them from its stream.
std::vector<std::string> assemble_randomly(const std::string& bytes, std::mt19937& rng) {
    Assembly assembly;
    size_t offset = 0;
    // A mix of receive sizes: single bytes, short bursts, and whatever room is left.
    std::uniform_int_distribution<int> style(0, 3);
    while(offset < bytes.size()) {
        size_t room = assembly.room();
        size_t size = 1;
        switch(style(rng)) {
        case 0: size = 1; break;
        case 1: size = std::uniform_int_distribution<size_t>(1, 16)(rng); break;
        case 2: size = std::uniform_int_distribution<size_t>(1, 200)(rng); break;
        default: size = room; break;
        }
        size = std::min({size, room, bytes.size() - offset});
        assembly.receive(bytes.substr(offset, size));
        if(::testing::Test::HasFatalFailure()) break;
        offset += size;
    }
    return assembly.taken;
}

TEST(gps_uart_take_line, RecordingsInRandomReceives_GiveTheLinesOfTheWholeStream) {
    for(const std::string& name : receiver_test::sample_names()) {
        const std::string bytes = receiver_test::sample_bytes(name);
        const std::vector<std::string> expected = reference_lines(bytes);
        ASSERT_GT(expected.size(), 20u) << name;
        for(unsigned seed = 1; seed <= 100; seed++) {
            SCOPED_TRACE(name + " seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            ASSERT_EQ(assemble_randomly(bytes, rng), expected);
        }
    }
}

// A byte stream of sentences broken by the faults a serial line shows: NULs, lost line feeds,
// garbage, bytes with the high bit set, and lines far longer than any sentence, with line lengths
// around the 1022/1023 limit made likely.
std::string noisy_stream(std::mt19937& rng) {
    std::string bytes;
    std::uniform_int_distribution<int> token(0, 11);
    int count = std::uniform_int_distribution<int>(5, 60)(rng);
    for(int i = 0; i < count; i++) {
        switch(token(rng)) {
        case 0:
        case 1: bytes += receiver_test::numbered_rmc(i) + "\r\n"; break;
        case 2: bytes += receiver_test::numbered_gga(i) + "\n"; break;
        case 3: bytes += std::string(std::uniform_int_distribution<size_t>(1, 4)(rng), '\0'); break;
        case 4: bytes += '\n'; break;
        case 5: bytes += "\r"; break;
        case 6: {
            // Garbage, NULs and high-bit bytes included.
            size_t length = std::uniform_int_distribution<size_t>(1, 40)(rng);
            for(size_t k = 0; k < length; k++) {
                bytes += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
            }
            break;
        }
        case 7: {
            // A line of about the buffer's size: 1020 to 1025 characters, then a line feed.
            size_t length = std::uniform_int_distribution<size_t>(1020, 1025)(rng);
            bytes += dollar_then('L', length - 1);
            bytes += '\n';
            break;
        }
        case 8: {
            size_t length = std::uniform_int_distribution<size_t>(1024, 2600)(rng);
            bytes += std::string(length, 'Q');
            break;
        }
        case 9: bytes += receiver_test::numbered_rmc(i).substr(0, 20); break;  // cut short
        case 10:
            bytes += '\0';
            bytes += "$GPGGA,1";
            break;
        default: bytes += "$GPTXT,01,01,02,noise*00\r\n"; break;
        }
    }
    return bytes;
}

TEST(gps_uart_take_line, NoisyStreamsInRandomReceives_GiveTheLinesOfTheWholeStream) {
    for(unsigned seed = 1; seed <= 400; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const std::string bytes = noisy_stream(rng);
        const std::vector<std::string> expected = reference_lines(bytes);
        for(int chunking = 0; chunking < 4; chunking++) {
            ASSERT_EQ(assemble_randomly(bytes, rng), expected);
        }
    }
}

}  // namespace
