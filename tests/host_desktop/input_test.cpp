// Keys: the device's event sequences with its timing, on the manual clock, delivered on the input
// thread to the shown view port.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <furi.h>
#include <gui/gui.h>
#include <gui/view_port.h>
#include <input/input.h>

#include "tests/host_desktop/host_fixture.hpp"

namespace {

// Feeds key-down, key-up, tap and inject calls into the desktop host and compares what a view
// port's input callback received with exact lists of events. The callback runs on another thread
// and appends to a KeyLog under its lock. Each test moves the manual clock itself and reads the
// log through events(), which lets the host go idle first, so the times can be compared to the
// millisecond with no tolerance.
struct Seen {
    uint64_t at_ms;
    uint32_t sequence;
    InputKey key;
    InputType type;
    bool operator==(const Seen&) const = default;
};

// Lets gtest print readable events when a comparison fails. The table is indexed by the numeric
// event type, so its entries must stay in the enum's order, starting with press at 0.
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    static const char* const kTypes[] = {"press", "release", "short", "long", "repeat"};
    return out << "{" << seen.at_ms << " ms, #" << seen.sequence << ", key " << seen.key << ", "
               << kTypes[seen.type] << "}";
}

// Filled on the input thread; read by the test after wait_idle.
struct KeyLog {
    // Guards events and off_caller_thread, which the callback writes while the test may be
    // reading.
    std::mutex lock;
    std::vector<Seen> events;
    // Starts true and can only be cleared, so a single event delivered on the test's own thread
    // leaves it false for good.
    bool off_caller_thread = true;
    // Taken when the log is constructed, so a KeyLog has to be built on the thread that runs the
    // test.
    std::thread::id caller = std::this_thread::get_id();
};

// The host time is read before the lock is taken and cut down to whole milliseconds. The event's
// fields are copied, so the log holds no pointer to the event once the callback returns.
void log_key(InputEvent* event, void* context) {
    KeyLog* log = static_cast<KeyLog*>(context);
    const uint64_t now_ms = desktop::clock_now_us() / 1000;
    std::lock_guard<std::mutex> guard(log->lock);
    if(std::this_thread::get_id() == log->caller) log->off_caller_thread = false;
    log->events.push_back(Seen{now_ms, event->sequence, event->key, event->type});
}

class InputTest : public HostTest {
protected:
    // The base runs first because it resets the host and selects the manual clock. The final wait
    // lets the work started by adding the view port settle before a test sends its first key.
    void SetUp() override {
        HostTest::SetUp();
        gui_ = static_cast<Gui*>(furi_record_open(RECORD_GUI));
        view_port_ = view_port_alloc();
        view_port_input_callback_set(view_port_, log_key, &log_);
        gui_add_view_port(gui_, view_port_, GuiLayerFullscreen);
        desktop::wait_idle();
    }
    // Undoes SetUp in reverse: the port leaves the GUI before it is freed, and the record is
    // closed before the base compares open and close counts. A test that frees the port itself
    // sets view_port_ to null to skip that part.
    void TearDown() override {
        if(view_port_ != nullptr) {
            gui_remove_view_port(gui_, view_port_);
            view_port_free(view_port_);
        }
        furi_record_close(RECORD_GUI);
        HostTest::TearDown();
    }

    // Waits before taking the lock, since the callback needs the same lock to finish its delivery.
    // Returns a copy that later events can't change.
    std::vector<Seen> events() {
        desktop::wait_idle();
        std::lock_guard<std::mutex> guard(log_.lock);
        return log_.events;
    }

    Gui* gui_ = nullptr;
    ViewPort* view_port_ = nullptr;
    KeyLog log_;
};

