// The notification service (the record "notification"): plays LED sequences on the caller's
// thread. Each sequence is counted, handed to the listener, then played: LED messages set the LED,
// delays wait on the host clock (or pass at once when pacing is off).
//
// The common path (not held, not paced: the desktop program at full speed, tens of thousands of
// blinks a second) takes one small lock of its own and never the host lock nor another thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <furi.h>
#include <notification/notification.h>
#include <notification/notification_messages.h>

#include "host_desktop/desktop.hpp"
#include "host_desktop/internal.hpp"

using SequenceListener = std::function<void(const NotificationSequence*)>;

struct NotificationApp {
    // Under `lock`.
    std::mutex lock;
    desktop::Led led;
    std::unordered_map<const NotificationSequence*, uint64_t> counts;
    uint64_t total = 0;
    std::shared_ptr<const SequenceListener> listener;

    std::atomic<bool> paced{true};
    // Set and cleared under desktop::sched::lock(), read without it on the fast path.
    std::atomic<bool> held{false};
};

namespace {

NotificationApp& service() {
    static NotificationApp* app = new NotificationApp;  // never destroyed: threads may outlive it
    return *app;
}

// Under service().lock.
void apply_led_locked(NotificationApp& app, const NotificationMessage& message) {
    const uint8_t value = message.value > 255 ? 255 : static_cast<uint8_t>(message.value);
    switch(message.type) {
    case NotificationMessageTypeLedRed: app.led.red = value; break;
    case NotificationMessageTypeLedGreen: app.led.green = value; break;
    case NotificationMessageTypeLedBlue: app.led.blue = value; break;
    case NotificationMessageTypeDelay: break;
    }
}

// Waits `ms` of host time; the thread counts as blocked meanwhile.
void delay_ms(uint32_t ms) {
    const uint64_t deadline = desktop::sched::deadline_after_ms(ms);
    std::unique_lock<std::mutex> lk(desktop::sched::lock());
    desktop::sched::wait_until(lk, [] { return false; }, deadline);
}

// The firmware's messages behind the ready-made sequences.
const NotificationMessage message_red_255 = {NotificationMessageTypeLedRed, 255};
const NotificationMessage message_green_255 = {NotificationMessageTypeLedGreen, 255};
const NotificationMessage message_blue_255 = {NotificationMessageTypeLedBlue, 255};
const NotificationMessage message_red_0 = {NotificationMessageTypeLedRed, 0};
const NotificationMessage message_green_0 = {NotificationMessageTypeLedGreen, 0};
const NotificationMessage message_blue_0 = {NotificationMessageTypeLedBlue, 0};
const NotificationMessage message_delay_10 = {NotificationMessageTypeDelay, 10};

}  // namespace

extern "C" {

const NotificationSequence sequence_blink_green_10 = {
    &message_green_255,
    &message_delay_10,
    &message_green_0,
    nullptr,
};

const NotificationSequence sequence_blink_magenta_10 = {
    &message_red_255,
    &message_blue_255,
    &message_delay_10,
    &message_red_0,
    &message_blue_0,
    nullptr,
};

// Any thread but an interrupt. Returns after the whole sequence has been played.
void notification_message_block(NotificationApp* app, const NotificationSequence* sequence) {
    furi_assert(app);
    furi_assert(sequence);
    std::shared_ptr<const SequenceListener> listener;
    {
        std::lock_guard<std::mutex> guard(app->lock);
        ++app->counts[sequence];
        ++app->total;
        listener = app->listener;
    }
    if(listener != nullptr) (*listener)(sequence);

    if(app->held.load()) {
        // The service is busy: the caller waits until a test releases it.
        std::unique_lock<std::mutex> lk(desktop::sched::lock());
        desktop::sched::wait_until(
            lk, [app] { return !app->held.load(); }, desktop::sched::kForever);
    }

    const NotificationMessage* const* message = *sequence;
    if(!app->paced.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> guard(app->lock);
        for(; *message != nullptr; ++message) apply_led_locked(*app, **message);
        return;
    }
    for(; *message != nullptr; ++message) {
        if((*message)->type == NotificationMessageTypeDelay) {
            delay_ms((*message)->value);
        } else {
            std::lock_guard<std::mutex> guard(app->lock);
            apply_led_locked(*app, **message);
        }
    }
}

}  // extern "C"

namespace desktop {

namespace detail {

NotificationApp* notification_service() { return &service(); }

void notification_reset() {
    NotificationApp& app = service();
    {
        std::lock_guard<std::mutex> guard(sched::lock());
        app.held.store(false);
    }
    app.paced.store(true);
    std::lock_guard<std::mutex> guard(app.lock);
    app.led = Led{};
    app.counts.clear();
    app.total = 0;
    app.listener = nullptr;
}

}  // namespace detail

Led led_now() {
    NotificationApp& app = service();
    std::lock_guard<std::mutex> guard(app.lock);
    return app.led;
}

uint64_t led_sequence_count(const NotificationSequence* sequence) {
    NotificationApp& app = service();
    std::lock_guard<std::mutex> guard(app.lock);
    auto found = app.counts.find(sequence);
    return found == app.counts.end() ? 0 : found->second;
}

uint64_t led_sequence_total() {
    NotificationApp& app = service();
    std::lock_guard<std::mutex> guard(app.lock);
    return app.total;
}

void notification_hold() {
    std::lock_guard<std::mutex> guard(sched::lock());
    service().held.store(true);
}

void notification_release() {
    {
        std::lock_guard<std::mutex> guard(sched::lock());
        service().held.store(false);
    }
    sched::notify();
}

void notification_set_paced(bool paced) { service().paced.store(paced); }

void notification_set_listener(std::function<void(const NotificationSequence*)> listener) {
    std::shared_ptr<const SequenceListener> shared;
    if(listener) shared = std::make_shared<const SequenceListener>(std::move(listener));
    NotificationApp& app = service();
    std::lock_guard<std::mutex> guard(app.lock);
    app.listener = std::move(shared);
}

}  // namespace desktop
