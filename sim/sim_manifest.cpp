/*
 * Turns manifest text into a Manifest and then judges the result, in two separate steps:
 * manifest_parse looks at the form of the text, manifest_check compares the parsed numbers with
 * the host's constants. The parser splits the text into lines first, so that the icon can be read
 * by index from the lines below its key, then walks them and records the keys it meets. A last
 * pass finds required keys that never came. The first problem ends either step with its reason,
 * and no state is kept between calls.
 */
#include "sim/sim_manifest.hpp"

#include <cstdint>
#include <set>
#include <sstream>
#include <vector>

namespace sim {

namespace {

constexpr int kFormatVersion = 1;
// Used both as the number of rows and as the length of a row. It has to agree with the size of
// Manifest::icon, which is indexed up to it, and with the 10 written out in the error texts.
constexpr size_t kIconSize = 10;
// A main thread stack larger than this is surely a typo (the device has 256 KiB of RAM).
constexpr uint64_t kStackLimit = 256 * 1024;

// Cuts blanks at the two ends only, so a name keeps its inner spaces. Text made of blanks alone
// gives an empty string.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r";
    size_t first = text.find_first_not_of(blanks);
    if(first == std::string::npos) return "";
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A decimal number of at most 9 digits, no sign: enough for every value of the format.
bool decimal(const std::string& text, uint64_t* value) {
    // Nine digits keep the result at 999999999 or less, so neither the sum below nor a later cast
    // to a 32-bit int can overflow.
    if(text.empty() || text.size() > 9) return false;
    uint64_t result = 0;
    for(char c : text) {
        if(c < '0' || c > '9') return false;
        result = result * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = result;
    return true;
}

std::string at_line(size_t line, const std::string& reason) {
    return "line " + std::to_string(line) + ": " + reason;
}

}  // namespace

bool manifest_parse(const std::string& text, Manifest* manifest, std::string* error) {
    std::vector<std::string> lines;
    {
        std::istringstream stream(text);
        std::string line;
        while(std::getline(stream, line)) {
            // getline splits at the newline only. With CRLF line ends the '\r' would stay, and an
            // icon row would count 11 characters and be refused.
            if(!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
    }

    Manifest result;
    std::set<std::string> seen;
    const std::set<std::string> keys = {
        "manifest_version", "name", "app_version", "stack_size", "api_version", "target", "icon"};

    for(size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const size_t number = i + 1;
        // A '#' starts a comment in the first column only; an indented one goes on to the key
        // checks and is refused. Icon rows that begin with '#' do not come through here, because
        // the icon branch steps over them.
        if(line.empty() || line[0] == '#' || trimmed(line).empty()) continue;

        // The first colon separates, so "name: GPS: Sim" gives the value "GPS: Sim".
        size_t colon = line.find(':');
        if(colon == std::string::npos) {
            *error = at_line(number, "expected \"key: value\", found \"" + line + "\"");
            return false;
        }
        std::string key = trimmed(line.substr(0, colon));
        std::string value = trimmed(line.substr(colon + 1));
        if(keys.count(key) == 0) {
            *error = at_line(number, "unknown key \"" + key + "\"");
            return false;
        }
        if(!seen.insert(key).second) {
            *error = at_line(number, "key \"" + key + "\" given twice");
            return false;
        }

        uint64_t n = 0;
        if(key == "name") {
            if(value.empty()) {
                *error = at_line(number, "the name is empty");
                return false;
            }
            result.name = value;
        } else if(key == "api_version") {
            // Split at the first dot into two whole numbers, not read as a fraction: "11.10" has
            // minor 10 and is newer than "11.5". "11." fails on its empty minor and "11.5.1" on
            // the second dot.
            size_t dot = value.find('.');
            uint64_t major = 0;
            uint64_t minor = 0;
            if(dot == std::string::npos || !decimal(value.substr(0, dot), &major) ||
               !decimal(value.substr(dot + 1), &minor) || major > 9999 || minor > 9999) {
                *error = at_line(number, "api_version must be MAJOR.MINOR, found \"" + value + "\"");
                return false;
            }
            result.api_major = static_cast<int>(major);
            result.api_minor = static_cast<int>(minor);
        } else if(key == "icon") {
            if(!value.empty()) {
                *error = at_line(number, "the icon's rows go on the 10 lines after \"icon:\"");
                return false;
            }
            // Rows are taken as they stand, untrimmed and with no comments or blank lines between
            // them, so a trailing space makes a row invalid.
            for(size_t row = 0; row < kIconSize; ++row) {
                size_t at = i + 1 + row;
                // There is no line to point at when the text ends early, so the error names the
                // line of the icon key.
                if(at >= lines.size()) {
                    *error = at_line(number, "the icon has " + std::to_string(row) +
                                                 " rows, it needs 10");
                    return false;
                }
                const std::string& pixels = lines[at];
                bool valid = pixels.size() == kIconSize &&
                             pixels.find_first_not_of(".#") == std::string::npos;
                if(!valid) {
                    *error = at_line(at + 1, "an icon row is 10 characters of '.' and '#', found \"" +
                                                 pixels + "\"");
                    return false;
                }
                result.icon[row] = pixels;
            }
            // With the key at i = 6 the rows are 7 to 16; i becomes 16 and the loop goes on at 17.
            // Without this step the rows would be parsed as key lines.
            i += kIconSize;
        } else {
            // The keys left over all take a plain number. One added to the set above without a
            // branch below would be accepted and its value dropped.
            if(!decimal(value, &n)) {
                *error = at_line(number, key + " must be a decimal number, found \"" + value + "\"");
                return false;
            }
            if(key == "manifest_version") {
                if(n != kFormatVersion) {
                    *error = at_line(number, "manifest_version " + value +
                                                 " is not supported (this loader reads 1)");
                    return false;
                }
                result.manifest_version = static_cast<int>(n);
            } else if(key == "app_version") {
                result.app_version = static_cast<int>(n);
            } else if(key == "stack_size") {
                if(n == 0 || n > kStackLimit) {
                    *error = at_line(number, "stack_size must be 1 to " +
                                                 std::to_string(kStackLimit) + " bytes, found " +
                                                 value);
                    return false;
                }
                result.stack_size = static_cast<size_t>(n);
            } else if(key == "target") {
                result.target = static_cast<int>(n);
            }
        }
    }

    // Must list the same keys as the set above. The order here decides which missing key is
    // reported when there are several.
    for(const char* key : {"manifest_version", "name", "app_version", "stack_size",
                                  "api_version", "target", "icon"}) {
        if(seen.count(key) == 0) {
            *error = "key \"" + std::string(key) + "\" is missing";
            return false;
        }
    }
    *manifest = result;
    return true;
}

bool manifest_check(const Manifest& manifest, std::string* error) {
    const std::string provided =
        std::to_string(kHostApiMajor) + "." + std::to_string(kHostApiMinor);
    const std::string needed =
        std::to_string(manifest.api_major) + "." + std::to_string(manifest.api_minor);
    // An older major version is refused as well: 10.2 fails on the first test, whatever its minor.
    if(manifest.api_major != kHostApiMajor || manifest.api_minor > kHostApiMinor) {
        *error = "the app needs host interface " + needed + ", this host provides " + provided;
        return false;
    }
    if(manifest.target != kHostTarget) {
        *error = "the app is built for hardware target " + std::to_string(manifest.target) +
                 ", this host is target " + std::to_string(kHostTarget);
        return false;
    }
    return true;
}

}  // namespace sim
