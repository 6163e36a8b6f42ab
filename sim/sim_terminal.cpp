/*
 * Picks a colour depth, switches the terminal to raw key input and back, and decodes the bytes
 * that arrive. Entering raw mode keeps the old settings and descriptor in file-level variables,
 * and a flag raised at the end of a successful entry tells the restore that there is something to
 * undo. KeyDecoder does not touch the terminal: it is a state machine driven by bytes and by times
 * its caller passes in. After each feed() the caller asks pending() for keys that need no further
 * byte.
 */
#include "sim/sim_terminal.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

// Kept for the restore, which may run in a signal handler: plain values only.
struct termios g_saved;
int g_fd = -1;
volatile sig_atomic_t g_raw = 0;

constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[2J";  // alternate screen, cursor off, clear
constexpr char kLeave[] = "\x1b[0m\x1b[?25h\x1b[?1049l";   // colours off, cursor on, main screen

void write_all(int fd, const char* text, size_t size) {
    // write() may take only part of the text, so the loop goes on from the first unsent byte. A
    // result of 0 or less gives up on the rest.
    while(size > 0) {
        ssize_t n = write(fd, text, size);
        if(n <= 0) return;
        text += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

desktop::TerminalColour terminal_colour_from_env() {
    const char* no_colour = getenv("NO_COLOR");
    const char* term = getenv("TERM");
    // Tested before COLORTERM, so NO_COLOR wins even where 24-bit colour is announced.
    if(no_colour != nullptr || term == nullptr || strcmp(term, "dumb") == 0) {
        return desktop::TerminalColour::None;
    }
    const char* colour_term = getenv("COLORTERM");
    if(colour_term != nullptr &&
       (strcmp(colour_term, "truecolor") == 0 || strcmp(colour_term, "24bit") == 0)) {
        return desktop::TerminalColour::TrueColour;
    }
    return desktop::TerminalColour::Palette256;
}

bool terminal_raw_enter(int fd, std::string* error) {
    struct termios settings;
    if(tcgetattr(fd, &settings) != 0) {
        *error = std::string("the keyboard is not a terminal: ") + strerror(errno);
        return false;
    }
    // Saved before the flags below are changed; a later copy would make the restore put raw mode
    // back.
    g_saved = settings;
    g_fd = fd;
    // With ICRNL off, Enter arrives as '\r' instead of '\n'; the decoder takes both. With IXON
    // off, Ctrl-S no longer freezes the output.
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                                ICRNL | IXON);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    // ISIG stays on: Ctrl-C raises SIGINT, whose handler ends the app and restores the terminal.
    // Ctrl-Z would stop the program with the terminal still raw, so it is switched off.
    settings.c_cc[VSUSP] = _POSIX_VDISABLE;
    // A blocking read returns as soon as one byte is there, with no timer between bytes; the Esc
    // time-out is left to KeyDecoder.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if(tcsetattr(fd, TCSANOW, &settings) != 0) {
        *error = std::string("cannot set the terminal to raw mode: ") + strerror(errno);
        return false;
    }
    g_raw = 1;
    // The size less one leaves out the string's closing zero byte.
    write_all(STDOUT_FILENO, kEnter, sizeof(kEnter) - 1);
    return true;
}

void terminal_restore() {
    if(!g_raw) return;
    g_raw = 0;
    write_all(STDOUT_FILENO, kLeave, sizeof(kLeave) - 1);
    tcsetattr(g_fd, TCSANOW, &g_saved);
}

bool KeyDecoder::plain(uint8_t byte, KeyAction* action) const {
    switch(byte) {
    case '\r':
    case '\n':
    case ' ':
    case 'e':
    case 'z':
        *action = {InputKeyOk, false};
        return true;
    case 'E':
    case 'Z':
        *action = {InputKeyOk, true};
        return true;
    case 0x7f:  // Backspace on most terminals
    case 0x08:  // Backspace on some others (Ctrl-H)
    case 'x':
        *action = {InputKeyBack, false};
        return true;
    case 'X':
        *action = {InputKeyBack, true};
        return true;
    default:
        break;
    }
    struct Letter {
        char lower;
        InputKey key;
    };
    static constexpr Letter kLetters[] = {
        {'h', InputKeyLeft}, {'j', InputKeyDown}, {'k', InputKeyUp}, {'l', InputKeyRight},
        {'a', InputKeyLeft}, {'s', InputKeyDown}, {'w', InputKeyUp}, {'d', InputKeyRight},
    };
    for(const Letter& letter : kLetters) {
        if(byte == letter.lower) {
            *action = {letter.key, false};
            return true;
        }
        // Capitals lie at a fixed distance in ASCII: for 'h', 104 - 97 + 65 = 72, which is 'H'.
        if(byte == letter.lower - 'a' + 'A') {
            *action = {letter.key, true};
            return true;
        }
    }
    return false;
}

bool KeyDecoder::feed(uint8_t byte, uint64_t now_us, KeyAction* action) {
    switch(state_) {
    case State::Ground:
        if(byte == 0x1b) {
            state_ = State::Escape;
            // No key can be reported yet, since an arrow key starts with the same byte. An Esc at
            // 1,000,000 us waits until 1,050,000.
            escape_at_us_ = now_us + kEscapeTimeoutUs;
            return false;
        }
        return plain(byte, action);
    case State::Escape:
        // Terminals send arrows as Esc [ A or, in application mode, Esc O A, so both bytes open a
        // sequence.
        if(byte == '[' || byte == 'O') {
            state_ = State::Sequence;
            sequence_.clear();
            return false;
        }
        // The Esc was alone: it is Back, and this byte starts afresh.
        state_ = State::Ground;
        // One call can report only one key, so this byte is kept. Call pending() before the next
        // feed(), or a later byte is decoded ahead of it.
        has_follower_ = true;
        follower_ = byte;
        *action = {InputKeyBack, false};
        return true;
    case State::Sequence:
        // A byte in this range ends the sequence. For Esc [ 1 ; 2 A the bytes "1;2" are collected
        // and 'A' (0x41) gives Up, held.
        if(byte >= 0x40 && byte <= 0x7e) {
            state_ = State::Ground;
            // Parameters (e.g. "1;2" for Shift) mean a modifier was held: hold the key.
            bool hold = !sequence_.empty();
            switch(byte) {
            case 'A':
                *action = {InputKeyUp, hold};
                return true;
            case 'B':
                *action = {InputKeyDown, hold};
                return true;
            case 'C':
                *action = {InputKeyRight, hold};
                return true;
            case 'D':
                *action = {InputKeyLeft, hold};
                return true;
            default:
                return false;  // function keys and the like mean nothing here
            }
        }
        // The cap bounds memory on endless input. Dropping the rest changes nothing, as only
        // emptiness is tested.
        if(sequence_.size() < 16) sequence_.push_back(static_cast<char>(byte));
        return false;
    }
    return false;
}

bool KeyDecoder::pending(uint64_t now_us, KeyAction* action) {
    if(has_follower_) {
        has_follower_ = false;
        uint8_t byte = follower_;
        // False can mean that the kept byte was another Esc, which now waits with a new deadline.
        return feed(byte, now_us, action);
    }
    if(state_ == State::Escape && now_us >= escape_at_us_) {
        state_ = State::Ground;
        *action = {InputKeyBack, false};
        return true;
    }
    return false;
}

uint64_t KeyDecoder::deadline_us() const {
    // A kept follower has no deadline, so 0 does not mean that pending() has nothing to give.
    return state_ == State::Escape ? escape_at_us_ : 0;
}

}  // namespace sim
