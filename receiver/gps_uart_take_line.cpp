#include <cstring>

#include "receiver/gps_uart.hpp"

char* gps_uart_take_line(char* rx_buffer, GpsUartLines* lines) {
    size_t length = lines->rx_length;
    size_t cursor = lines->cursor;

    for(;;) {
        char* rest = rx_buffer + cursor;
        size_t rest_length = length - cursor;
        char* line_feed = static_cast<char*>(std::memchr(rest, '\n', rest_length));

        if(lines->discarding) {
            // The line at the front was already given up (a NUL inside it, or too long): skip
            // everything up to and including its line feed.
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
        // Only NULs were skipped, so the first line feed from here is still `line_feed`.
        rest = rx_buffer + cursor;
        rest_length = length - cursor;

        size_t line_length =
            line_feed != nullptr ? static_cast<size_t>(line_feed - rest) : rest_length;
        bool holds_nul = std::memchr(rest, '\0', line_length) != nullptr;

        if(line_feed == nullptr) {
            // A partial line: keep it for the next receive unless it can never become a line.
            if(holds_nul || line_length >= gps_uart_line_capacity) {
                lines->discarding = true;
                cursor = length;
            }
            break;
        }

        cursor = static_cast<size_t>(line_feed - rx_buffer) + 1;
        if(holds_nul) continue;  // a NUL inside a line spoils that line only
        *line_feed = '\0';
        lines->cursor = cursor;
        return rest;
    }

    // No complete line left: the partial line (if any) moves to the front.
    size_t kept = length - cursor;
    if(kept > 0 && cursor > 0) std::memmove(rx_buffer, rx_buffer + cursor, kept);
    lines->rx_length = kept;
    lines->cursor = 0;
    rx_buffer[kept] = '\0';
    return nullptr;
}
