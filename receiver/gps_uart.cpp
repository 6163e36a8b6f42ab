#include <cstdlib>
#include <new>

#include "receiver/gps_uart.hpp"

namespace {

constexpr FuriHalUartId gps_uart_port = FuriHalUartIdUSART1;  // port 0, the console's
constexpr uint32_t gps_uart_baud = 9600;
constexpr size_t gps_uart_stream_size = 5120;
constexpr size_t gps_uart_stream_trigger = 1;
constexpr size_t gps_uart_stack_size = 1024;

// Waits for any of `flags` on the worker's own flags; an error result is a broken host.
uint32_t gps_uart_wait(uint32_t flags) {
    uint32_t events = furi_thread_flags_wait(flags, FuriFlagWaitAny, FuriWaitForever);
    furi_check((events & FuriFlagError) == 0);
    return events;
}

// Waits until the application has handed over the state lock; false when the stop flag came
// first. Nothing is read from the stream meanwhile: the data flags stay pending and the bytes
// stay in the stream, so the first line is handled only once the fix can be updated under the
// lock.
bool gps_uart_wait_state_lock(GpsUart* gps_uart) {
    while(gps_uart->state_lock.load(std::memory_order_acquire) == nullptr) {
        uint32_t events = gps_uart_wait(WorkerFlagStop | WorkerFlagStateLock);
        if(events & WorkerFlagStop) return false;
    }
    return true;
}

// Moves every byte the stream holds through rx_buffer, handing each complete line to the
// sentence handler.
void gps_uart_drain(GpsUart* gps_uart, GpsUartLines* lines) {
    for(;;) {
        size_t received = furi_stream_buffer_receive(gps_uart->rx_stream,
                                                     gps_uart->rx_buffer + lines->rx_length,
                                                     gps_uart_line_capacity - lines->rx_length,
                                                     0);
        if(received == 0) return;
        lines->rx_length += received;
        gps_uart->rx_buffer[lines->rx_length] = '\0';
        while(char* line = gps_uart_take_line(gps_uart->rx_buffer, lines)) {
            gps_uart_parse_nmea(gps_uart, line);
        }
    }
}

}  // namespace

GpsUart* gps_uart_enable() {
    void* memory = std::malloc(sizeof(GpsUart));
    furi_check(memory != nullptr);
    // The fix starts at its initial values; rx_stream and rx_buffer are the worker's to set up.
    GpsUart* gps_uart = new(memory) GpsUart;

    gps_uart->notifications = static_cast<NotificationApp*>(furi_record_open(RECORD_NOTIFICATION));

    gps_uart->thread = furi_thread_alloc();
    furi_thread_set_name(gps_uart->thread, "GpsUartWorker");
    furi_thread_set_stack_size(gps_uart->thread, gps_uart_stack_size);
    furi_thread_set_context(gps_uart->thread, gps_uart);
    furi_thread_set_callback(gps_uart->thread, gps_uart_worker);
    furi_thread_start(gps_uart->thread);
    return gps_uart;
}

void gps_uart_set_state_lock(GpsUart* gps_uart, ValueMutex* state_lock) {
    furi_assert(gps_uart != nullptr);
    furi_assert(state_lock != nullptr);
    // Published before the flag, so the worker sees the pointer once it sees the flag.
    gps_uart->state_lock.store(state_lock, std::memory_order_release);
    furi_thread_flags_set(furi_thread_get_id(gps_uart->thread), WorkerFlagStateLock);
}

void gps_uart_disable(GpsUart* gps_uart) {
    furi_assert(gps_uart != nullptr);
    furi_thread_flags_set(furi_thread_get_id(gps_uart->thread), WorkerFlagStop);
    furi_thread_join(gps_uart->thread);
    furi_thread_free(gps_uart->thread);
    furi_record_close(RECORD_NOTIFICATION);
    gps_uart->~GpsUart();
    std::free(gps_uart);
}

void gps_uart_serial_init(GpsUart* gps_uart) {
    furi_hal_console_disable();
    furi_hal_uart_set_irq_cb(gps_uart_port, gps_uart_on_irq_cb, gps_uart);
    furi_hal_uart_set_br(gps_uart_port, gps_uart_baud);
}

void gps_uart_serial_deinit() {
    furi_hal_uart_set_irq_cb(gps_uart_port, nullptr, nullptr);
    furi_hal_console_enable();
}

void gps_uart_on_irq_cb(UartIrqEvent event, uint8_t data, void* context) {
    // Runs inside the receive interrupt: must NOT ever block.
    if(event != UartIrqEventRXNE) return;
    GpsUart* gps_uart = static_cast<GpsUart*>(context);
    furi_stream_buffer_send(gps_uart->rx_stream, &data, 1, 0);
    furi_thread_flags_set(furi_thread_get_id(gps_uart->thread), WorkerFlagRxData);
}

int32_t gps_uart_worker(void* context) {
    GpsUart* gps_uart = static_cast<GpsUart*>(context);
    gps_uart->rx_stream = furi_stream_buffer_alloc(gps_uart_stream_size, gps_uart_stream_trigger);
    gps_uart_serial_init(gps_uart);
    GpsUartLines lines;

    if(gps_uart_wait_state_lock(gps_uart)) {
        for(;;) {
            uint32_t events = gps_uart_wait(WorkerFlagStop | WorkerFlagRxData);
            // The stop flag wins even when data came with it: bytes left in the stream are not
            // handled.
            if(events & WorkerFlagStop) break;
            if(events & WorkerFlagRxData) gps_uart_drain(gps_uart, &lines);
        }
    }

    gps_uart_serial_deinit();
    furi_stream_buffer_free(gps_uart->rx_stream);
    gps_uart->rx_stream = nullptr;
    return 0;
}
