// Runs the app on the host's manual clock: idle for the given number of seconds, then the RMC and
// GGA example sentences and one more tick, then Back. Prints the host's counters and the last
// frame as text. tools/app-idle-cost runs it under callgrind with two lengths of idling; the
// difference is the cost of the idle loop alone.
//
// usage: app_idle_driver SECONDS

#include <cstdio>
#include <cstdlib>
#include <string>

#include <furi.h>
#include <input/input.h>

#include "host_desktop/desktop.hpp"
#include "tests/app/app_test_support.hpp"

int main(int argc, char** argv) {
    if(argc != 2) {
        std::fprintf(stderr, "usage: %s SECONDS\n", argv[0]);
        return 2;
    }
    const unsigned seconds = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));

    desktop::reset();
    desktop::clock_set_mode(desktop::ClockMode::Manual);
    desktop::log_set_level(FuriLogLevelNone);

    app_test::AppRun run = app_test::app_start();
    desktop::clock_run_for_ms(seconds * 1000);
    const uint64_t idle_updates = desktop::view_port_update_count();
    const uint64_t idle_frames = desktop::frames_drawn();

    const std::string bytes = std::string(app_test::kExampleRmc) + app_test::kExampleGga;
    desktop::uart_feed(bytes.data(), bytes.size());
    desktop::clock_run_for_ms(100);
    const desktop::Frame frame = desktop::last_frame();

    desktop::input_tap(InputKeyBack);
    desktop::wait_idle();
    const int32_t result = app_test::app_join(&run);

    std::printf("idle seconds: %u\n", seconds);
    std::printf("idle redraw requests: %llu\n", static_cast<unsigned long long>(idle_updates));
    std::printf("idle frames drawn: %llu\n", static_cast<unsigned long long>(idle_frames));
    std::printf("total frames drawn: %llu\n",
                static_cast<unsigned long long>(desktop::frames_drawn()));
    std::printf("app result: %d\n", static_cast<int>(result));
    std::printf("app main stack granted %zu, peak %zu bytes\n",
                desktop::thread_stack_granted(app_test::kAppThreadName),
                desktop::thread_stack_peak(app_test::kAppThreadName));
    std::printf("screen after the example RMC and GGA sentences:\n%s",
                desktop::frame_to_text(frame).c_str());
    return result == 0 ? 0 : 1;
}
