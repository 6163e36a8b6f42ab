#pragma once
// The fixture every host test uses: a fresh host on the manual clock, and on the way out a check
// that records balance and no host thread is left running.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_desktop/desktop.hpp"
#include "host_desktop/sched.hpp"

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        desktop::reset();
        desktop::clock_set_mode(desktop::ClockMode::Manual);
    }

    void TearDown() override {
        for(const char* name : {"gui", "notification"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(desktop::record_open_count(name), desktop::record_close_count(name));
        }
        desktop::reset();
        EXPECT_EQ(desktop::sched::registered_threads(), std::vector<std::string>{});
    }
};

// A furi thread around a callable, for tests: started at construction, joined at destruction.
class TestThread {
public:
    template <class Body>
    TestThread(const char* name, Body body, size_t stack = 64 * 1024)
        : body_(std::move(body)), thread_(furi_thread_alloc()) {
        furi_thread_set_name(thread_, name);
        furi_thread_set_stack_size(thread_, stack);
        furi_thread_set_context(thread_, this);
        furi_thread_set_callback(thread_, [](void* context) -> int32_t {
            return static_cast<TestThread*>(context)->body_();
        });
        furi_thread_start(thread_);
    }
    ~TestThread() { join(); }
    int32_t join() {
        if(thread_ != nullptr) {
            furi_thread_join(thread_);
            code_ = furi_thread_get_return_code(thread_);
            furi_thread_free(thread_);
            thread_ = nullptr;
        }
        return code_;
    }
    FuriThread* get() const { return thread_; }
    FuriThreadId id() const { return furi_thread_get_id(thread_); }

private:
    std::function<int32_t()> body_;
    FuriThread* thread_;
    int32_t code_ = 0;
};
