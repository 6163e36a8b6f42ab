#include "sim/sim_trace.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include <furi.h>
#include <notification/notification_messages.h>

#include "host_desktop/desktop.hpp"

namespace sim {

namespace {

// Rendering, formatting and JSON take more stack than the device's threads have.
constexpr size_t kTraceStack = 256 * 1024;
constexpr size_t kValueCount = 7;
// Keys of the seven values, in the order the screen draws them.
constexpr const char* kValueKeys[kValueCount] = {
    "latitude", "longitude", "course", "speed", "altitude", "satellites", "time"};

enum Request : uint8_t { RequestRmc, RequestGga, RequestStop };

FILE* g_output = nullptr;
bool g_output_is_stdout = false;
bool g_write_failed = false;
FuriThread* g_thread = nullptr;
FuriMessageQueue* g_requests = nullptr;
FuriMessageQueue* g_done = nullptr;
std::atomic<bool> g_ending{false};

// The seven values from the shown view port, drawn now. The app shows its screen only after the
// receiver has started, so the first sentence may come before there is a screen: wait for it,
// unless the app is ending (then the screen does not come back).
bool render_values(std::string values[kValueCount]) {
    for(;;) {
        desktop::Frame frame;
        if(desktop::gui_render_now(&frame)) {
            size_t n = 0;
            for(const desktop::TextDraw& text : frame.texts) {
                if(text.font != FontSecondary) continue;
                if(n < kValueCount) values[n] = text.text;
                ++n;
            }
            // Fewer values: the drawing hook could not get the state lock in time; draw again.
            if(n == kValueCount) return true;
        }
        if(g_ending.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void write_line(Request request) {
    std::string values[kValueCount];
    if(!render_values(values)) return;
    nlohmann::ordered_json line;
    line["kind"] = request == RequestRmc ? "RMC" : "GGA";
    line["blink"] = request == RequestRmc ? "green" : "magenta";
    for(size_t i = 0; i < kValueCount; ++i) line[kValueKeys[i]] = values[i];
    std::string text = line.dump();
    text.push_back('\n');
    if(fwrite(text.data(), 1, text.size(), g_output) != text.size()) g_write_failed = true;
}

int32_t trace_worker(void* context) {
    (void)context;
    for(;;) {
        Request request = RequestStop;
        furi_check(furi_message_queue_get(g_requests, &request, FuriWaitForever) == FuriStatusOk);
        if(request == RequestStop) return 0;
        write_line(request);
        uint8_t done = 1;
        furi_check(furi_message_queue_put(g_done, &done, FuriWaitForever) == FuriStatusOk);
    }
}

}  // namespace

bool trace_open(const std::string& path, std::string* error) {
    if(path == "-") {
        g_output = stdout;
        g_output_is_stdout = true;
        return true;
    }
    g_output = fopen(path.c_str(), "w");
    if(g_output == nullptr) {
        *error = "cannot write the trace to " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

void trace_start() {
    g_requests = furi_message_queue_alloc(1, sizeof(Request));
    g_done = furi_message_queue_alloc(1, sizeof(uint8_t));
    g_thread = furi_thread_alloc();
    furi_thread_set_name(g_thread, "GpsSimTrace");
    furi_thread_set_stack_size(g_thread, kTraceStack);
    furi_thread_set_callback(g_thread, trace_worker);
    furi_thread_start(g_thread);
}

void trace_sentence(const NotificationSequence* sequence) {
    if(g_thread == nullptr) return;
    Request request;
    if(sequence == &sequence_blink_green_10) {
        request = RequestRmc;
    } else if(sequence == &sequence_blink_magenta_10) {
        request = RequestGga;
    } else {
        return;
    }
    furi_check(furi_message_queue_put(g_requests, &request, FuriWaitForever) == FuriStatusOk);
    uint8_t done = 0;
    furi_check(furi_message_queue_get(g_done, &done, FuriWaitForever) == FuriStatusOk);
}

void trace_ending() { g_ending.store(true); }

bool trace_stop(std::string* error) {
    if(g_thread != nullptr) {
        Request stop = RequestStop;
        furi_check(furi_message_queue_put(g_requests, &stop, FuriWaitForever) == FuriStatusOk);
        furi_thread_join(g_thread);
        furi_thread_free(g_thread);
        furi_message_queue_free(g_requests);
        furi_message_queue_free(g_done);
        g_thread = nullptr;
    }
    if(g_output == nullptr) return true;
    bool ok = !g_write_failed && fflush(g_output) == 0;
    if(!g_output_is_stdout && fclose(g_output) != 0) ok = false;
    g_output = nullptr;
    if(!ok) *error = "writing the trace failed";
    return ok;
}

}  // namespace sim
