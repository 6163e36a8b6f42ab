/*
 * Runs the app's entry function on a thread sized by the manifest, and turns screens, frames and
 * sentences into plain strings that tests can compare. app_start clears the ended flag, launches
 * the thread and returns once the host is idle; app_ended then reads the flag that the thread sets
 * on its way out, and app_join collects the result and frees the thread. The manifest is parsed
 * anew at each start for the stack size. screen_lines and frame_lines write the same "x y font
 * text" form, so an expected screen and a drawn frame compare line by line.
 */
#include "tests/app/app_test_support.hpp"

#include <atomic>
#include <cstdio>
#include <fstream>

#include "app/gps_app.hpp"

namespace app_test {

namespace {

// '\r' is in the set so that a file with CR LF endings parses like one with LF; getline has
// already taken the '\n'.
std::string trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r");
    if(begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

constexpr size_t kIconSize = 10;

// Set by the app's thread right after the entry function returns, so a test can tell that the
// join will not wait.
std::atomic<bool> g_app_returned{false};

int32_t app_body(void* argument) {
    const int32_t result = gps_app(argument);
    g_app_returned.store(true);
    return result;
}

}  // namespace

std::string manifest_path() {
    return std::string(GPS_SOURCE_DIR) + "/app/manifest.txt";
}

bool manifest_read(const std::string& path, Manifest* manifest, std::string* error) {
    std::ifstream file(path);
    if(!file) {
        *error = "cannot open " + path;
        return false;
    }
    std::string line;
    size_t line_number = 0;
    while(std::getline(file, line)) {
        ++line_number;
        // Only the first character marks a comment line: an indented '#' makes an ordinary line
        // that needs a colon.
        if(line.empty() || line[0] == '#' || trim(line).empty()) continue;
        size_t colon = line.find(':');
        if(colon == std::string::npos) {
            *error = "line " + std::to_string(line_number) + ": no colon";
            return false;
        }
        std::string key = trim(line.substr(0, colon));
        // Splitting at the first colon leaves later ones in the value: "a: b:c" gives key "a" and
        // value "b:c".
        std::string value = trim(line.substr(colon + 1));
        if(manifest->entries.count(key) != 0) {
            *error = "line " + std::to_string(line_number) + ": " + key + " again";
            return false;
        }
        manifest->entries[key] = value;
        // The icon's rows are read here, not by the outer loop, so a row that is blank or begins
        // with '#' still counts as a row.
        if(key != "icon") continue;
        for(size_t row = 0; row < kIconSize; ++row) {
            if(!std::getline(file, line)) {
                *error = "icon ends after " + std::to_string(row) + " rows";
                return false;
            }
            ++line_number;
            // trim would also cut blanks that belong to the row, so only the carriage return goes.
            if(!line.empty() && line.back() == '\r') line.pop_back();
            manifest->icon.push_back(line);
        }
    }
    return true;
}

size_t manifest_stack_size() {
    Manifest manifest;
    std::string error;
    if(!manifest_read(manifest_path(), &manifest, &error)) {
        std::fprintf(stderr, "manifest: %s\n", error.c_str());
        return 0;
    }
    auto found = manifest.entries.find("stack_size");
    return found == manifest.entries.end() ? 0 : std::stoul(found->second);
}

AppRun app_start() {
    AppRun run;
    // An earlier run leaves the flag true, so it is cleared before the new thread can set it.
    g_app_returned.store(false);
    run.thread = furi_thread_alloc();
    furi_thread_set_name(run.thread, kAppThreadName);
    furi_thread_set_stack_size(run.thread, manifest_stack_size());
    furi_thread_set_callback(run.thread, app_body);
    furi_thread_start(run.thread);
    desktop::wait_idle();
    return run;
}

bool app_ended() {
    return g_app_returned.load();
}

int32_t app_join(AppRun* run) {
    furi_thread_join(run->thread);
    int32_t result = furi_thread_get_return_code(run->thread);
    furi_thread_free(run->thread);
    // A null pointer tells the owner of the run that there is no thread left to join.
    run->thread = nullptr;
    return result;
}

size_t log_count(FuriLogLevel level, const std::string& text) {
    size_t count = 0;
    for(const desktop::LogLine& line : desktop::log_lines()) {
        if(line.level == level && line.tag == "GPS" && line.text == text) ++count;
    }
    return count;
}

std::vector<std::string> screen_lines(const std::vector<std::string>& values) {
    // Positions and fonts of the fix screen: labels in the primary font (0), values under them in
    // the secondary font (1).
    struct Place {
        int x, y;
    };
    static const Place kLabelPlaces[7] = {
        {32, 8}, {96, 8}, {21, 30}, {64, 30}, {107, 30}, {32, 52}, {96, 52}};
    static const Place kValuePlaces[7] = {
        {32, 18}, {96, 18}, {21, 40}, {64, 40}, {107, 40}, {32, 62}, {96, 62}};
    static const char* const kLabels[7] = {
        "Latitude", "Longitude", "Course", "Speed", "Altitude", "Satellites", "Last Fix"};
    std::vector<std::string> lines;
    for(size_t i = 0; i < 7; ++i) {
        lines.push_back(std::to_string(kLabelPlaces[i].x) + " " + std::to_string(kLabelPlaces[i].y) +
                        " 0 " + kLabels[i]);
    }
    // `values` may hold at most seven texts, one per place; with fewer, the later lines are left
    // out.
    for(size_t i = 0; i < values.size(); ++i) {
        lines.push_back(std::to_string(kValuePlaces[i].x) + " " + std::to_string(kValuePlaces[i].y) +
                        " 1 " + values[i]);
    }
    return lines;
}

std::vector<std::string> frame_lines(const desktop::Frame& frame) {
    std::vector<std::string> lines;
    for(const desktop::TextDraw& text : frame.texts) {
        lines.push_back(std::to_string(text.x) + " " + std::to_string(text.y) + " " +
                        std::to_string(text.font) + " " + text.text);
    }
    return lines;
}

std::vector<std::string> frame_values(const desktop::Frame& frame) {
    std::vector<std::string> values;
    if(frame.texts.size() < 14) return values;
    // Counting from the end, a frame of 14 texts gives indices 7 to 13.
    for(size_t i = frame.texts.size() - 7; i < frame.texts.size(); ++i) {
        values.push_back(frame.texts[i].text);
    }
    return values;
}

std::string sentence(const std::string& body) {
    unsigned checksum = 0;
    // Without the cast a byte above 0x7F could sign-extend and give a checksum of more than two
    // digits.
    for(char c : body) checksum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof(tail), "*%02X\r\n", checksum);
    return "$" + body + tail;
}

}  // namespace app_test
