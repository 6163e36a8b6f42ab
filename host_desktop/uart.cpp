// Serial port 0: the console's hold on it, the baud rate, and the receive hook, which one
// dedicated "interrupt" thread calls for every byte: bytes fed by tests (uart_feed) and bytes
// from the wire. Never two hook calls at once; removing the hook waits for a call in progress.

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include <furi_hal.h>

#include "host_desktop/desktop.hpp"
#include "host_desktop/internal.hpp"

namespace {

using desktop::sched::kForever;

struct Item {
    UartIrqEvent event;
    uint8_t data;
};

struct Uart {
    // Held by the interrupt thread around hook calls; taken (before sched::lock) to change the
    // hook, so a removal waits for a call in progress.
    std::mutex hook_lock;
    FuriHalUartIrqCallback hook = nullptr;  // under hook_lock and sched::lock to change
    void* hook_context = nullptr;
    // The rest under sched::lock().
    bool console = true;
    uint32_t baud = 115200;
    std::vector<Item> fed;  // waiting for the interrupt thread
    bool running = false;   // the interrupt thread exists
    bool stop = false;
    std::thread thread;
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> dropped{0};
};

Uart& uart() {
    static Uart* u = new Uart;
    return *u;
}

// Waits, on the interrupt thread with the hook lock released, while the stream the hook last
// sent to is full (Max pacing: the wire loses nothing). Once full it waits for a quarter of the
// stream to be free, so the reader drains in batches rather than byte by byte.
void wait_for_room(std::unique_lock<std::mutex>& hook_lock) {
    FuriStreamBuffer* stream = desktop::detail::g_irq_stream.load(std::memory_order_relaxed);
    if(stream == nullptr || desktop::detail::stream_writer_space(stream) > 0) return;
    const size_t room = std::max<size_t>(1, desktop::detail::stream_size(stream) / 4);
    hook_lock.unlock();
    {
        Uart& u = uart();
        std::unique_lock<std::mutex> lk(desktop::sched::lock());
        desktop::detail::g_stream_waiters.fetch_add(1);
        desktop::detail::heavy_barrier();
        desktop::sched::wait_until(
            lk,
            [&u, stream, room] {
                // The stream is freed only after it was cleared here, under the lock.
                return u.stop || desktop::detail::g_irq_stream.load() != stream ||
                       desktop::detail::stream_space(stream) >= room;
            },
            kForever);
        desktop::detail::g_stream_waiters.fetch_sub(1);
    }
    hook_lock.lock();
}

template <class Next>
void deliver(size_t count, Next next, bool wait_for_stream) {
    Uart& u = uart();
    uint64_t delivered = 0;
    uint64_t dropped = 0;
    std::unique_lock<std::mutex> hook_lock(u.hook_lock);
    for(size_t i = 0; i < count; ++i) {
        if(wait_for_stream) wait_for_room(hook_lock);
        const Item item = next(i);
        if(u.hook != nullptr) {
            u.hook(item.event, item.data, u.hook_context);
            ++delivered;
        } else {
            ++dropped;
        }
    }
    u.delivered.fetch_add(delivered);
    u.dropped.fetch_add(dropped);
}

void interrupt_thread() {
    desktop::detail::set_on_interrupt_thread(true);
    Uart& u = uart();
    std::vector<Item> fed;
    std::vector<unsigned char> wire(4096);
    for(;;) {
        size_t from_wire = 0;
        bool wait_for_stream = false;
        {
            std::unique_lock<std::mutex> lk(desktop::sched::lock());
            const uint64_t generation = desktop::detail::wire_generation_locked();
            desktop::sched::wait_until(
                lk,
                [&u, generation] {
                    return u.stop || !u.fed.empty() || desktop::detail::wire_ready_locked() ||
                           desktop::detail::wire_generation_locked() != generation;
                },
                desktop::detail::wire_deadline_locked());
            if(u.stop) break;
            fed.clear();
            fed.swap(u.fed);
            if(fed.empty()) {
                from_wire = desktop::detail::wire_take_locked(desktop::detail::clock_now_locked(), wire.data(),
                                                              wire.size(), &wait_for_stream);
            }
        }
        if(!fed.empty()) {
            deliver(fed.size(), [&fed](size_t i) { return fed[i]; }, false);
        } else if(from_wire > 0) {
            deliver(
                from_wire, [&wire](size_t i) { return Item{UartIrqEventRXNE, wire[i]}; },
                wait_for_stream);
            std::lock_guard<std::mutex> guard(desktop::sched::lock());
            desktop::detail::wire_delivered_locked();
            desktop::sched::notify_locked();  // a wait on wire_finished()
        }
    }
    desktop::detail::set_on_interrupt_thread(false);
}

}  // namespace