// Held for a while, then released: press at once, long at 300 ms while held, repeats every 150 ms
// after it, release; short before release only when released before 300 ms.
TEST_F(InputTest, KeyHeld_SendsTheDeviceSequence) {
    struct Case {
        uint32_t hold_ms;
        std::vector<std::pair<uint64_t, InputType>> expected;
    };
    const Case cases[] = {
        {0, {{0, InputTypePress}, {0, InputTypeShort}, {0, InputTypeRelease}}},
        {100, {{0, InputTypePress}, {100, InputTypeShort}, {100, InputTypeRelease}}},
        {299, {{0, InputTypePress}, {299, InputTypeShort}, {299, InputTypeRelease}}},
        {300, {{0, InputTypePress}, {300, InputTypeLong}, {300, InputTypeRelease}}},
        {449, {{0, InputTypePress}, {300, InputTypeLong}, {449, InputTypeRelease}}},
        {450,
         {{0, InputTypePress},
          {300, InputTypeLong},
          {450, InputTypeRepeat},
          {450, InputTypeRelease}}},
        {1000,
         {{0, InputTypePress},
          {300, InputTypeLong},
          {450, InputTypeRepeat},
          {600, InputTypeRepeat},
          {750, InputTypeRepeat},
          {900, InputTypeRepeat},
          {1000, InputTypeRelease}}},
    };
    // One number per press, shared by all events of that press. It runs on across the cases
    // because the host is not reset between them.
    uint32_t sequence = 0;
    for(const Case& c : cases) {
        SCOPED_TRACE("held " + std::to_string(c.hold_ms) + " ms");
        const uint64_t start_ms = desktop::clock_now_us() / 1000;
        // The log also keeps growing across cases, so its size here marks where this case's events
        // begin.
        const size_t before = events().size();
        ++sequence;
        desktop::input_key_down(InputKeyOk);
        desktop::clock_run_for_ms(c.hold_ms);
        desktop::input_key_up(InputKeyOk);
        const std::vector<Seen> all = events();
        std::vector<Seen> expected;
        for(const auto& [at_ms, type] : c.expected) {
            // Case times count from key-down. The second case starts at 1000 ms, after the first
            // one's closing run, so its press is expected at 1000 ms and its short at 1100 ms,
            // both with sequence 2.
            expected.push_back(Seen{start_ms + at_ms, sequence, InputKeyOk, type});
        }
        EXPECT_EQ(std::vector<Seen>(all.begin() + static_cast<long>(before), all.end()), expected);
        // Longer than both the 300 ms long delay and the 150 ms repeat period, so a timer left
        // armed by the release would show up here.
        desktop::clock_run_for_ms(1000);
        EXPECT_EQ(events().size(), before + expected.size()) << "nothing after the release";
    }
    EXPECT_EQ(desktop::input_events_delivered(), events().size());
    EXPECT_TRUE(log_.off_caller_thread);
}

// A tap is a complete press and release with no clock movement, so all six events carry 0 ms and
// only the sequence number tells the two taps apart.
TEST_F(InputTest, Tap_PressShortReleaseWithOneSequenceNumber) {
    desktop::input_tap(InputKeyBack);
    desktop::input_tap(InputKeyUp);
    const std::vector<Seen> expected = {
        {0, 1, InputKeyBack, InputTypePress}, {0, 1, InputKeyBack, InputTypeShort},
        {0, 1, InputKeyBack, InputTypeRelease}, {0, 2, InputKeyUp, InputTypePress},
        {0, 2, InputKeyUp, InputTypeShort},     {0, 2, InputKeyUp, InputTypeRelease},
    };
    EXPECT_EQ(events(), expected);
}

// Two keys held across each other: each keeps its own timing and sequence number.
TEST_F(InputTest, OverlappingKeys_InterleaveInTimeOrder) {
    desktop::input_key_down(InputKeyLeft);
    desktop::clock_run_for_ms(200);
    desktop::input_key_down(InputKeyRight);
    desktop::clock_run_for_ms(200);
    // Left goes up at 400 ms, after its long at 300 ms and before a repeat would be due at 450 ms,
    // so it gets neither short nor repeat.
    desktop::input_key_up(InputKeyLeft);
    desktop::clock_run_for_ms(100);
    // Right went down at 200 ms, so its long falls due at 500 ms, the very moment of its release.
    // The long comes first and rules out a short.
    desktop::input_key_up(InputKeyRight);
    const std::vector<Seen> expected = {
        {0, 1, InputKeyLeft, InputTypePress},   {200, 2, InputKeyRight, InputTypePress},
        {300, 1, InputKeyLeft, InputTypeLong},  {400, 1, InputKeyLeft, InputTypeRelease},
        {500, 2, InputKeyRight, InputTypeLong}, {500, 2, InputKeyRight, InputTypeRelease},
    };
    EXPECT_EQ(events(), expected);
}

