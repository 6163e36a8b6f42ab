// The GUI service and its GUI thread: redraw requests, coalescing, counts, the shown view port,
// the canvas state a draw hook gets, and take-down (no hook runs after gui_remove_view_port).

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <furi.h>
#include <gui/gui.h>
#include <gui/view_port.h>

#include "tests/host_desktop/host_fixture.hpp"

namespace {

// A draw hook's view of its calls. Written on the GUI thread, read by the test after wait_idle.
struct DrawLog {
    // Incremented on the thread that draws and read by the test, sometimes while a hook is still
    // blocked, hence atomic.
    std::atomic<int> calls{0};
    // Starts true and is only ever cleared, so a single draw on the caller's thread leaves it
    // false for the rest of the test.
    std::atomic<bool> off_caller_thread{true};
    // The thread that constructs the log, which is the test's own thread because new_log runs in
    // the test body.
    std::thread::id caller = std::this_thread::get_id();
    const char* text = "Speed";
    // When set, every draw waits for this lock (forever) before drawing: a redraw in progress.
    ValueMutex* gate = nullptr;
};

void log_draw(Canvas* canvas, void* context) {
    DrawLog* log = static_cast<DrawLog*>(context);
    // The lock is released as soon as it is obtained: it protects nothing and only holds the hook
    // back until the test lets go. The call is counted after this point, so a blocked draw does
    // not show in calls yet.
    if(log->gate != nullptr) {
        void* value = acquire_mutex(log->gate, FuriWaitForever);
        release_mutex(log->gate, value);
    }
    if(std::this_thread::get_id() == log->caller) log->off_caller_thread = false;
    ++log->calls;
    canvas_set_font(canvas, FontPrimary);
    canvas_draw_str_aligned(canvas, 64, 30, AlignCenter, AlignBottom, log->text);
}

class GuiTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        gui_ = static_cast<Gui*>(furi_record_open(RECORD_GUI));
    }
    void TearDown() override {
        // The vector is not emptied here, so a test that removes or frees a view port itself must
        // take it out of shown_ first, or it would be removed and freed twice. This runs before
        // the record is closed and the base fixture torn down, the reverse of SetUp.
        for(ViewPort* view_port : shown_) {
            gui_remove_view_port(gui_, view_port);
            view_port_free(view_port);
        }
        furi_record_close(RECORD_GUI);
        HostTest::TearDown();
    }

    // Sets the hook before adding, so the first redraw already finds it, then waits until that
    // redraw is over. On return an enabled view port on top has been drawn once, and tests count
    // from there.
    ViewPort* show(DrawLog* log, GuiLayer layer = GuiLayerFullscreen) {
        ViewPort* view_port = view_port_alloc();
        view_port_draw_callback_set(view_port, log_draw, log);
        gui_add_view_port(gui_, view_port, layer);
        shown_.push_back(view_port);
        desktop::wait_idle();
        return view_port;
    }
    // Removes and frees a view port before the test ends. It must have come from show and still be
    // in shown_, since erasing the end iterator is undefined.
    void hide(ViewPort* view_port) {
        gui_remove_view_port(gui_, view_port);
        view_port_free(view_port);
        shown_.erase(std::find(shown_.begin(), shown_.end(), view_port));
    }

    // Draw hooks' logs live as long as the fixture: TearDown's removals can still redraw the
    // view ports that remain.
    DrawLog& new_log(const char* text = "Speed") {
        DrawLog& log = logs_.emplace_back();
        log.text = text;
        return log;
    }

    // A deque because emplace_back leaves references to earlier logs valid, and the view ports
    // hold those addresses as context. The atomics in DrawLog also rule out the moves a growing
    // vector needs.
    std::deque<DrawLog> logs_;
    Gui* gui_ = nullptr;
    // View ports that TearDown still has to remove and free.
    std::vector<ViewPort*> shown_;
};

TEST_F(GuiTest, AddedViewPort_DrawnOnceOnTheGuiThread) {
    DrawLog& log = new_log();
    show(&log);
    EXPECT_EQ(log.calls, 1);
    EXPECT_TRUE(log.off_caller_thread);
    EXPECT_EQ(desktop::frames_drawn(), 1u);
    EXPECT_EQ(desktop::view_port_update_count(), 0u) << "adding is not an update call";
    const desktop::Frame frame = desktop::last_frame();
    EXPECT_EQ(frame.number, 0u);
    ASSERT_EQ(frame.texts.size(), 1u);
    EXPECT_EQ(frame.texts[0].text, "Speed");
    // "Speed" is 30 pixels wide and centred on 64, so it starts at column 64 - 15 = 49. With the
    // baseline at 30 and capitals 8 rows tall, its top row is 22.
    EXPECT_TRUE(desktop::frame_pixel(frame, 50, 22)) << "top row of the 'S'";
}

