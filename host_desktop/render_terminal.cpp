// The frame for a terminal: 128 columns x 32 rows of Unicode half blocks, each character cell
// holding two pixels one above the other, in the device's colours (dark pixels on the orange
// backlight) or, without colour, in the terminal's own.

#include <string>

#include "host_desktop/desktop.hpp"

namespace {

constexpr const char* kEmpty = " ";
constexpr const char* kUpperHalf = "\u2580";
constexpr const char* kLowerHalf = "\u2584";
constexpr const char* kFullBlock = "\u2588";

std::string rgb(const char* plane, const uint8_t (&colour)[3]) {
    return std::string("\x1b[") + plane + ";2;" + std::to_string(colour[0]) + ";" +
           std::to_string(colour[1]) + ";" + std::to_string(colour[2]) + "m";
}

}  // namespace

namespace desktop {

std::string frame_to_terminal(const Frame& frame, TerminalColour colour) {
    // Foreground draws the pixels, background is the backlight.
    std::string start;
    switch(colour) {
    case TerminalColour::TrueColour: start = rgb("38", kPixel) + rgb("48", kBacklight); break;
    case TerminalColour::Palette256: start = "\x1b[38;5;16m\x1b[48;5;208m"; break;
    case TerminalColour::None: break;
    }
    const std::string end = colour == TerminalColour::None ? "" : "\x1b[0m";

    std::string out;
    out.reserve(32 * (128 * 3 + start.size() + end.size() + 1));
    for(int row = 0; row < 32; ++row) {
        out += start;
        for(int x = 0; x < 128; ++x) {
            const bool top = frame_pixel(frame, x, 2 * row);
            const bool bottom = frame_pixel(frame, x, 2 * row + 1);
            out += top ? (bottom ? kFullBlock : kUpperHalf) : (bottom ? kLowerHalf : kEmpty);
        }
        out += end;
        out += '\n';
    }
    return out;
}

}  // namespace desktop
