// Serial port 0: console state, baud rate, and the receive hook called for each byte, in order,
// on the one interrupt thread; bytes with no hook are dropped and counted.

#include <furi_hal.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/host_desktop/host_fixture.hpp"

namespace {

using UartTest = HostTest;

// What the hook saw, with one entry in both vectors per call. There is no lock, so the tests read
// it after wait_idle and after the hook is removed.
struct Received {
    std::vector<std::pair<UartIrqEvent, uint8_t>> events;
    std::vector<std::thread::id> threads;
    std::string bytes() const {
        std::string s;
        for(const auto& e : events) {
            // Skips other events, so the data byte that comes with an IDLE event doesn't end up in
            // the text.
            if(e.first == UartIrqEventRXNE) s.push_back(static_cast<char>(e.second));
        }
        return s;
    }
};

// Runs on the interrupt thread, not on the test's; context is the Received given when the hook was
// installed, which must outlive the installation.
void record_hook(UartIrqEvent event, uint8_t data, void* context) {
    auto* r = static_cast<Received*>(context);
    r->events.emplace_back(event, data);
    r->threads.push_back(std::this_thread::get_id());
}

TEST_F(UartTest, StartState_ConsoleOnNoHookConsoleBaud) {
    EXPECT_TRUE(desktop::console_enabled());
    EXPECT_FALSE(desktop::uart_hook_installed());
    EXPECT_EQ(desktop::uart_baud(), 115200u);
}

TEST_F(UartTest, ConsoleAndBaud_AreKeptAsState) {
    furi_hal_console_disable();
    EXPECT_FALSE(desktop::console_enabled());
    // USART1 is the port that uart_baud reports on.
    furi_hal_uart_set_br(FuriHalUartIdUSART1, 9600);
    EXPECT_EQ(desktop::uart_baud(), 9600u);
    furi_hal_console_enable();
    EXPECT_TRUE(desktop::console_enabled());
    furi_hal_uart_set_br(FuriHalUartIdLPUART1, 4800);  // the other port: port 0 unchanged
    EXPECT_EQ(desktop::uart_baud(), 9600u);
}

TEST_F(UartTest, Hook_GetsEveryByteInOrderOnOneInterruptThread) {
    Received received;
    furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, record_hook, &received);
    EXPECT_TRUE(desktop::uart_hook_installed());
    const std::string sentence = "$GPRMC,123519,A*6A\r\n";
    // The sentence has 20 bytes, so chunks of 7 split it into 7, 7 and 6; the hook must still see
    // one unbroken sequence.
    desktop::uart_feed_chunks(sentence.data(), sentence.size(), 7);
    desktop::uart_irq_event(UartIrqEventIDLE, 0);
    // Lets the interrupt thread finish before the hook is taken away, as bytes that find no hook
    // are dropped.
    desktop::wait_idle();
    furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, nullptr, nullptr);
    EXPECT_EQ(received.bytes(), sentence);
    ASSERT_EQ(received.events.size(), sentence.size() + 1);
    EXPECT_EQ(received.events.back().first, UartIrqEventIDLE);
    for(const auto& id : received.threads) EXPECT_EQ(id, received.threads.front());
    EXPECT_NE(received.threads.front(), std::this_thread::get_id());
    // Counts hook calls rather than received characters alone: 20 bytes plus the IDLE event make
    // 21.
    EXPECT_EQ(desktop::uart_bytes_delivered(), sentence.size() + 1);
    EXPECT_EQ(desktop::uart_bytes_dropped(), 0u);
}

TEST_F(UartTest, BytesWithNoHook_AreDroppedAndCounted) {
    Received received;
    desktop::uart_feed("lost", 4);
    // Without this wait "lost" could still be on its way when the hook goes in. The waits after
    // each feed fix which bytes meet a hook.
    desktop::wait_idle();
    furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, record_hook, &received);
    desktop::uart_feed("kept", 4);
    desktop::wait_idle();
    furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, nullptr, nullptr);
    EXPECT_FALSE(desktop::uart_hook_installed());
    desktop::uart_feed("gone", 4);
    desktop::wait_idle();
    EXPECT_EQ(received.bytes(), "kept");
    EXPECT_EQ(desktop::uart_bytes_delivered(), 4u);
    // "lost" came before the hook and "gone" after it, 4 bytes each.
    EXPECT_EQ(desktop::uart_bytes_dropped(), 8u);
}

// A hook removed while bytes stream in: once the removal returned no call is in progress and
// none follows, so the hook's stream can be freed right away.
TEST_F(UartTest, HookRemoval_WaitsForTheCallInProgress) {
    // inside is 1 only while the hook runs, and calls counts its runs. Both are atomic because the
    // interrupt thread writes them while the test reads.
    struct Context {
        std::atomic<int> inside{0};
        std::atomic<uint64_t> calls{0};
    } context;
    auto hook = [](UartIrqEvent, uint8_t, void* c) {
        auto* ctx = static_cast<Context*>(c);
        ctx->inside = 1;
        ctx->calls++;
        ctx->inside = 0;
    };
    furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, hook, &context);
    // Long enough that many bytes are still to come when the hook is removed.
    std::vector<uint8_t> burst(200000, 'x');
    desktop::uart_feed(burst.data(), burst.size());
    while(context.calls.load() == 0) std::this_thread::yield();  // the burst is under way
    furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, nullptr, nullptr);
    EXPECT_EQ(context.inside.load(), 0);
    // Taken right after the removal. The rest of the burst passes during wait_idle, so a late call
    // would make the count differ.
    const uint64_t calls = context.calls.load();
    desktop::wait_idle();
    EXPECT_EQ(context.calls.load(), calls);
    // How many bytes reach the hook depends on timing, so only the sum is fixed: each of the
    // 200000 bytes is either delivered or dropped.
    EXPECT_EQ(desktop::uart_bytes_delivered() + desktop::uart_bytes_dropped(), burst.size());
    EXPECT_EQ(desktop::uart_bytes_delivered(), calls);
}

}  // namespace
