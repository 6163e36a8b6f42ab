// A small application built the way the GPS app is (a full-screen view port, an event queue, a
// worker thread woken by flags, a byte stream filled from the receive interrupt), run entirely on
// the manual clock: redraws, time-outs and bytes are counted exactly.

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <furi.h>
#include <furi_hal.h>
#include <gui/gui.h>
#include <gui/view_port.h>
#include <input/input.h>

#include "tests/host_desktop/host_fixture.hpp"

namespace {

constexpr uint32_t kFlagStop = 1;
constexpr uint32_t kFlagData = 2;
constexpr size_t kStreamSize = 16;

struct FakeApp {
    FuriThread* worker = nullptr;
    FuriStreamBuffer* stream = nullptr;
    FuriMessageQueue* queue = nullptr;
    // Written by the worker under the lock, read by the draw hook and the test under it.
    ValueMutex lock;
    struct Counts {
        uint32_t bytes = 0;
        uint32_t lines = 0;
    } counts;
    std::atomic<uint32_t> timeouts{0};
    std::atomic<uint32_t> passes{0};
};

// Receive interrupt: never waits; a byte that does not fit is lost.
void fake_on_irq(UartIrqEvent event, uint8_t data, void* context) {
    FakeApp* app = static_cast<FakeApp*>(context);
    if(event != UartIrqEventRXNE) return;
    furi_stream_buffer_send(app->stream, &data, 1, 0);
    furi_thread_flags_set(furi_thread_get_id(app->worker), kFlagData);
}

int32_t fake_worker(void* context) {
    FakeApp* app = static_cast<FakeApp*>(context);
    app->stream = furi_stream_buffer_alloc(kStreamSize, 1);
    furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, fake_on_irq, app);
    for(;;) {
        const uint32_t flags = furi_thread_flags_wait(kFlagStop | kFlagData, FuriFlagWaitAny,
                                                      FuriWaitForever);
        furi_check((flags & FuriFlagError) == 0);
        if(flags & kFlagStop) break;
        // The stream is drained under the lock, so while somebody else holds it nothing is
        // taken out and the stream fills up.
        FakeApp::Counts* counts =
            static_cast<FakeApp::Counts*>(acquire_mutex(&app->lock, FuriWaitForever));
        uint8_t chunk[kStreamSize];
        for(size_t got = furi_stream_buffer_receive(app->stream, chunk, sizeof(chunk), 0); got > 0;
            got = furi_stream_buffer_receive(app->stream, chunk, sizeof(chunk), 0)) {
            counts->bytes += static_cast<uint32_t>(got);
            for(size_t i = 0; i < got; ++i) counts->lines += chunk[i] == '\n';
        }
        release_mutex(&app->lock, counts);
    }
    furi_hal_uart_set_irq_cb(FuriHalUartIdUSART1, nullptr, nullptr);
    furi_stream_buffer_free(app->stream);
    return 0;
}

// GUI thread: draws the counts.
void fake_draw(Canvas* canvas, void* context) {
    FakeApp* app = static_cast<FakeApp*>(context);
    const FakeApp::Counts* counts =
        static_cast<const FakeApp::Counts*>(acquire_mutex(&app->lock, 25));
    if(counts == nullptr) return;
    char text[32];
    std::snprintf(text, sizeof(text), "%u bytes", static_cast<unsigned>(counts->bytes));
    canvas_set_font(canvas, FontPrimary);
    canvas_draw_str_aligned(canvas, 64, 30, AlignCenter, AlignBottom, text);
    release_mutex(&app->lock, const_cast<FakeApp::Counts*>(counts));
}

// Input thread: hands the event to the main loop.
void fake_input(InputEvent* event, void* context) {
    furi_message_queue_put(static_cast<FuriMessageQueue*>(context), event, FuriWaitForever);
}

// The application's main thread.
int32_t fake_main(void* context) {
    FakeApp* app = static_cast<FakeApp*>(context);
    app->queue = furi_message_queue_alloc(8, sizeof(InputEvent));
    furi_check(init_mutex(&app->lock, &app->counts, sizeof(app->counts)));
    app->worker = furi_thread_alloc();
    furi_thread_set_name(app->worker, "FakeWorker");
    furi_thread_set_stack_size(app->worker, 1024);
    furi_thread_set_context(app->worker, app);
    furi_thread_set_callback(app->worker, fake_worker);
    furi_thread_start(app->worker);

    ViewPort* view_port = view_port_alloc();
    view_port_draw_callback_set(view_port, fake_draw, app);
    view_port_input_callback_set(view_port, fake_input, app->queue);
    Gui* gui = static_cast<Gui*>(furi_record_open(RECORD_GUI));
    gui_add_view_port(gui, view_port, GuiLayerFullscreen);

    for(bool running = true; running;) {
        InputEvent event;
        if(furi_message_queue_get(app->queue, &event, 100) == FuriStatusOk) {
            running = !(event.key == InputKeyBack && event.type == InputTypePress);
        } else {
            ++app->timeouts;
        }
        ++app->passes;
        view_port_update(view_port);
    }

    view_port_enabled_set(view_port, false);
    gui_remove_view_port(gui, view_port);
    furi_record_close(RECORD_GUI);
    view_port_free(view_port);
    furi_thread_flags_set(furi_thread_get_id(app->worker), kFlagStop);
    furi_thread_join(app->worker);
    furi_thread_free(app->worker);
    furi_message_queue_free(app->queue);
    delete_mutex(&app->lock);
    return 0;
}

