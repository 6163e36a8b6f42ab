// font_gen: turns the device's two fonts into glyph tables (host_desktop/fonts/font.hpp) for the
// 95 printable ASCII characters, written as one C++ source file. Run at build time:
//
//   font_gen OUT.cpp PRIMARY.pcf.gz SECONDARY.ttf
//
// The primary font is a bitmap font: its one strike is taken as it is. The secondary font is an
// outline font rendered by FreeType at 16 pixels (FT_Set_Pixel_Sizes(face, 0, 16)) in monochrome,
// which gives the device's pixels. Each bitmap is trimmed to the rows and columns that hold ink,
// with the offsets moved to match, so a glyph's width is its inked width.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct GenGlyph {
    int advance = 0;
    int width = 0;
    int height = 0;
    int x_offset = 0;
    int y_offset = 0;
    std::vector<std::vector<bool>> ink;  // [row][column]
};

struct GenFont {
    std::vector<GenGlyph> glyphs;
    int ascent = 0;
    int descent = 0;
    int cap_height = 0;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "font_gen: %s\n", what.c_str());
    std::exit(1);
}

bool bitmap_ink(const FT_Bitmap& bitmap, int row, int column) {
    const unsigned char* line = bitmap.buffer + static_cast<long>(row) * bitmap.pitch;
    if(bitmap.pixel_mode == FT_PIXEL_MODE_MONO) return (line[column / 8] >> (7 - column % 8)) & 1;
    if(bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) return line[column] >= 128;
    fail("unexpected pixel mode");
}

GenGlyph load_glyph(FT_Face face, char c, const std::string& path) {
    if(FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
        fail(path + ": cannot load glyph " + std::to_string(int{c}));
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    GenGlyph glyph;
    glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6);

    // Ink bounding box of the rendered bitmap.
    int top = -1, bottom = -1, left = -1, right = -1;
    for(int row = 0; row < static_cast<int>(bitmap.rows); ++row) {
        for(int column = 0; column < static_cast<int>(bitmap.width); ++column) {
            if(!bitmap_ink(bitmap, row, column)) continue;
            if(top < 0) top = row;
            bottom = row;
            left = left < 0 ? column : std::min(left, column);
            right = std::max(right, column);
        }
    }
    if(top < 0) return glyph;  // no ink (the space): advance only

    glyph.width = right - left + 1;
    glyph.height = bottom - top + 1;
    glyph.x_offset = slot->bitmap_left + left;
    // Row r of the bitmap lies r rows below its top, which is bitmap_top rows above the baseline;
    // y_offset is the height of the bottom edge (below the last inked row) above the baseline.
    glyph.y_offset = slot->bitmap_top - (bottom + 1);
    for(int row = top; row <= bottom; ++row) {
        std::vector<bool> line;
        for(int column = left; column <= right; ++column) {
            line.push_back(bitmap_ink(bitmap, row, column));
        }
        glyph.ink.push_back(line);
    }
    return glyph;
}

GenFont load_font(FT_Library library, const std::string& path, int pixel_size) {
    FT_Face face = nullptr;
    if(FT_New_Face(library, path.c_str(), 0, &face) != 0) fail(path + ": cannot open the font");
    if(pixel_size == 0) {
        // A bitmap font: its first (only) strike.
        if(face->num_fixed_sizes < 1 || FT_Select_Size(face, 0) != 0)
            fail(path + ": no bitmap strike");
    } else if(FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size)) != 0) {
        fail(path + ": cannot set the pixel size");
    }
    GenFont font;
    for(char c = 0x20; c <= 0x7E; ++c) {
        GenGlyph glyph = load_glyph(face, c, path);
        if(glyph.height > 0) {
            font.ascent = std::max(font.ascent, glyph.height + glyph.y_offset);
            font.descent = std::max(font.descent, -glyph.y_offset);
        }
        if(c == 'A') font.cap_height = glyph.height + glyph.y_offset;
        font.glyphs.push_back(std::move(glyph));
    }
    FT_Done_Face(face);
    return font;
}