TEST_F(GuiTest, EachUpdateAfterAFrame_DrawsOneMore) {
    DrawLog& log = new_log();
    ViewPort* view_port = show(&log);
    for(int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        view_port_update(view_port);
        // Waiting in each pass keeps the requests apart; without it several updates could merge
        // into one redraw. For i = 3 there are 4 calls, 4 frames and 3 updates, and the last frame
        // has number 3.
        desktop::wait_idle();
        EXPECT_EQ(log.calls, 1 + i);
        EXPECT_EQ(desktop::frames_drawn(), 1u + i);
        EXPECT_EQ(desktop::view_port_update_count(), static_cast<uint64_t>(i));
        EXPECT_EQ(desktop::last_frame().number, static_cast<uint64_t>(i)) << "frames before it";
    }
}

// Requests made while the GUI thread is busy (a redraw waiting on a lock) make one redraw.
TEST_F(GuiTest, UpdatesDuringARedraw_CoalesceIntoOne) {
    int value = 0;
    ValueMutex gate;
    ASSERT_TRUE(init_mutex(&gate, &value, sizeof(value)));
    DrawLog& log = new_log();
    ViewPort* view_port = show(&log);
    // Set only after show has waited for the first redraw, because gate is a plain pointer that
    // the GUI thread reads in the hook.
    log.gate = &gate;
    void* held = acquire_mutex(&gate, FuriWaitForever);

    view_port_update(view_port);
    desktop::wait_idle();  // the GUI thread now waits inside the draw hook
    EXPECT_EQ(log.calls, 1);
    // The GUI thread is still blocked in the hook, so it can serve none of these four before the
    // lock is released.
    for(int i = 0; i < 4; ++i) view_port_update(view_port);
    release_mutex(&gate, held);
    desktop::wait_idle();

    EXPECT_EQ(log.calls, 3) << "the one in progress and one for the four requests";
    EXPECT_EQ(desktop::frames_drawn(), 3u);
    EXPECT_EQ(desktop::view_port_update_count(), 5u);
    // The gate is a local while the log lives on in the fixture, so the pointer is dropped before
    // the lock is destroyed.
    log.gate = nullptr;
    delete_mutex(&gate);
}

TEST_F(GuiTest, RequestsThatFindNothingToDraw_CountedAsSkipped) {
    DrawLog& log = new_log();
    ViewPort* view_port = show(&log);
    ViewPort* loose = view_port_alloc();  // on no GUI
    view_port_update(loose);
    view_port_enabled_set(view_port, false);
    desktop::wait_idle();
    const uint64_t skipped = desktop::frames_skipped_empty();
    view_port_update(view_port);  // disabled
    desktop::wait_idle();
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(desktop::frames_drawn(), 1u);
    // The calls on the loose and on the disabled view port. Disabling asks for a redraw too, but
    // does not count as an update.
    EXPECT_EQ(desktop::view_port_update_count(), 2u);
    EXPECT_EQ(skipped, 2u) << "the loose one and the redraw after disabling";
    EXPECT_EQ(desktop::frames_skipped_empty(), skipped + 1);
    view_port_free(loose);
}

// The shown view port is the top-most enabled one: the highest layer, the last added within it.
TEST_F(GuiTest, ShownViewPort_TopMostEnabled) {
    DrawLog& desktop_log = new_log("desk");
    DrawLog& first = new_log("first");
    DrawLog& second = new_log("second");
    show(&desktop_log, GuiLayerDesktop);
    ViewPort* first_port = show(&first);
    ViewPort* second_port = show(&second);
    struct Step {
        const char* name;
        ViewPort* port;
        bool enabled;
        const char* shown;
    };
    // The steps build on each other: after the second, both full-screen view ports are disabled
    // and the desktop layer shows through. The third enables only the later one again.
    const Step steps[] = {
        {"second disabled", second_port, false, "first"},
        {"first disabled too", first_port, false, "desk"},
        {"second enabled again", second_port, true, "second"},
    };
    for(const Step& step : steps) {
        SCOPED_TRACE(step.name);
        view_port_enabled_set(step.port, step.enabled);
        EXPECT_EQ(view_port_is_enabled(step.port), step.enabled);
        desktop::Frame frame;
        // Renders on the test's thread, while the check after wait_idle looks at the GUI thread's
        // own last frame, so both ways of choosing the view port are compared.
        ASSERT_TRUE(desktop::gui_render_now(&frame));
        ASSERT_EQ(frame.texts.size(), 1u);
        EXPECT_EQ(frame.texts[0].text, step.shown);
        desktop::wait_idle();
        ASSERT_EQ(desktop::last_frame().texts.size(), 1u);
        EXPECT_EQ(desktop::last_frame().texts[0].text, step.shown) << "the GUI thread agrees";
    }
}