using FakeAppTest = HostTest;

FakeApp::Counts counts_now(FakeApp* app) {
    auto* counts = static_cast<FakeApp::Counts*>(acquire_mutex(&app->lock, FuriWaitForever));
    const FakeApp::Counts copy = *counts;
    release_mutex(&app->lock, counts);
    return copy;
}

std::string shown(const desktop::Frame& frame) {
    return frame.texts.empty() ? "" : frame.texts[0].text;
}

TEST_F(FakeAppTest, ManualClock_ExactRedrawsTimeoutsAndBytes) {
    FakeApp app;
    TestThread main_thread("FakeApp", [&app] { return fake_main(&app); });
    desktop::wait_idle();
    // Up: the first frame came with the view port; nothing else has happened at time 0.
    EXPECT_EQ(desktop::frames_drawn(), 1u);
    EXPECT_EQ(shown(desktop::last_frame()), "0 bytes");
    EXPECT_TRUE(desktop::uart_hook_installed());

    // Idle: one time-out, one update and one redraw every 100 ms.
    desktop::clock_run_for_ms(999);
    EXPECT_EQ(app.timeouts, 9u);
    desktop::clock_run_for_ms(1);
    EXPECT_EQ(app.timeouts, 10u);
    EXPECT_EQ(desktop::view_port_update_count(), 10u);
    EXPECT_EQ(desktop::frames_drawn(), 11u);

    // 40 bytes in chunks of 8 through the interrupt hook: each chunk fits the 16-byte stream and
    // is drained before the next, so none is lost. Time stands still meanwhile.
    std::string bytes;
    for(int i = 0; i < 4; ++i) bytes += "123456789\n";
    desktop::uart_feed_chunks(bytes.data(), bytes.size(), 8);
    EXPECT_EQ(counts_now(&app).bytes, 40u);
    EXPECT_EQ(counts_now(&app).lines, 4u);
    EXPECT_EQ(desktop::uart_bytes_delivered(), 40u);
    EXPECT_EQ(shown(desktop::last_frame()), "0 bytes") << "shown at the next tick";
    desktop::clock_run_for_ms(100);
    EXPECT_EQ(shown(desktop::last_frame()), "40 bytes");

    // A burst larger than the stream while the worker cannot drain (it waits for the lock the
    // test holds): only what fits is kept.
    auto* held = static_cast<FakeApp::Counts*>(acquire_mutex(&app.lock, FuriWaitForever));
    const std::string burst(50, 'x');
    desktop::uart_feed(burst.data(), burst.size());
    desktop::wait_idle();
    release_mutex(&app.lock, held);
    desktop::wait_idle();
    EXPECT_EQ(counts_now(&app).bytes, 40u + kStreamSize);
    EXPECT_EQ(desktop::uart_bytes_delivered(), 90u) << "every byte reached the hook";

    // A key: the pass that gets it is not a time-out, and still asks for a redraw.
    desktop::clock_run_for_ms(50);
    desktop::input_tap(InputKeyOk);
    desktop::wait_idle();
    EXPECT_EQ(app.timeouts, 11u);
    EXPECT_EQ(app.passes, 14u) << "11 time-outs and press, short, release";
    desktop::clock_run_for_ms(100);
    EXPECT_EQ(app.timeouts, 12u) << "the wait restarts from the last key event";

    // Back ends it: everything is taken down and no host thread is left.
    const uint64_t frames = desktop::frames_drawn();
    desktop::input_tap(InputKeyBack);
    desktop::wait_idle();
    EXPECT_EQ(main_thread.join(), 0);
    EXPECT_EQ(app.timeouts, 12u);
    EXPECT_EQ(desktop::view_port_update_count(), app.passes.load());
    EXPECT_LE(desktop::frames_drawn(), frames + 1);
    EXPECT_FALSE(desktop::uart_hook_installed());
    // Only the serial port's interrupt thread stays (until reset): nothing of the app or the GUI.
    for(const std::string& name : desktop::sched::registered_threads()) {
        EXPECT_EQ(name, "interrupt");
    }
    EXPECT_EQ(desktop::mutex_acquire_count(), desktop::mutex_release_count());
}

}  // namespace