extern "C" {

void furi_hal_console_disable(void) {
    std::lock_guard<std::mutex> guard(desktop::sched::lock());
    uart().console = false;
}

void furi_hal_console_enable(void) {
    std::lock_guard<std::mutex> guard(desktop::sched::lock());
    uart().console = true;
}

void furi_hal_uart_set_irq_cb(FuriHalUartId channel, FuriHalUartIrqCallback callback,
                              void* context) {
    if(channel != FuriHalUartIdUSART1) return;  // only port 0 has a wire on the desktop
    Uart& u = uart();
    // On the interrupt thread itself (a hook removing itself) the hook lock is already held.
    std::unique_lock<std::mutex> hook_lock(u.hook_lock, std::defer_lock);
    if(!desktop::detail::on_interrupt_thread()) hook_lock.lock();
    {
        std::lock_guard<std::mutex> guard(desktop::sched::lock());
        u.hook = callback;
        u.hook_context = callback != nullptr ? context : nullptr;
        desktop::detail::g_irq_stream.store(nullptr);
        if(callback != nullptr) desktop::detail::wire_hook_installed_locked();
    }
    desktop::sched::notify();
}

void furi_hal_uart_set_br(FuriHalUartId channel, uint32_t baud) {
    if(channel != FuriHalUartIdUSART1) return;
    {
        std::lock_guard<std::mutex> guard(desktop::sched::lock());
        uart().baud = baud;
        desktop::detail::wire_baud_changed_locked(baud);
    }
    desktop::sched::notify();
}

}  // extern "C"

namespace desktop {

bool console_enabled() {
    std::lock_guard<std::mutex> guard(sched::lock());
    return uart().console;
}

bool uart_hook_installed() {
    std::lock_guard<std::mutex> guard(sched::lock());
    return uart().hook != nullptr;
}

uint32_t uart_baud() {
    std::lock_guard<std::mutex> guard(sched::lock());
    return uart().baud;
}

uint64_t uart_bytes_delivered() { return uart().delivered.load(); }

uint64_t uart_bytes_dropped() { return uart().dropped.load(); }

void uart_feed(const void* data, size_t size) {
    detail::uart_start_interrupt_thread();
    const auto* bytes = static_cast<const uint8_t*>(data);
    {
        std::lock_guard<std::mutex> guard(sched::lock());
        for(size_t i = 0; i < size; ++i) uart().fed.push_back(Item{UartIrqEventRXNE, bytes[i]});
    }
    sched::notify();
}

void uart_feed_chunks(const void* data, size_t size, size_t chunk) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if(chunk == 0) chunk = size;
    for(size_t at = 0; at < size; at += chunk) {
        uart_feed(bytes + at, std::min(chunk, size - at));
        wait_idle();
    }
}

void uart_irq_event(UartIrqEvent event, uint8_t data) {
    detail::uart_start_interrupt_thread();
    {
        std::lock_guard<std::mutex> guard(sched::lock());
        uart().fed.push_back(Item{event, data});
    }
    sched::notify();
}

namespace detail {

uint32_t uart_baud_locked() { return uart().baud; }

bool uart_hook_installed_locked() { return uart().hook != nullptr; }

void uart_start_interrupt_thread() {
    Uart& u = uart();
    {
        std::lock_guard<std::mutex> guard(sched::lock());
        if(u.running) return;
        u.running = true;
        u.stop = false;
    }
    std::thread thread = sched::spawn("interrupt", interrupt_thread);  // registers: not under lock
    std::lock_guard<std::mutex> guard(sched::lock());
    u.thread = std::move(thread);
}

void uart_reset() {
    wire_close();
    Uart& u = uart();
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(sched::lock());
        u.stop = true;
        thread = std::move(u.thread);
    }
    sched::notify();
    if(thread.joinable()) thread.join();
    std::lock_guard<std::mutex> hook_guard(u.hook_lock);
    std::lock_guard<std::mutex> guard(sched::lock());
    u.running = false;
    u.stop = false;
    u.hook = nullptr;
    u.hook_context = nullptr;
    u.console = true;
    u.baud = 115200;
    u.fed.clear();
    u.delivered.store(0);
    u.dropped.store(0);
    g_irq_stream.store(nullptr);
}

}  // namespace detail
}  // namespace desktop
