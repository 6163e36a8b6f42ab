#include <algorithm>
#include <cstring>

#include "receiver/gps_uart.hpp"

char* gps_uart_take_line(char* rx_buffer, GpsUartLines* lines) {
    const size_t length = lines->rx_length;
    size_t cursor = lines->cursor;

    for(;;) {
        if(lines->discarding) {
            // The line being received was given up (a NUL inside it, or too long): drop
            // everything up to and including its line feed.
            char* line_feed =
                static_cast<char*>(std::memchr(rx_buffer + cursor, '\n', length - cursor));
            if(line_feed == nullptr) {
                cursor = length;
                break;
            }
            cursor = static_cast<size_t>(line_feed - rx_buffer) + 1;
            lines->discarding = false;
            continue;
        }

        // NUL bytes between lines are noise from the wire; skip them.
        while(cursor < length && rx_buffer[cursor] == '\0') cursor++;
        const size_t start = cursor;
        // The worker receives a byte or a few at a time: what an earlier call already searched
        // (the partial line kept at the front) is not searched again.
        const size_t from = std::max(start, lines->checked);
        lines->checked = 0;
        char* line_feed = static_cast<char*>(std::memchr(rx_buffer + from, '\n', length - from));
        const size_t end = line_feed != nullptr ? static_cast<size_t>(line_feed - rx_buffer) : length;
        const bool holds_nul = std::memchr(rx_buffer + from, '\0', end - from) != nullptr;

        if(line_feed == nullptr) {
            // A partial line: kept for the next receive unless it can never become a line.
            if(holds_nul || length - start >= gps_uart_line_capacity) {
                lines->discarding = true;
                cursor = length;
            }
            break;
        }

        cursor = end + 1;
        if(holds_nul) continue;  // a NUL inside a line spoils that line only
        *line_feed = '\0';
        lines->cursor = cursor;
        return rx_buffer + start;
    }

    // No complete line left: the partial line, if any, moves to the front. It holds neither a
    // line feed nor a NUL, and starts with no NUL.
    const size_t kept = length - cursor;
    if(kept > 0 && cursor > 0) std::memmove(rx_buffer, rx_buffer + cursor, kept);
    lines->rx_length = kept;
    lines->cursor = 0;
    lines->checked = kept;
    rx_buffer[kept] = '\0';
    return nullptr;
}
