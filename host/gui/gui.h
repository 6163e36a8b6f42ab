#pragma once
// The GUI service, opened as the record "gui": puts view ports on the screen in layers.

#include "gui/view_port.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Gui Gui;

typedef enum {
    GuiLayerDesktop = 0,
    GuiLayerWindow = 1,
    GuiLayerStatusBarLeft = 2,
    GuiLayerStatusBarRight = 3,
    GuiLayerFullscreen = 4,  // covers the whole 128 x 64 screen
    GuiLayerMAX = 5,
} GuiLayer;

// Shows `view_port` on `layer`; it gets redraws and, while on top, key events.
void gui_add_view_port(Gui* gui, ViewPort* view_port, GuiLayer layer);
// Takes `view_port` off the screen; once this returns its hooks are no longer called.
void gui_remove_view_port(Gui* gui, ViewPort* view_port);

#ifdef __cplusplus
}
#endif
