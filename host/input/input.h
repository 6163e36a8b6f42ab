#pragma once
// Key events of the Flipper Zero's six keys.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    InputKeyUp = 0,
    InputKeyDown = 1,
    InputKeyRight = 2,
    InputKeyLeft = 3,
    InputKeyOk = 4,
    InputKeyBack = 5,
    InputKeyMAX = 6,
} InputKey;

// A tap sends press, short, release; a hold sends press, long (after 300 ms), repeat every 150 ms
// while held, then release.
typedef enum {
    InputTypePress = 0,    // the key went down
    InputTypeRelease = 1,  // the key went up
    InputTypeShort = 2,    // released within 300 ms of the press
    InputTypeLong = 3,     // held for 300 ms
    InputTypeRepeat = 4,   // still held, every 150 ms after the long
    InputTypeMAX = 5,
} InputType;

// One key event, delivered whole to a view port's key hook.
typedef struct {
    uint32_t sequence;  // counts presses: every event of one press carries the same number
    InputKey key;
    InputType type;
} InputEvent;

#ifdef __cplusplus
}
#endif
