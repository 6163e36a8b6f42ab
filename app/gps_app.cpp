#include "app/gps_app.hpp"

#include <furi.h>
#include <gui/gui.h>
#include <gui/view_port.h>

#include "receiver/gps_uart.hpp"

namespace {

constexpr const char* kTag = "GPS";
constexpr uint32_t kEventQueueLength = 8;
// The loop's tick: the screen is redrawn at least this often even when nothing happens.
constexpr uint32_t kEventWaitMs = 100;
constexpr int32_t kResultOk = 0;
constexpr int32_t kResultNoStateLock = 255;

}  // namespace

// Runs on the host's input thread. Blocks while the queue is full: the main loop empties it within
// one pass, and dropping a Back press would leave the app running.
void input_callback(InputEvent* input_event, void* context) {
    furi_assert(context);
    FuriMessageQueue* event_queue = static_cast<FuriMessageQueue*>(context);
    AppEvent event = {AppEventKindKey, *input_event};
    furi_message_queue_put(event_queue, &event, FuriWaitForever);
}

int32_t gps_app(void* argument) {
    (void)argument;

    FuriMessageQueue* event_queue = furi_message_queue_alloc(kEventQueueLength, sizeof(AppEvent));

    // The worker runs from here on; it updates the fix only under the state lock, which it gets
    // as soon as the lock exists.
    GpsUart* gps_uart = gps_uart_enable();

    ValueMutex state_lock;
    if(!init_mutex(&state_lock, gps_uart, sizeof(GpsUart))) {
        FURI_LOG_E(kTag, "cannot create mutex\r\n");
        gps_uart_disable(gps_uart);
        furi_message_queue_free(event_queue);
        return kResultNoStateLock;
    }
    gps_uart_set_state_lock(gps_uart, &state_lock);

    ViewPort* view_port = view_port_alloc();
    view_port_draw_callback_set(view_port, render_callback, &state_lock);
    view_port_input_callback_set(view_port, input_callback, event_queue);

    Gui* gui = static_cast<Gui*>(furi_record_open(RECORD_GUI));
    gui_add_view_port(gui, view_port, GuiLayerFullscreen);

    AppEvent event;
    bool running = true;
    while(running) {
        FuriStatus event_status = furi_message_queue_get(event_queue, &event, kEventWaitMs);

        // Held across the key check and the redraw request; the drawing hook waits for it.
        void* locked = acquire_mutex(&state_lock, FuriWaitForever);

        if(event_status != FuriStatusOk) {
            // The loop's regular tick, not an error.
            FURI_LOG_D(kTag, "FuriMessageQueue: event timeout");
        } else if(event.kind == AppEventKindKey && event.input.type == InputTypePress &&
                  event.input.key == InputKeyBack) {
            // At the press, not the release: the rest of this pass still runs.
            running = false;
        }

        view_port_update(view_port);
        release_mutex(&state_lock, locked);
    }

    view_port_enabled_set(view_port, false);
    gui_remove_view_port(gui, view_port);
    furi_record_close(RECORD_GUI);
    view_port_free(view_port);
    furi_message_queue_free(event_queue);
    // Joins the worker, which gives the port back to the console. The lock goes only after that:
    // until the worker has ended it may still take the lock for an update.
    gps_uart_disable(gps_uart);
    delete_mutex(&state_lock);

    return kResultOk;
}
