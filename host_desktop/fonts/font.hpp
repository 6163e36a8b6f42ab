#pragma once
// The device's two bitmap fonts as glyph tables for the 95 printable ASCII characters (0x20 to
// 0x7E), generated at build time by font_gen from the font files themselves:
// - primary (0): Adobe Helvetica Bold 8 pt at 100 dpi (helvB08-ISO8859-1.pcf.gz of Debian's
//   xfonts-100dpi), under the Adobe/DEC permission notice in helvB08.COPYRIGHT;
// - secondary (1): HaxrCorp 4089 at 16 px, rendered monochrome by FreeType from haxrcorp4089.ttf,
//   "Copyright sahwar 2009", made with FontStruct, under CC BY-SA 3.0 (haxrcorp4089.LICENSE).

#include <cstdint>

namespace desktop::fonts {

// One glyph. Drawn with its origin (pen position) at x and the baseline at y, the bitmap's left
// column is x + x_offset and its top row is y - (height + y_offset): y_offset is the height of the
// bitmap's bottom edge above the baseline (negative for descenders). Example: 'p' in the secondary
// font has y_offset -2, so its tail reaches rows y and y + 1.
struct Glyph {
    int8_t advance;       // pixels the pen moves right after the glyph
    uint8_t width;        // bitmap columns
    uint8_t height;       // bitmap rows
    int8_t x_offset;      // bitmap's left column relative to the pen
    int8_t y_offset;      // bitmap's bottom edge above the baseline
    uint16_t bits;        // index of the first row in FontTable::bits
};

// A font: glyphs for ' ' to '~', their bitmaps and the font's vertical metrics (pixels).
struct FontTable {
    const char* name;
    const Glyph* glyphs;  // 95 entries, glyphs[c - 0x20]
    // Bitmap rows, top row first, each (width + 7) / 8 bytes, most significant bit leftmost,
    // set = ink.
    const uint8_t* bits;
    int ascent;      // pixels above the baseline of the tallest glyph
    int descent;     // pixels below the baseline of the deepest glyph
    int cap_height;  // rows of a capital letter ('A')
};

constexpr char kFirstChar = 0x20;
constexpr char kLastChar = 0x7E;
constexpr int kFontCount = 2;

// The table of font 0 (primary) or 1 (secondary). Never null for those two.
const FontTable& font_table(int font);

// The glyph of `c` in `table`, or null when the font has none (characters outside ' ' to '~').
inline const Glyph* font_glyph(const FontTable& table, char c) {
    if(c < kFirstChar || c > kLastChar) return nullptr;
    return &table.glyphs[c - kFirstChar];
}

}  // namespace desktop::fonts