void write_font(FILE* out, const GenFont& font, const char* symbol, const char* name) {
    std::fprintf(out, "constexpr uint8_t k%sBits[] = {\n", symbol);
    std::vector<int> first_row;
    int rows = 0;
    for(size_t i = 0; i < font.glyphs.size(); ++i) {
        const GenGlyph& glyph = font.glyphs[i];
        first_row.push_back(rows);
        if(glyph.height == 0) continue;
        const char c = static_cast<char>(0x20 + i);
        std::fprintf(out, "    // '%s%c'\n", c == '\\' ? "\\" : "", c);
        const int pitch = (glyph.width + 7) / 8;
        for(const std::vector<bool>& line : glyph.ink) {
            std::fprintf(out, "   ");
            for(int byte = 0; byte < pitch; ++byte) {
                unsigned value = 0;
                for(int bit = 0; bit < 8; ++bit) {
                    const int column = byte * 8 + bit;
                    if(column < glyph.width && line[column]) value |= 0x80u >> bit;
                }
                std::fprintf(out, " 0x%02X,", value);
            }
            std::fprintf(out, "  // ");
            for(bool ink : line) std::fputc(ink ? '#' : '.', out);
            std::fprintf(out, "\n");
            rows += pitch;
        }
    }
    if(rows == 0) std::fprintf(out, "    0,\n");
    std::fprintf(out, "};\n\n");

    std::fprintf(out, "constexpr Glyph k%sGlyphs[95] = {\n", symbol);
    std::fprintf(out, "    // advance, width, height, x_offset, y_offset, first byte\n");
    for(size_t i = 0; i < font.glyphs.size(); ++i) {
        const GenGlyph& glyph = font.glyphs[i];
        std::fprintf(out, "    {%d, %d, %d, %d, %d, %d},  // 0x%02zX\n", glyph.advance, glyph.width,
                     glyph.height, glyph.x_offset, glyph.y_offset, first_row[i], 0x20 + i);
    }
    std::fprintf(out, "};\n\n");
    std::fprintf(out,
                 "constexpr FontTable k%s = {\"%s\", k%sGlyphs, k%sBits, %d, %d, %d};\n\n",
                 symbol, name, symbol, symbol, font.ascent, font.descent, font.cap_height);
}

}  // namespace

int main(int argc, char** argv) {
    if(argc != 4) fail("usage: font_gen OUT.cpp PRIMARY.pcf.gz SECONDARY.ttf");
    FT_Library library = nullptr;
    if(FT_Init_FreeType(&library) != 0) fail("cannot start FreeType");
    const GenFont primary = load_font(library, argv[2], 0);
    const GenFont secondary = load_font(library, argv[3], 16);
    FT_Done_FreeType(library);

    const std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* out = std::fopen(tmp.c_str(), "w");
    if(out == nullptr) fail(tmp + ": cannot write");
    std::fprintf(out,
                 "// Generated by font_gen at build time; do not edit.\n"
                 "//\n"
                 "// Primary font: Adobe Helvetica Bold 8 pt at 100 dpi\n"
                 "//   (helvB08-ISO8859-1.pcf.gz).\n"
                 "//   Copyright 1984-1989, 1994 Adobe Systems Incorporated.\n"
                 "//   Copyright 1988, 1994 Digital Equipment Corporation.\n"
                 "//   Used under the Adobe/DEC permission notice:\n"
                 "//   host_desktop/fonts/helvB08.COPYRIGHT.\n"
                 "// Secondary font: HaxrCorp 4089, rendered at 16 px from haxrcorp4089.ttf.\n"
                 "//   Copyright sahwar 2009, made with FontStruct\n"
                 "//   (fontstruct.com/fontstructions/show/192981/haxrcorp_4089).\n"
                 "//   Licensed under Creative Commons Attribution-ShareAlike 3.0, as is this\n"
                 "//   table derived from it: host_desktop/fonts/haxrcorp4089.LICENSE.\n\n"
                 "#include \"host_desktop/fonts/font.hpp\"\n\n"
                 "namespace desktop::fonts {\n"
                 "namespace {\n\n");
    write_font(out, primary, "Primary", "Helvetica Bold 8 pt, 100 dpi");
    write_font(out, secondary, "Secondary", "HaxrCorp 4089, 16 px");
    std::fprintf(out,
                 "}  // namespace\n\n"
                 "const FontTable& font_table(int font) {\n"
                 "    return font == 0 ? kPrimary : kSecondary;\n"
                 "}\n\n"
                 "}  // namespace desktop::fonts\n");
    if(std::fclose(out) != 0) fail(tmp + ": cannot write");
    if(std::rename(tmp.c_str(), argv[1]) != 0) fail(std::string(argv[1]) + ": cannot write");
    return 0;
}
