// The canvas: the device's fonts, text placement, clipping, the frame buffer layout and the record
// of strings drawn.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gui/canvas.h>

#include "host_desktop/desktop.hpp"
#include "host_desktop/fonts/font.hpp"

namespace {

struct Box {
    int left, right, top, bottom;  // inclusive; left > right when nothing is dark
};

Box ink_box(const desktop::Frame& frame) {
    Box box{128, -1, 64, -1};
    for(int y = 0; y < 64; ++y) {
        for(int x = 0; x < 128; ++x) {
            if(!desktop::frame_pixel(frame, x, y)) continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    }
    return box;
}

int dark_count(const desktop::Frame& frame) {
    int count = 0;
    for(uint8_t byte : frame.pixels) count += __builtin_popcount(byte);
    return count;
}

class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override { canvas_ = desktop::canvas_alloc(); }
    void TearDown() override { desktop::canvas_free(canvas_); }

    desktop::Frame draw_centred(Font font, int x, int y, const char* text) {
        canvas_clear(canvas_);
        canvas_set_font(canvas_, font);
        canvas_draw_str_aligned(canvas_, static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                AlignCenter, AlignBottom, text);
        return desktop::canvas_frame(canvas_);
    }

    Canvas* canvas_ = nullptr;
};

// Widths measured on the device (in its fonts, with its width rule).
TEST_F(CanvasTest, StringWidth_MatchesTheDevice) {
    struct Case {
        Font font;
        const char* text;
        uint16_t width;
    };
    const Case cases[] = {
        {FontPrimary, "Latitude", 40},       {FontPrimary, "Longitude", 48},
        {FontPrimary, "Course", 35},         {FontPrimary, "Speed", 30},
        {FontPrimary, "Altitude", 39},       {FontPrimary, "Satellites", 47},
        {FontPrimary, "Last Fix", 40},       {FontSecondary, "48.117298", 43},
        {FontSecondary, "11.516666", 40},    {FontSecondary, "-48.117298", 49},
        {FontSecondary, "84.4", 19},         {FontSecondary, "22.40 kn", 37},
        {FontSecondary, "545.4 m", 35},      {FontSecondary, "8", 5},
        {FontSecondary, "0.000000", 43},     {FontSecondary, "12:35:19 UTC", 53},
        {FontSecondary, "00:00:00 UTC", 59}, {FontSecondary, "-1:-1:-1 UTC", 50},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in font " + std::to_string(c.font));
        canvas_set_font(canvas_, c.font);
        EXPECT_EQ(canvas_string_width(canvas_, c.text), c.width);
    }
}

TEST_F(CanvasTest, StringWidth_EmptyAndUnknownCharactersCountNothing) {
    canvas_set_font(canvas_, FontSecondary);
    EXPECT_EQ(canvas_string_width(canvas_, ""), 0);
    // Characters outside printable ASCII have no glyph in either font.
    EXPECT_EQ(canvas_string_width(canvas_, "8\t\x7f\xc3"), canvas_string_width(canvas_, "8"));
}

// The font metrics the device's layout relies on.
TEST_F(CanvasTest, FontTables_HaveTheDeviceMetrics) {
    struct Case {
        int font;
        int cap_height;
        int descent;
    };
    const Case cases[] = {{0, 8, 2}, {1, 7, 2}};
    for(const Case& c : cases) {
        SCOPED_TRACE("font " + std::to_string(c.font));
        const desktop::fonts::FontTable& table = desktop::fonts::font_table(c.font);
        EXPECT_EQ(table.cap_height, c.cap_height);
        EXPECT_EQ(table.descent, c.descent);
        // Every printable character has a glyph that moves the pen.
        for(char ch = desktop::fonts::kFirstChar; ch <= desktop::fonts::kLastChar; ++ch) {
            const desktop::fonts::Glyph* glyph = desktop::fonts::font_glyph(table, ch);
            ASSERT_NE(glyph, nullptr) << ch;
            EXPECT_GT(glyph->advance, 0) << ch;
        }
    }
}

// Centred on x (x -= width / 2) with the baseline on y: capitals and digits occupy rows
// y - cap height ... y - 1, descenders reach y and y + 1.
TEST_F(CanvasTest, CentreBottom_PlacesTextAsTheDevice) {
    struct Case {
        Font font;
        int x, y;
        const char* text;
        Box box;
    };
    const Case cases[] = {
        // 30 px wide: 64 - 15 = 49 ... 78; cap height 8: rows 22 ... 29, 'p' down to 31.
        {FontPrimary, 64, 30, "Speed", {49, 78, 22, 31}},
        // 40 px: 32 - 20 = 12 ... 51; no descender, rows 0 ... 7.
        {FontPrimary, 32, 8, "Latitude", {12, 51, 0, 7}},
        // 48 px: 96 - 24 = 72 ... 119; 'g' reaches row 9.
        {FontPrimary, 96, 8, "Longitude", {72, 119, 0, 9}},
        // 47 px: 32 - 23 = 9 ... 55; rows 44 ... 51.
        {FontPrimary, 32, 52, "Satellites", {9, 55, 44, 51}},
        // 53 px: 96 - 26 = 70 ... 122; cap height 7: rows 55 ... 61.
        {FontSecondary, 96, 62, "12:35:19 UTC", {70, 122, 55, 61}},
        // 5 px: 32 - 2 = 30 ... 34.
        {FontSecondary, 32, 62, "8", {30, 34, 55, 61}},
        // 43 px: 32 - 21 = 11 ... 53; rows 11 ... 17.
        {FontSecondary, 32, 18, "48.117298", {11, 53, 11, 17}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Box box = ink_box(draw_centred(c.font, c.x, c.y, c.text));
        EXPECT_EQ(box.left, c.box.left);
        EXPECT_EQ(box.right, c.box.right);
        EXPECT_EQ(box.top, c.box.top);
        EXPECT_EQ(box.bottom, c.box.bottom);
    }
}

TEST_F(CanvasTest, OtherAlignments_PlaceByWidthAndCapHeight) {
    struct Case {
        const char* name;
        Align horizontal, vertical;
        int left, top;  // of the ink of "HI" in the primary font (capitals 8 rows tall)
    };
    // The ink of "HI" starts at the pen plus the x offset of its first glyph.
    canvas_set_font(canvas_, FontPrimary);
    const int width = canvas_string_width(canvas_, "HI");
    const int x_offset = desktop::fonts::font_glyph(desktop::fonts::font_table(0), 'H')->x_offset;
    const Case cases[] = {
        {"left top", AlignLeft, AlignTop, 40 + x_offset, 20},
        {"right bottom", AlignRight, AlignBottom, 40 - width + x_offset, 20 - 8},
        {"centre centre", AlignCenter, AlignCenter, 40 - width / 2 + x_offset, 20 + 4 - 8},
        {"left bottom", AlignLeft, AlignBottom, 40 + x_offset, 20 - 8},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas_clear(canvas_);
        canvas_draw_str_aligned(canvas_, 40, 20, c.horizontal, c.vertical, "HI");
        const Box box = ink_box(desktop::canvas_frame(canvas_));
        EXPECT_EQ(box.left, c.left);
        EXPECT_EQ(box.top, c.top);
        EXPECT_EQ(box.bottom, c.top + 7);
    }
}

TEST_F(CanvasTest, DrawStr_PenAtXBaselineAtY) {
    canvas_set_font(canvas_, FontSecondary);
    canvas_draw_str(canvas_, 10, 20, "8");
    const Box box = ink_box(desktop::canvas_frame(canvas_));
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.top, 13);
    EXPECT_EQ(box.bottom, 19);
}

// The device's frame buffer: byte (y / 8) * 128 + x, bit y % 8, set = dark.
TEST_F(CanvasTest, FrameBuffer_HasTheDeviceLayout) {
    canvas_set_font(canvas_, FontSecondary);
    canvas_draw_str(canvas_, 10, 20, ".");  // one pixel at column 10, row 19
    const desktop::Frame frame = desktop::canvas_frame(canvas_);
    for(size_t i = 0; i < sizeof(frame.pixels); ++i) {
        SCOPED_TRACE("byte " + std::to_string(i));
        EXPECT_EQ(frame.pixels[i], i == 2 * 128 + 10 ? 1u << 3 : 0u);
    }
    EXPECT_TRUE(desktop::frame_pixel(frame, 10, 19));
    EXPECT_FALSE(desktop::frame_pixel(frame, 10, 18));
    EXPECT_FALSE(desktop::frame_pixel(frame, -1, 19)) << "off the screen is never dark";
    EXPECT_FALSE(desktop::frame_pixel(frame, 10, 64));
}

// A text that runs past an edge shows exactly the part that fits: the same pixels as the whole
// text drawn further in, cut at the edge, and nothing wraps to another place of the buffer.
TEST_F(CanvasTest, TextPastAnEdge_ClippedToWhatFits) {
    struct Case {
        const char* name;
        Font font;
        int x, y;          // where the clipped text is drawn (centre, bottom)
        int dx, dy;        // shift that brings it fully on the screen
        const char* text;
    };
    const Case cases[] = {
        {"right edge", FontSecondary, 107, 40, -30, 0, "-9999.9 m"},
        {"left edge", FontSecondary, 10, 40, 30, 0, "-9999.9 m"},
        {"bottom edge", FontPrimary, 64, 63, 0, -10, "Longitude"},
        {"top edge", FontPrimary, 64, 4, 0, 10, "Longitude"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const desktop::Frame clipped = draw_centred(c.font, c.x, c.y, c.text);
        const desktop::Frame whole = draw_centred(c.font, c.x + c.dx, c.y + c.dy, c.text);
        int shown = 0;
        for(int y = 0; y < 64; ++y) {
            for(int x = 0; x < 128; ++x) {
                const bool expected = desktop::frame_pixel(whole, x + c.dx, y + c.dy);
                ASSERT_EQ(desktop::frame_pixel(clipped, x, y), expected) << x << "," << y;
                shown += expected;
            }
        }
        EXPECT_GT(shown, 0) << "part of the text is on the screen";
        EXPECT_LT(shown, dark_count(whole)) << "and part is cut off";
    }
}

TEST_F(CanvasTest, WhiteColour_ClearsPixels) {
    canvas_set_font(canvas_, FontPrimary);
    canvas_draw_str(canvas_, 0, 10, "Speed");
    canvas_set_color(canvas_, ColorWhite);
    canvas_draw_str(canvas_, 0, 10, "Speed");
    EXPECT_EQ(dark_count(desktop::canvas_frame(canvas_)), 0);
}

// Every string drawn is recorded with x and y as passed, its font and its text as it stands.
TEST_F(CanvasTest, Frame_RecordsEveryStringInOrder) {
    canvas_set_font(canvas_, FontPrimary);
    canvas_draw_str_aligned(canvas_, 32, 8, AlignCenter, AlignBottom, "Latitude");
    canvas_set_font(canvas_, FontSecondary);
    canvas_draw_str_aligned(canvas_, 107, 40, AlignCenter, AlignBottom, "0.0  ");
    canvas_draw_str(canvas_, 1, 2, "");
    const desktop::Frame frame = desktop::canvas_frame(canvas_);
    ASSERT_EQ(frame.texts.size(), 3u);
    const desktop::TextDraw expected[] = {
        {32, 8, 0, "Latitude"}, {107, 40, 1, "0.0  "}, {1, 2, 1, ""}};
    for(size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frame.texts[i].x, expected[i].x);
        EXPECT_EQ(frame.texts[i].y, expected[i].y);
        EXPECT_EQ(frame.texts[i].font, expected[i].font);
        EXPECT_EQ(frame.texts[i].text, expected[i].text);
    }
}

TEST_F(CanvasTest, Clear_ForgetsPixelsAndStrings) {
    canvas_draw_str(canvas_, 5, 20, "Speed");
    canvas_clear(canvas_);
    const desktop::Frame frame = desktop::canvas_frame(canvas_);
    EXPECT_EQ(dark_count(frame), 0);
    EXPECT_TRUE(frame.texts.empty());
}

// A new canvas is as a draw hook gets it: clear, black, secondary font.
TEST_F(CanvasTest, NewCanvas_ClearBlackSecondary) {
    EXPECT_EQ(dark_count(desktop::canvas_frame(canvas_)), 0);
    EXPECT_EQ(canvas_string_width(canvas_, "12:35:19 UTC"), 53);
    canvas_draw_str(canvas_, 0, 10, "8");
    EXPECT_GT(dark_count(desktop::canvas_frame(canvas_)), 0);
}

// The fix screen's seven labels (primary font) and the example values (secondary font), each
// centred on x with its baseline on y: every text lies wholly on the screen and no two touch.
TEST_F(CanvasTest, FixScreenLayout_TextsFitWithoutOverlap) {
    struct Text {
        Font font;
        int x, y;
        const char* text;
    };
    const Text texts[] = {
        {FontPrimary, 32, 8, "Latitude"},      {FontPrimary, 96, 8, "Longitude"},
        {FontPrimary, 21, 30, "Course"},       {FontPrimary, 64, 30, "Speed"},
        {FontPrimary, 107, 30, "Altitude"},    {FontPrimary, 32, 52, "Satellites"},
        {FontPrimary, 96, 52, "Last Fix"},     {FontSecondary, 32, 18, "48.117298"},
        {FontSecondary, 96, 18, "11.516666"},  {FontSecondary, 21, 40, "84.4"},
        {FontSecondary, 64, 40, "22.40 kn"},   {FontSecondary, 107, 40, "545.4 m"},
        {FontSecondary, 32, 62, "8"},          {FontSecondary, 96, 62, "12:35:19 UTC"},
    };
    std::vector<Box> boxes;
    for(const Text& t : texts) {
        SCOPED_TRACE(t.text);
        const desktop::Frame frame = draw_centred(t.font, t.x, t.y, t.text);
        const Box box = ink_box(frame);
        // Wholly on the screen: the ink is as wide as the text (nothing clipped on either side).
        canvas_set_font(canvas_, t.font);
        EXPECT_EQ(box.right - box.left + 1, canvas_string_width(canvas_, t.text));
        EXPECT_GE(box.top, 0);
        EXPECT_LE(box.bottom, 63);
        for(const Box& other : boxes) {
            const bool apart = box.right < other.left || other.right < box.left ||
                               box.bottom < other.top || other.bottom < box.top;
            EXPECT_TRUE(apart) << "overlaps the text at " << other.left << "," << other.top;
        }
        boxes.push_back(box);
    }
}

}  // namespace
