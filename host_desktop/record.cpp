// Records: the shared services by name, with open and close counted per name.

#include <cstring>
#include <map>
#include <string>

#include <furi.h>

#include "host_desktop/desktop.hpp"
#include "host_desktop/internal.hpp"

namespace {

// Hands out the two known services by name and checks that closes never outnumber opens. Both
// totals only grow until a reset, so the records still open are opened minus closed. The counts
// don't control a service's lifetime: closing the last one destroys nothing. Bad names and surplus
// closes abort the process.
struct Count {
    int opened = 0;
    int closed = 0;
};

std::map<std::string, Count>& counts() {  // under sched::lock()
    static auto* c = new std::map<std::string, Count>;
    return *c;
}

bool known(const char* name) {
    return std::strcmp(name, RECORD_GUI) == 0 || std::strcmp(name, RECORD_NOTIFICATION) == 0;
}

}  // namespace

extern "C" {

void* furi_record_open(const char* name) {
    if(name == nullptr) desktop::detail::crashf("furi_record_open: no record name");
    if(!known(name)) desktop::detail::crashf("furi_record_open: unknown record \"%s\"", name);
    {
        std::lock_guard<std::mutex> guard(desktop::sched::lock());
        ++counts()[name].opened;
    }
    if(std::strcmp(name, RECORD_GUI) == 0) return desktop::detail::gui_service();
    // known() let only two names through, so this must be the notification record; a name added
    // there needs its own branch here.
    return desktop::detail::notification_service();
}

void furi_record_close(const char* name) {
    if(name == nullptr) desktop::detail::crashf("furi_record_close: no record name");
    if(!known(name)) desktop::detail::crashf("furi_record_close: unknown record \"%s\"", name);
    std::lock_guard<std::mutex> guard(desktop::sched::lock());
    Count& count = counts()[name];
    // Tested before counting: after 2 opens and 2 closes, a third close aborts. A name never
    // opened fails too, as 0 >= 0.
    if(count.closed >= count.opened) {
        desktop::detail::crashf("furi_record_close: record \"%s\" closed more often than opened",
                                name);
    }
    ++count.closed;
}

}  // extern "C"

namespace desktop {

int record_open_count(const char* name) {
    std::lock_guard<std::mutex> guard(sched::lock());
    // find() adds no entry, so asking about an unopened name gives 0 and leaves the map unchanged;
    // name must not be null.
    auto found = counts().find(name);
    return found == counts().end() ? 0 : found->second.opened;
}

int record_close_count(const char* name) {
    std::lock_guard<std::mutex> guard(sched::lock());
    auto found = counts().find(name);
    return found == counts().end() ? 0 : found->second.closed;
}

namespace detail {

// A record still open across this call loses its count, so closing it afterwards aborts.
void record_reset() {
    std::lock_guard<std::mutex> guard(sched::lock());
    counts().clear();
}

}  // namespace detail
}  // namespace desktop
