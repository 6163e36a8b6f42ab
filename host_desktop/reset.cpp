// desktop::reset(): every service back to its start state between tests, and the weak defaults
// of the GUI half's hooks, which its own definitions replace.

#include "host_desktop/desktop.hpp"
#include "host_desktop/internal.hpp"

namespace desktop {
namespace detail {

__attribute__((weak)) Gui* gui_service() { return nullptr; }
__attribute__((weak)) NotificationApp* notification_service() { return nullptr; }
__attribute__((weak)) void gui_reset() {}
__attribute__((weak)) void input_reset() {}
__attribute__((weak)) void notification_reset() {}

}  // namespace detail

void reset() {
    // The GUI half's threads first: they may wait on services reset below.
    detail::input_reset();
    detail::gui_reset();
    detail::notification_reset();
    detail::uart_reset();  // closes the wire, stops the interrupt thread
    detail::thread_reset();
    detail::mutex_reset();
    detail::record_reset();
    detail::log_reset();
    clock_set_mode(ClockMode::Real);
}

}  // namespace desktop
