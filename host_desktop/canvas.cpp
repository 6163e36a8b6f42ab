// The 128 x 64 one-bit canvas with the device's two fonts, in the device's frame buffer layout:
// byte (y / 8) * 128 + x, bit y % 8 (least significant bit at the top), set = dark.

#include <cstring>

#include <furi.h>
#include <gui/canvas.h>

#include "host_desktop/desktop.hpp"
#include "host_desktop/fonts/font.hpp"
#include "host_desktop/gui_internal.hpp"

namespace {

constexpr int kWidth = 128;
constexpr int kHeight = 64;

const desktop::fonts::FontTable& current_table(const Canvas* canvas) {
    return desktop::fonts::font_table(canvas->font == FontPrimary ? 0 : 1);
}

// Pixels off the screen are dropped: text that runs past an edge shows what fits.
void set_pixel(Canvas* canvas, int x, int y) {
    if(x < 0 || x >= kWidth || y < 0 || y >= kHeight) return;
    uint8_t& byte = canvas->frame.pixels[(y / 8) * kWidth + x];
    const uint8_t bit = static_cast<uint8_t>(1u << (y % 8));
    if(canvas->color == ColorBlack) {
        byte = static_cast<uint8_t>(byte | bit);
    } else {
        byte = static_cast<uint8_t>(byte & ~bit);
    }
}

// Width as the device measures it: every glyph's advance, except that the last glyph counts its
// bitmap width plus its x offset (so a trailing glyph's right bearing is not counted).
int text_width(const desktop::fonts::FontTable& table, const char* str) {
    int width = 0;
    const desktop::fonts::Glyph* last = nullptr;
    for(const char* p = str; *p != '\0'; ++p) {
        const desktop::fonts::Glyph* glyph = desktop::fonts::font_glyph(table, *p);
        if(glyph == nullptr) continue;  // no glyph in the font: nothing drawn, no width
        if(last != nullptr) width += last->advance;
        last = glyph;
    }
    if(last != nullptr) width += last->width + last->x_offset;
    return width;
}

// Draws `str` with the pen starting at x and the baseline at y (either may lie off the screen).
void draw_text(Canvas* canvas, int x, int y, const char* str) {
    const desktop::fonts::FontTable& table = current_table(canvas);
    for(const char* p = str; *p != '\0'; ++p) {
        const desktop::fonts::Glyph* glyph = desktop::fonts::font_glyph(table, *p);
        if(glyph == nullptr) continue;
        const int pitch = (glyph->width + 7) / 8;
        const int left = x + glyph->x_offset;
        const int top = y - (glyph->height + glyph->y_offset);
        const uint8_t* row_bits = table.bits + glyph->bits;
        for(int row = 0; row < glyph->height; ++row, row_bits += pitch) {
            for(int column = 0; column < glyph->width; ++column) {
                if((row_bits[column / 8] >> (7 - column % 8)) & 1) {
                    set_pixel(canvas, left + column, top + row);
                }
            }
        }
        x += glyph->advance;
    }
}

void record_text(Canvas* canvas, int x, int y, const char* str) {
    canvas->frame.texts.push_back(
        desktop::TextDraw{x, y, canvas->font == FontPrimary ? 0 : 1, std::string(str)});
}

}  // namespace

// Also forgets the strings drawn so far: the frame's record lists what the screen shows.
void canvas_clear(Canvas* canvas) {
    furi_assert(canvas);
    std::memset(canvas->frame.pixels, 0, sizeof(canvas->frame.pixels));
    canvas->frame.texts.clear();
}

void canvas_set_color(Canvas* canvas, Color color) {
    furi_assert(canvas);
    canvas->color = color;
}

void canvas_set_font(Canvas* canvas, Font font) {
    furi_assert(canvas);
    furi_assert(font == FontPrimary || font == FontSecondary);
    canvas->font = font;
}

void canvas_draw_str(Canvas* canvas, uint8_t x, uint8_t y, const char* str) {
    furi_assert(canvas);
    if(str == nullptr) return;
    record_text(canvas, x, y, str);
    draw_text(canvas, x, y, str);
}

void canvas_draw_str_aligned(Canvas* canvas, uint8_t x, uint8_t y, Align horizontal, Align vertical,
                             const char* str) {
    furi_assert(canvas);
    if(str == nullptr) return;
    record_text(canvas, x, y, str);
    const desktop::fonts::FontTable& table = current_table(canvas);
    // Signed arithmetic: a text centred near the left edge starts off the screen and is clipped.
    int left = x;
    switch(horizontal) {
    case AlignRight: left -= text_width(table, str); break;
    case AlignCenter: left -= text_width(table, str) / 2; break;
    default: break;  // left
    }
    int baseline = y;
    switch(vertical) {
    case AlignTop: baseline += table.cap_height; break;
    case AlignCenter: baseline += table.cap_height / 2; break;
    default: break;  // bottom: y is the baseline
    }
    draw_text(canvas, left, baseline, str);
}

uint16_t canvas_string_width(Canvas* canvas, const char* str) {
    furi_assert(canvas);
    if(str == nullptr) return 0;
    return static_cast<uint16_t>(text_width(current_table(canvas), str));
}

namespace desktop {

namespace detail {

void canvas_reset(Canvas* canvas) {
    canvas->frame = Frame{};
    canvas->color = ColorBlack;
    canvas->font = FontSecondary;
}

}  // namespace detail

bool frame_pixel(const Frame& frame, int x, int y) {
    if(x < 0 || x >= kWidth || y < 0 || y >= kHeight) return false;
    return (frame.pixels[(y / 8) * kWidth + x] >> (y % 8)) & 1;
}

Canvas* canvas_alloc() {
    Canvas* canvas = new Canvas;
    detail::canvas_reset(canvas);
    return canvas;
}

void canvas_free(Canvas* canvas) { delete canvas; }

Frame canvas_frame(Canvas* canvas) {
    furi_assert(canvas);
    return canvas->frame;
}

}  // namespace desktop
