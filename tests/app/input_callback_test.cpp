// The key hook: what it puts on the event queue, that it waits rather than drops a key when the
// queue is full, and that a missing queue halts.

#include <atomic>
#include <cstring>

#include <gtest/gtest.h>

#include <furi.h>
#include <input/input.h>

#include "app/gps_app.hpp"
#include "host_desktop/desktop.hpp"

namespace {

// The queue holds eight events, the number FullQueue_WaitsUntilThereIsRoom posts to fill it; a
// queue of another size needs that test's counts changed too.
class InputCallback : public ::testing::Test {
protected:
    void SetUp() override {
        desktop::reset();
        desktop::clock_set_mode(desktop::ClockMode::Manual);
        queue_ = furi_message_queue_alloc(8, sizeof(AppEvent));
    }
    void TearDown() override {
        furi_message_queue_free(queue_);
        desktop::reset();
    }
    FuriMessageQueue* queue_ = nullptr;
};

TEST_F(InputCallback, KeyEvent_PostedWholeAsKeyKind) {
    struct Case {
        InputEvent input;
    };
    const Case cases[] = {
        {{1, InputKeyBack, InputTypePress}},
        {{2, InputKeyOk, InputTypeRelease}},
        {{0xFFFFFFFFu, InputKeyRight, InputTypeRepeat}},
        {{7, InputKeyUp, InputTypeLong}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.input.key) + " type " + std::to_string(c.input.type));
        InputEvent input = c.input;
        input_callback(&input, queue_);
        ASSERT_EQ(furi_message_queue_get_count(queue_), 1u);
        AppEvent event;
        // The pattern keeps a field that the get does not write from matching by chance. Taking
        // the event also empties the queue, so the next case again expects a count of 1.
        std::memset(&event, 0xA5, sizeof(event));
        ASSERT_EQ(furi_message_queue_get(queue_, &event, 0), FuriStatusOk);
        EXPECT_EQ(event.kind, AppEventKindKey);
        EXPECT_EQ(event.input.sequence, c.input.sequence);
        EXPECT_EQ(event.input.key, c.input.key);
        EXPECT_EQ(event.input.type, c.input.type);
    }
}

TEST_F(InputCallback, FullQueue_WaitsUntilThereIsRoom) {
    // Eight calls fit without waiting, so they can run on the test's own thread; a ninth would
    // block it with nobody left to take an event.
    for(uint32_t sequence = 1; sequence <= 8; ++sequence) {
        InputEvent input{sequence, InputKeyOk, InputTypePress};
        input_callback(&input, queue_);
    }
    ASSERT_EQ(furi_message_queue_get_count(queue_), 8u);

    // The ninth event comes from a host thread, as the input thread would send it.
    struct Poster {
        FuriMessageQueue* queue;
        InputEvent input;
        std::atomic<bool>* posted;
    };
    std::atomic<bool> posted{false};
    // The poster and its flag live on this stack frame, so the thread must be joined before the
    // test returns.
    Poster poster{queue_, {9, InputKeyBack, InputTypePress}, &posted};
    FuriThread* thread = furi_thread_alloc();
    furi_thread_set_name(thread, "KeyPoster");
    furi_thread_set_stack_size(thread, 1024);
    furi_thread_set_context(thread, &poster);
    // A lambda without captures converts to the plain function pointer the thread takes, so
    // everything it uses comes through the context.
    furi_thread_set_callback(thread, [](void* context) -> int32_t {
        Poster* p = static_cast<Poster*>(context);
        input_callback(&p->input, p->queue);
        p->posted->store(true);
        return 0;
    });
    furi_thread_start(thread);
    // A hook that gave up after any time-out of less than a second would have set the flag by now.
    desktop::clock_run_for_ms(1000);
    EXPECT_FALSE(posted.load()) << "still waiting for room";
    EXPECT_EQ(furi_message_queue_get_count(queue_), 8u);

    AppEvent event;
    // Taking the oldest event frees one slot, and the waiting post then completes without any
    // clock step.
    ASSERT_EQ(furi_message_queue_get(queue_, &event, 0), FuriStatusOk);
    EXPECT_EQ(event.input.sequence, 1u);
    desktop::wait_idle();
    EXPECT_TRUE(posted.load());
    furi_thread_join(thread);
    furi_thread_free(thread);
    ASSERT_EQ(furi_message_queue_get_count(queue_), 8u);
    for(uint32_t sequence = 2; sequence <= 9; ++sequence) {
        ASSERT_EQ(furi_message_queue_get(queue_, &event, 0), FuriStatusOk);
        EXPECT_EQ(event.input.sequence, sequence) << "kept in arrival order";
    }
    // `event` still holds the last one taken, the ninth, which is the only Back key sent.
    EXPECT_EQ(event.input.key, InputKeyBack);
}

TEST(InputCallbackDeathTest, MissingQueue_Halts) {
    // This style runs the test binary again for the dying process rather than continuing from a
    // bare fork, which is unreliable when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    InputEvent input{1, InputKeyBack, InputTypePress};
    // The call runs in that child process, so the halt does not end the test run; the text is
    // matched against the child's stderr.
    EXPECT_DEATH(input_callback(&input, nullptr), "furi_assert failed");
}

}  // namespace