// Before every draw hook: canvas cleared, colour black, font secondary, whatever the last hook
// left behind.
TEST_F(GuiTest, DrawHook_GetsClearedBlackSecondaryCanvas) {
    struct Seen {
        std::atomic<int> calls{0};
        std::atomic<int> width{-1};
        std::atomic<bool> clear{false};
    } seen;
    ViewPort* view_port = view_port_alloc();
    view_port_draw_callback_set(
        view_port,
        [](Canvas* canvas, void* context) {
            Seen* s = static_cast<Seen*>(context);
            // Taken before the hook draws anything, so it shows the canvas exactly as handed over.
            const desktop::Frame before = desktop::canvas_frame(canvas);
            bool clear = before.texts.empty();
            for(uint8_t byte : before.pixels) clear = clear && byte == 0;
            s->clear = clear;
            s->width = canvas_string_width(canvas, "12:35:19 UTC");
            // Leave the canvas in another state for the next redraw.
            canvas_draw_str(canvas, 0, 20, "12:35:19 UTC");
            canvas_set_font(canvas, FontPrimary);
            canvas_set_color(canvas, ColorWhite);
            ++s->calls;
        },
        &seen);
    gui_add_view_port(gui_, view_port, GuiLayerFullscreen);
    shown_.push_back(view_port);
    desktop::wait_idle();
    // The second redraw is the one that matters: it follows a hook that left text, the primary
    // font and white behind. Both clear and width are overwritten on each call, so the checks
    // below see its values.
    view_port_update(view_port);
    desktop::wait_idle();
    EXPECT_EQ(seen.calls, 2);
    EXPECT_TRUE(seen.clear);
    EXPECT_EQ(seen.width, 53) << "secondary font";
    const desktop::Frame frame = desktop::last_frame();
    // The hook draws its text before switching to white. Had white survived from the first redraw,
    // the second would have left no dark pixel.
    int dark = 0;
    for(uint8_t byte : frame.pixels) dark += __builtin_popcount(byte);
    EXPECT_GT(dark, 0) << "drawn in black";
}

