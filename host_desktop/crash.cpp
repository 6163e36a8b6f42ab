// The crash routine: the message on standard error, then abort (the device halts).

#include <cstdio>
#include <cstdlib>

#include <furi.h>

extern "C" void __furi_crash(const char* message) {
    std::fputs(message != nullptr ? message : "furi_crash\r\n", stderr);
    std::fflush(stderr);
    std::abort();
}
