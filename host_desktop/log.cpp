// The log: every line kept for tests (unless keeping is off), lines at or below the shown level written as
// "<host ms> [E][GPS] text" to standard error or a chosen file.

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <furi.h>

#include "host_desktop/desktop.hpp"
#include "host_desktop/internal.hpp"

namespace {

struct Log {
    std::mutex lock;  // a leaf: nothing else is taken while it is held
    FuriLogLevel level = FuriLogLevelInfo;
    FILE* file = nullptr;  // null: standard error
    bool keep = true;      // lines are kept for log_lines()
    std::vector<desktop::LogLine> lines;
};

Log& log() {
    static Log* l = new Log;
    return *l;
}

char letter(FuriLogLevel level) {
    switch(level) {
    case FuriLogLevelError: return 'E';
    case FuriLogLevelWarn: return 'W';
    case FuriLogLevelDebug: return 'D';
    case FuriLogLevelTrace: return 'T';
    default: return 'I';
    }
}

// Default means info, for the setting and for a line.
FuriLogLevel effective(FuriLogLevel level) {
    return level == FuriLogLevelDefault ? FuriLogLevelInfo : level;
}

}  // namespace

extern "C" void furi_log_print_format(FuriLogLevel level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if(length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);

    const uint64_t ms = desktop::clock_now_us() / 1000;
    std::string shown = text;
    while(!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();

    Log& l = log();
    std::lock_guard<std::mutex> guard(l.lock);
    if(l.keep) l.lines.push_back(desktop::LogLine{level, tag != nullptr ? tag : "", text});
    const FuriLogLevel limit = effective(l.level);
    if(limit == FuriLogLevelNone || effective(level) > limit) return;
    FILE* out = l.file != nullptr ? l.file : stderr;
    std::fprintf(out, "%llu [%c][%s] %s\n", static_cast<unsigned long long>(ms),
                 letter(effective(level)), tag != nullptr ? tag : "", shown.c_str());
    std::fflush(out);
}

namespace desktop {

void log_set_level(FuriLogLevel level) {
    std::lock_guard<std::mutex> guard(log().lock);
    log().level = level;
}

void log_set_file(FILE* file) {
    std::lock_guard<std::mutex> guard(log().lock);
    log().file = file;
}

void log_set_keep(bool keep) {
    std::lock_guard<std::mutex> guard(log().lock);
    log().keep = keep;
}

std::vector<LogLine> log_lines() {
    std::lock_guard<std::mutex> guard(log().lock);
    return log().lines;
}

namespace detail {

void log_reset() {
    std::lock_guard<std::mutex> guard(log().lock);
    log().level = FuriLogLevelInfo;
    log().file = nullptr;
    log().keep = true;
    log().lines.clear();
}

}  // namespace detail
}  // namespace desktop
