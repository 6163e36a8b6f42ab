#pragma once
// Ready-made notification sequences, provided by the host.

#include "notification/notification.h"

#ifdef __cplusplus
extern "C" {
#endif

// Green (0, 255, 0) for 10 ms, then off.
extern const NotificationSequence sequence_blink_green_10;
// Magenta, red and blue (255, 0, 255), for 10 ms, then off.
extern const NotificationSequence sequence_blink_magenta_10;

#ifdef __cplusplus
}
#endif