// The stray key-up uses up no sequence number, as the real press is still number 1. The second
// key-down neither restarts the press nor adds an event, and the second key-up finds nothing held.
TEST_F(InputTest, KeyDownTwiceOrUpUnheld_Ignored) {
    desktop::input_key_up(InputKeyDown);
    desktop::input_key_down(InputKeyDown);
    desktop::input_key_down(InputKeyDown);
    desktop::input_key_up(InputKeyDown);
    desktop::input_key_up(InputKeyDown);
    const std::vector<Seen> expected = {
        {0, 1, InputKeyDown, InputTypePress},
        {0, 1, InputKeyDown, InputTypeShort},
        {0, 1, InputKeyDown, InputTypeRelease},
    };
    EXPECT_EQ(events(), expected);
}

// The injected repeat has no press before it and keeps its own number 77. Only the time comes from
// the clock, read by the callback at 5 ms.
TEST_F(InputTest, Inject_DeliversTheEventAsItStands) {
    desktop::clock_run_for_ms(5);
    desktop::input_inject(InputEvent{77, InputKeyBack, InputTypeRepeat});
    EXPECT_EQ(events(), (std::vector<Seen>{{5, 77, InputKeyBack, InputTypeRepeat}}));
    EXPECT_EQ(desktop::input_events_delivered(), 1u);
}

TEST_F(InputTest, DisabledOrRemovedViewPort_GetsNoKeys) {
    view_port_enabled_set(view_port_, false);
    desktop::input_tap(InputKeyOk);
    EXPECT_TRUE(events().empty());
    view_port_enabled_set(view_port_, true);
    gui_remove_view_port(gui_, view_port_);
    desktop::input_tap(InputKeyOk);
    EXPECT_TRUE(events().empty());
    // Events that reach no view port are not counted as delivered.
    EXPECT_EQ(desktop::input_events_delivered(), 0u);
    // Already removed from the GUI above, so the port is freed here and the pointer cleared to
    // keep TearDown from doing both again.
    view_port_free(view_port_);
    view_port_ = nullptr;
}

// Keys go to the top-most enabled view port only.
TEST_F(InputTest, TwoViewPorts_TopMostGetsTheKeys) {
    KeyLog top_log;
    ViewPort* top = view_port_alloc();
    view_port_input_callback_set(top, log_key, &top_log);
    // Same layer as the fixture's port but added later, which puts it on top.
    gui_add_view_port(gui_, top, GuiLayerFullscreen);
    desktop::input_tap(InputKeyOk);
    EXPECT_TRUE(events().empty());
    {
        std::lock_guard<std::mutex> guard(top_log.lock);
        EXPECT_EQ(top_log.events.size(), 3u);
    }
    // The callback context top_log is local, so this port must be gone before the test returns.
    // The next tap then falls through to the fixture's port.
    gui_remove_view_port(gui_, top);
    view_port_free(top);
    desktop::input_tap(InputKeyOk);
    EXPECT_EQ(events().size(), 3u);
}

// The key hook blocks (a full queue, say): later events wait their turn, none is lost.
TEST_F(InputTest, SlowHook_LaterEventsQueued) {
    int value = 0;
    ValueMutex gate;
    ASSERT_TRUE(init_mutex(&gate, &value, sizeof(value)));
    struct Slow {
        ValueMutex* gate;
        KeyLog* log;
    } slow{&gate, &log_};
    view_port_input_callback_set(
        view_port_,
        [](InputEvent* event, void* context) {
            Slow* s = static_cast<Slow*>(context);
            // Blocks the delivering thread for as long as the test holds the gate. The mutex is
            // given back at once because it serves only as a barrier.
            void* held = acquire_mutex(s->gate, FuriWaitForever);
            release_mutex(s->gate, held);
            log_key(event, s->log);
        },
        &slow);
    void* held = acquire_mutex(&gate, FuriWaitForever);
    desktop::input_key_down(InputKeyUp);
    // Long at 300 ms and repeat at 450 ms fall due while the press is still stuck in the hook, so
    // both have to queue behind it.
    desktop::clock_run_for_ms(450);
    EXPECT_TRUE(events().empty()) << "the press is stuck in the hook";
    release_mutex(&gate, held);
    desktop::input_key_up(InputKeyUp);
    // Waits until the hook has worked through the backlog, so no delivery is still using the gate
    // when it is deleted below. There is no short, as the key was held past 300 ms.
    const std::vector<Seen> got = events();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].type, InputTypePress);
    EXPECT_EQ(got[1].type, InputTypeLong);
    EXPECT_EQ(got[2].type, InputTypeRepeat);
    EXPECT_EQ(got[3].type, InputTypeRelease);
    view_port_input_callback_set(view_port_, log_key, &log_);  // `slow` ends with this test
    delete_mutex(&gate);
}

}  // namespace
