#pragma once
// The drawing surface handed to a view port's draw hook: 128 x 64 pixels, one bit each, origin at
// the top left. Before the hook runs the canvas is cleared, the colour is black and the font is
// the secondary one.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Canvas Canvas;

typedef enum {
    FontPrimary = 0,    // Helvetica Bold 8 pt: cap height 8, ascent 10, descent 2
    FontSecondary = 1,  // HaxrCorp 4089 16 px: cap height 7, descent 2
    FontTotalNumber = 2,
} Font;

typedef enum {
    AlignLeft = 0,
    AlignRight = 1,
    AlignTop = 2,
    AlignBottom = 3,
    AlignCenter = 4,
} Align;

typedef enum {
    ColorWhite = 0x00,
    ColorBlack = 0x01,
} Color;

// Clears every pixel to white.
void canvas_clear(Canvas* canvas);
// Later drawing sets pixels to `color`.
void canvas_set_color(Canvas* canvas, Color color);
// Later text is drawn in `font`.
void canvas_set_font(Canvas* canvas, Font font);
// Draws `str` with its left end at x and its baseline at y. Pixels off the screen are clipped.
void canvas_draw_str(Canvas* canvas, uint8_t x, uint8_t y, const char* str);
// Draws `str` placed by the two alignments: horizontally left (x is the left end), right (x is
// the right end) or centre (x -= width / 2); vertically top (y is the top row), bottom (y is the
// baseline) or centre. Example: "Speed" (30 px wide) centred on 64 starts at x 49.
void canvas_draw_str_aligned(Canvas* canvas, uint8_t x, uint8_t y, Align horizontal, Align vertical,
                             const char* str);
// Width in pixels of `str` in the current font.
uint16_t canvas_string_width(Canvas* canvas, const char* str);

#ifdef __cplusplus
}
#endif