TEST_F(GuiTest, FrameListener_GetsEveryFrameOnTheGuiThread) {
    struct Heard {
        std::vector<uint64_t> numbers;
        std::vector<std::string> texts;
        bool off_caller_thread = true;
        std::thread::id caller = std::this_thread::get_id();
    } heard;
    desktop::gui_set_frame_listener([&heard](const desktop::Frame& frame) {
        if(std::this_thread::get_id() == heard.caller) heard.off_caller_thread = false;
        heard.numbers.push_back(frame.number);
        heard.texts.push_back(frame.texts.empty() ? "" : frame.texts[0].text);
    });
    DrawLog& log = new_log();
    ViewPort* view_port = show(&log);
    view_port_update(view_port);
    desktop::wait_idle();
    // Frames 0 and 1 have been heard by now. The update that follows still draws a third frame,
    // which must not reach the listener.
    desktop::gui_set_frame_listener(nullptr);
    view_port_update(view_port);
    desktop::wait_idle();
    EXPECT_EQ(heard.numbers, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(heard.texts, (std::vector<std::string>{"Speed", "Speed"}));
    EXPECT_TRUE(heard.off_caller_thread);
    EXPECT_EQ(desktop::frames_drawn(), 3u);
}

TEST_F(GuiTest, RenderNow_DrawsTheShownViewPortOnTheCaller) {
    desktop::Frame frame;
    EXPECT_FALSE(desktop::gui_render_now(&frame)) << "nothing shown";
    DrawLog& log = new_log();
    show(&log);
    log.caller = std::thread::id();  // any thread but none: the hook records no mismatch
    ASSERT_TRUE(desktop::gui_render_now(&frame));
    ASSERT_EQ(frame.texts.size(), 1u);
    EXPECT_EQ(frame.texts[0].text, "Speed");
    // One call from the GUI thread's first frame and one from the render above, while frames_drawn
    // stays at 1.
    EXPECT_EQ(log.calls, 2);
    EXPECT_EQ(desktop::frames_drawn(), 1u) << "not a frame of the GUI thread";
}

TEST_F(GuiTest, RemovedViewPort_HooksNeverCalledAgain) {
    DrawLog& log = new_log();
    ViewPort* view_port = show(&log);
    std::atomic<int> keys{0};
    view_port_input_callback_set(
        view_port, [](InputEvent*, void* context) { ++*static_cast<std::atomic<int>*>(context); },
        &keys);
    gui_remove_view_port(gui_, view_port);
    // The test frees this view port itself at the end, so TearDown must not find it.
    shown_.clear();
    view_port_update(view_port);
    desktop::input_tap(InputKeyOk);
    desktop::wait_idle();
    desktop::Frame frame;
    EXPECT_FALSE(desktop::gui_render_now(&frame));
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(keys, 0);
    EXPECT_EQ(desktop::frames_drawn(), 1u);
    view_port_free(view_port);
}

// A removal while the GUI thread is inside the draw hook returns only after the hook returned.
TEST_F(GuiTest, RemoveDuringARedraw_ReturnsAfterTheHook) {
    int value = 0;
    ValueMutex gate;
    ASSERT_TRUE(init_mutex(&gate, &value, sizeof(value)));
    DrawLog& log = new_log();
    ViewPort* view_port = show(&log);
    shown_.clear();
    log.gate = &gate;
    void* held = acquire_mutex(&gate, FuriWaitForever);
    view_port_update(view_port);
    desktop::wait_idle();  // the redraw waits in the hook

    std::atomic<bool> removed{false};
    std::atomic<int> calls_at_return{-1};
    // The removal needs its own thread: it waits for the hook, the hook waits for the gate, and
    // the test holds the gate. Called from here it would never return.
    TestThread remover("Remover", [&] {
        gui_remove_view_port(gui_, view_port);
        // Read right after the removal returns. The first draw makes 1 and the blocked one 2, so a
        // value of 1 would mean the removal had not waited for the hook.
        calls_at_return = log.calls.load();
        removed = true;
        return 0;
    });
    desktop::wait_idle();
    EXPECT_FALSE(removed) << "still waiting for the hook";
    release_mutex(&gate, held);
    desktop::wait_idle();
    EXPECT_TRUE(removed);
    remover.join();
    EXPECT_EQ(calls_at_return, 2) << "the hook had finished its call";
    view_port_update(view_port);
    desktop::wait_idle();
    EXPECT_EQ(log.calls, 2);
    view_port_free(view_port);
    delete_mutex(&gate);
}

// The GUI and input threads run while a view port is on the GUI, and not after the last one left.
TEST_F(GuiTest, LastViewPortRemoved_NoHostThreadLeft) {
    DrawLog& log = new_log();
    ViewPort* first = show(&log);
    ViewPort* second = show(&log);
    EXPECT_EQ(desktop::sched::registered_threads().size(), 2u) << "GUI and input threads";
    // The second view port is still on the GUI, so both threads must stay.
    hide(first);
    EXPECT_EQ(desktop::sched::registered_threads().size(), 2u);
    hide(second);
    EXPECT_EQ(desktop::sched::registered_threads(), std::vector<std::string>{});
    // And they come back for the next view port.
    show(&log);
    EXPECT_EQ(desktop::sched::registered_threads().size(), 2u);
}

TEST_F(GuiTest, MisusedViewPort_Crashes) {
    DrawLog& log = new_log();
    ViewPort* view_port = show(&log);
    // EXPECT_DEATH runs its statement in a child process, so the crash leaves this process's view
    // ports intact and they can still be removed and freed normally. The cases are freeing while
    // on the GUI, adding twice, removing one that was never added, and updating null.
    EXPECT_DEATH(view_port_free(view_port), "furi_assert failed");
    EXPECT_DEATH(gui_add_view_port(gui_, view_port, GuiLayerFullscreen), "furi_check failed");
    ViewPort* loose = view_port_alloc();
    EXPECT_DEATH(gui_remove_view_port(gui_, loose), "furi_check failed");
    EXPECT_DEATH(view_port_update(nullptr), "furi_assert failed");
    // Created without show, so it is not in shown_ and has to be freed here.
    view_port_free(loose);
}

}  // namespace
