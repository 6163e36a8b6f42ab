#pragma once
// A view port: one application's area of the screen, with its draw and key hooks.

#include <stdbool.h>

#include "gui/canvas.h"
#include "input/input.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ViewPort ViewPort;

// Called on the GUI thread for every redraw of a shown, enabled view port.
typedef void (*ViewPortDrawCallback)(Canvas* canvas, void* context);
// Called on the input thread (never the application's main thread) for every key event while the
// view port is shown and enabled.
typedef void (*ViewPortInputCallback)(InputEvent* event, void* context);

// A new view port, enabled, with no hooks. Never null.
ViewPort* view_port_alloc(void);
// Releases a view port that is not on the GUI.
void view_port_free(ViewPort* view_port);
// Disabled: no more drawing or key delivery.
void view_port_enabled_set(ViewPort* view_port, bool enabled);
bool view_port_is_enabled(ViewPort* view_port);
void view_port_draw_callback_set(ViewPort* view_port, ViewPortDrawCallback callback, void* context);
void view_port_input_callback_set(ViewPort* view_port, ViewPortInputCallback callback, void* context);
// Asks the GUI thread for a redraw soon and returns at once; any thread may call it.
void view_port_update(ViewPort* view_port);

#ifdef __cplusplus
}
#endif
