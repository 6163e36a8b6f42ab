#pragma once
// The notification service, opened as the record "notification": plays sequences of LED, delay
// and other messages.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NotificationApp NotificationApp;

typedef enum {
    NotificationMessageTypeLedRed = 0,    // red LED channel to `value` (0 to 255)
    NotificationMessageTypeLedGreen = 1,  // green LED channel to `value`
    NotificationMessageTypeLedBlue = 2,   // blue LED channel to `value`
    NotificationMessageTypeDelay = 3,     // wait `value` milliseconds
} NotificationMessageType;

typedef struct {
    NotificationMessageType type;
    uint32_t value;
} NotificationMessage;

// A sequence: message pointers, ended by a null pointer.
typedef const NotificationMessage* NotificationSequence[];

// Hands `sequence` to the service and returns after the service has played it (an LED blink of
// 10 ms takes at least 10 ms). Called from threads, never from an interrupt.
void notification_message_block(NotificationApp* app, const NotificationSequence* sequence);

#ifdef __cplusplus
}
#endif
