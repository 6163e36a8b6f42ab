#pragma once
// The terminal side of gps-sim: the colour depth to draw in, raw keyboard mode with a restore that
// runs on every exit path, and the decoding of key bytes into the device's keys.

#include <cstdint>
#include <string>

#include "host_desktop/desktop.hpp"

namespace sim {

// The colour depth from the environment: none when NO_COLOR is set (to anything) or TERM is
// "dumb" or unset; 24-bit when COLORTERM is "truecolor" or "24bit"; else the 256-colour palette.
desktop::TerminalColour terminal_colour_from_env();

// Puts the terminal on `fd` into raw mode for key input (no echo, no line editing, bytes as they
// come; Ctrl-C still raises SIGINT, Ctrl-Z is off), switches to the alternate screen and hides the
// cursor. The settings before are kept for terminal_restore(). False with a reason in `error`
// when `fd` is not a terminal.
bool terminal_raw_enter(int fd, std::string* error);
// Gives the terminal back exactly as terminal_raw_enter found it (settings, main screen, cursor).
// Safe to call more than once and from a signal handler (only write() and tcsetattr()).
void terminal_restore();

// What one key event from the keyboard asks for.
struct KeyAction {
    InputKey key;
    bool hold;  // true: hold the key down long enough for long and repeat events
};

// Turns the bytes a terminal sends into keys. Arrows (plain or with modifiers: those hold), H J K L
// and W A S D for directions; Enter, Space, E, Z for OK; Backspace, Esc, X for Back. Capital
// letters hold the key. A lone Esc is Back once kEscapeTimeoutUs has passed with nothing after it.
class KeyDecoder {
public:
    static constexpr uint64_t kEscapeTimeoutUs = 50'000;

    // Feeds one byte received at host time `now_us`; true with `action` filled when a key is
    // complete. An Esc that turns out to be alone (another Esc or a plain key follows) comes out
    // first, and the byte after it is kept for the next call to pending().
    bool feed(uint8_t byte, uint64_t now_us, KeyAction* action);
    // A key that completed without a new byte: the lone Esc after its time-out, or the key after
    // an Esc that was not the start of a sequence.
    bool pending(uint64_t now_us, KeyAction* action);
    // Host time at which pending() may give a lone Esc; 0 when none waits.
    uint64_t deadline_us() const;

private:
    enum class State { Ground, Escape, Sequence };
    bool plain(uint8_t byte, KeyAction* action) const;
    State state_ = State::Ground;
    uint64_t escape_at_us_ = 0;
    std::string sequence_;
    bool has_follower_ = false;
    uint8_t follower_ = 0;
};

}  // namespace sim
