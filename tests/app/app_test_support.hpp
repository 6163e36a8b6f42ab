#pragma once
// Shared by the app's tests and its idle driver: the manifest as the loader reads it, starting
// the app on its own main thread the way the loader does, and the expected screen.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <furi.h>

#include "host_desktop/desktop.hpp"

namespace app_test {

// app/manifest.txt: `key: value` entries and the icon's ten rows.
struct Manifest {
    std::map<std::string, std::string> entries;
    std::vector<std::string> icon;
};
// Reads the manifest at `path`; false with `error` set when a line does not follow its format.
bool manifest_read(const std::string& path, Manifest* manifest, std::string* error);
std::string manifest_path();
// The main stack size the manifest asks for (fails the calling test when absent).
size_t manifest_stack_size();

// The name the app's main thread runs under.
constexpr const char* kAppThreadName = "GPS";

// The app on its main thread, started as the loader starts it.
struct AppRun {
    FuriThread* thread = nullptr;
};
// Starts gps_app on a new thread with the manifest's stack and waits until every host thread is
// idle (the app then waits in its event loop, or has already returned).
AppRun app_start();
// True once the app's entry function has returned.
bool app_ended();
// Joins the app's thread (which must have ended) and returns the entry function's result.
int32_t app_join(AppRun* run);

// Log lines recorded since reset() at `level` with tag "GPS" and exactly `text`.
size_t log_count(FuriLogLevel level, const std::string& text);

// The seven labels followed by the seven values, as "x y font text" lines in drawing order.
std::vector<std::string> screen_lines(const std::vector<std::string>& values);
std::vector<std::string> frame_lines(const desktop::Frame& frame);

// The value texts on a frame of the fix screen (the last seven strings drawn); empty when the
// frame holds fewer than fourteen.
std::vector<std::string> frame_values(const desktop::Frame& frame);

// An NMEA sentence "$<body>*HH" with the checksum of `body` (XOR of its characters), CR LF ended.
std::string sentence(const std::string& body);

// Examples of an RMC and a GGA sentence from the same fix (Munich, 12:35:19 UTC).
constexpr const char* kExampleRmc =
    "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
constexpr const char* kExampleGga =
    "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

}  // namespace app_test
