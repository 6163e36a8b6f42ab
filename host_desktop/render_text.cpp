// The frame as text for tests: one line "X Y FONT TEXT" per string drawn, in drawing order.

#include <string>

#include "host_desktop/desktop.hpp"

namespace desktop {

// Example: "Speed" centred at 64, 30 in the primary font -> "64 30 0 Speed\n". Trailing blanks
// of the text are kept ("0.0  " stays "0.0  ").
std::string frame_to_text(const Frame& frame) {
    std::string out;
    for(const TextDraw& text : frame.texts) {
        out += std::to_string(text.x);
        out += ' ';
        out += std::to_string(text.y);
        out += ' ';
        out += std::to_string(text.font);
        out += ' ';
        out += text.text;
        out += '\n';
    }
    return out;
}

}  // namespace desktop
