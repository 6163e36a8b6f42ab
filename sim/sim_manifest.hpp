#pragma once
// The app manifest as the desktop loader reads it (app/manifest.txt describes the format), and the
// loader's check of what the app needs against what this host provides.

#include <array>
#include <cstddef>
#include <string>

namespace sim {

struct Manifest {
    int manifest_version = 0;        // format version of the manifest itself (this loader reads 1)
    std::string name;                // the app's name, e.g. "GPS"
    int app_version = 0;             // the app's own version
    size_t stack_size = 0;           // bytes of stack for the app's main thread
    int api_major = 0;               // host interface version the app is built for, MAJOR.MINOR
    int api_minor = 0;
    int target = 0;                  // hardware target number
    std::array<std::string, 10> icon;  // 10 rows of 10 characters, '.' clear, '#' set, top first
};

// What this host provides: interface 11.5 on hardware target 7.
constexpr int kHostApiMajor = 11;
constexpr int kHostApiMinor = 5;
constexpr int kHostTarget = 7;

// Reads a manifest from its text. False with a one-line reason in `error` ("line 4: unknown key
// \"colour\"") when the text is not a manifest of format version 1: a missing, repeated or unknown
// key, a value that is not a decimal number where one is needed, an icon that is not 10 rows of
// 10 '.' or '#'. `manifest` is filled only on success.
// Example: the text of app/manifest.txt -> name "GPS", stack_size 1024, api 11.5, target 7.
bool manifest_parse(const std::string& text, Manifest* manifest, std::string* error);

// True when this host can run the app: the same interface major version and a minor version no
// newer than the host's (an app built for 11.3 runs on 11.5, one for 11.6 or 12.0 does not), and
// the same hardware target. Otherwise false with a one-line reason in `error`.
bool manifest_check(const Manifest& manifest, std::string* error);

}  // namespace sim
