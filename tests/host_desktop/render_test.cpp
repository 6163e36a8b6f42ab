// The frame's presentations: PNG (read back with libpng), terminal half blocks, and text.

#include <png.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gui/canvas.h>

#include "host_desktop/desktop.hpp"

namespace {

// A frame with a few known dark pixels: (0,0), (127,63), (5,1) and the column pair (9,2)-(9,3).
desktop::Frame sample_frame() {
    desktop::Frame frame;
    auto set = [&frame](int x, int y) {
        // Eight pixel rows are packed into each run of 128 bytes: y / 8 picks the run, x the byte
        // and y % 8 the bit, lowest bit uppermost. (127,63) lands in byte 7 * 128 + 127 = 1023,
        // bit 7; (9,2) and (9,3) share byte 9 as 0x0C, which is why the bits are ORed in.
        frame.pixels[(y / 8) * 128 + x] |= uint8_t(1u << (y % 8));
    };
    set(0, 0);
    set(127, 63);
    set(5, 1);
    set(9, 2);
    set(9, 3);
    return frame;
}

// The process id keeps test processes that run side by side off each other's files. Within one
// process the same name gives the same path again, so a test that repeats a name reuses the file.
std::string temp_path(const char* name) {
    return testing::TempDir() + "render_test_" + std::to_string(getpid()) + "_" + name;
}

// A decoded picture with three bytes per pixel, rows from the top down and no padding between
// them. at() relies on that layout: at width 128, pixel (5,1) starts at byte (128 + 5) * 3 = 399.
// The coordinates have to lie inside the picture.
struct Image {
    png_uint_32 width = 0, height = 0;
    std::vector<png_byte> rgb;
    const png_byte* at(png_uint_32 x, png_uint_32 y) const { return &rgb[(y * width + x) * 3]; }
};

// Uses libpng's simplified reader, which needs this order: zeroed struct and version, header read,
// output format, buffer, pixel read. Returns false if the file can't be opened or decoded.
bool read_png(const std::string& path, Image* image) {
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    if(png_image_begin_read_from_file(&png, path.c_str()) == 0) return false;
    // Has to be set before PNG_IMAGE_SIZE, which works out the buffer size from the format. For
    // 128 x 64 in RGB that is 24576 bytes.
    png.format = PNG_FORMAT_RGB;
    image->width = png.width;
    image->height = png.height;
    image->rgb.resize(PNG_IMAGE_SIZE(png));
    // A row stride of 0 asks for tightly packed rows, matching the index sum in Image::at.
    return png_image_finish_read(&png, nullptr, image->rgb.data(), 0, nullptr) != 0;
}

TEST(FrameWritePng, Scaled_DeviceColoursHardEdges) {
    struct Case {
        int scale;
        png_uint_32 width, height;
    };
    // The frame is 128 x 64, so the expected size is that times the scale: 3 gives 384 x 192.
    const Case cases[] = {{4, 512, 256}, {1, 128, 64}, {3, 384, 192}};
    const desktop::Frame frame = sample_frame();
    for(const Case& c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.scale));
        const std::string path = temp_path("frame.png");
        // The marker text shows that a successful write leaves the error string as it was.
        std::string error = "untouched";
        ASSERT_TRUE(desktop::frame_write_png(frame, path, c.scale, &error));
        EXPECT_EQ(error, "untouched");
        Image image;
        ASSERT_TRUE(read_png(path, &image));
        unlink(path.c_str());
        // Asserted before the loop because x / scale and y / scale stay inside the 128 x 64 frame
        // only when the size is right.
        ASSERT_EQ(image.width, c.width);
        ASSERT_EQ(image.height, c.height);
        int mismatches = 0;
        for(png_uint_32 y = 0; y < image.height; ++y) {
            for(png_uint_32 x = 0; x < image.width; ++x) {
                // Integer division leads each output pixel back to its source: at scale 4, columns
                // 20 to 23 of rows 4 to 7 all come from (5,1). A smoothed edge would differ from
                // both colours and count as a mismatch.
                const bool dark = desktop::frame_pixel(frame, int(x) / c.scale, int(y) / c.scale);
                const uint8_t* want = dark ? desktop::kPixel : desktop::kBacklight;
                // Adding up the differences gives one failure for a wrong picture instead of up to
                // 131072 at scale 4.
                mismatches += std::memcmp(image.at(x, y), want, 3) != 0;
            }
        }
        EXPECT_EQ(mismatches, 0);
        // The backlight is #FE8A2C and a dark pixel #000000.
        EXPECT_EQ(image.at(image.width / 2, 0)[0], 0xFE);
        // Half the width is frame column 64 at each scale, and row 0 is clear there. Literal
        // values are compared so that a changed kBacklight can't agree with itself unnoticed.
        EXPECT_EQ(image.at(image.width / 2, 0)[1], 0x8A);
        EXPECT_EQ(image.at(image.width / 2, 0)[2], 0x2C);
        // The OR of the three channels is 0 only if each of them is 0.
        EXPECT_EQ(image.at(0, 0)[0] | image.at(0, 0)[1] | image.at(0, 0)[2], 0);
    }
}

TEST(FrameWritePng, BadPathOrScale_FailsWithAReason) {
    struct Case {
        const char* name;
        std::string path;
        int scale;
    };
    const Case cases[] = {
        {"no such folder", "/nonexistent-folder/frame.png", 4},
        {"scale 0", temp_path("zero.png"), 0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts empty, so any text found after the call was written by the failed call.
        std::string error;
        EXPECT_FALSE(desktop::frame_write_png(sample_frame(), c.path, c.scale, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    }
}

// Splits the terminal text into rows and each row into its cells (one UTF-8 character each),
// with the colour escapes taken off the ends.
std::vector<std::vector<std::string>> cells(const std::string& text, const std::string& start,
                                            const std::string& end) {
    std::vector<std::vector<std::string>> rows;
    size_t at = 0;
    while(at < text.size()) {
        // Counts on a newline after each row, the last one included.
        const size_t newline = text.find('\n', at);
        std::string line = text.substr(at, newline - at);
        at = newline + 1;
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
        // void and this one returns the rows.
        EXPECT_EQ(line.compare(0, start.size(), start), 0) << "row starts with the colours";
        EXPECT_GE(line.size(), start.size() + end.size());
        EXPECT_EQ(line.compare(line.size() - end.size(), end.size(), end), 0) << "and resets them";
        line = line.substr(start.size(), line.size() - start.size() - end.size());
        std::vector<std::string> row;
        for(size_t i = 0; i < line.size();) {
            // A set top bit begins a UTF-8 sequence of several bytes: U+2580 is E2 96 80, while a
            // blank cell is the single byte 20.
            const size_t length = (uint8_t(line[i]) & 0x80) ? 3 : 1;  // the blocks are 3 bytes
            row.push_back(line.substr(i, length));
            i += length;
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(FrameToTerminal, HalfBlocksInEachColourMode) {
    struct Case {
        const char* name;
        desktop::TerminalColour colour;
        std::string start, end;
    };
    // Dark pixels take the foreground colour and the backlight is the background, so a space shows
    // plain backlight. 254;138;44 is FE 8A 2C in decimal; the 256-colour form uses palette entries
    // 16 and 208 instead.
    const Case cases[] = {
        {"24-bit", desktop::TerminalColour::TrueColour, "\x1b[38;2;0;0;0m\x1b[48;2;254;138;44m",
         "\x1b[0m"},
        {"256 colours", desktop::TerminalColour::Palette256, "\x1b[38;5;16m\x1b[48;5;208m",
         "\x1b[0m"},
        {"no colour", desktop::TerminalColour::None, "", ""},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = desktop::frame_to_terminal(sample_frame(), c.colour);
        const auto rows = cells(text, c.start, c.end);
        // Each text row covers two pixel rows, so 64 become 32 while the 128 columns stay. Both
        // checks are fatal because the fixed indices below depend on them.
        ASSERT_EQ(rows.size(), 32u);
        for(const auto& row : rows) ASSERT_EQ(row.size(), 128u);
        // Pixel (x, y) belongs to cell x of row y / 2, in the upper half when y is even: (127,63)
        // goes to row 31, lower half.
        EXPECT_EQ(rows[0][0], "\u2580") << "(0,0) alone: upper half";
        EXPECT_EQ(rows[0][5], "\u2584") << "(5,1) alone: lower half";
        EXPECT_EQ(rows[1][9], "\u2588") << "(9,2) and (9,3): full block";
        EXPECT_EQ(rows[31][127], "\u2584") << "(127,63): lower half";
        EXPECT_EQ(rows[0][1], " ");
        int blank = 0;
        for(const auto& row : rows) {
            for(const std::string& cell : row) blank += cell == " ";
        }
        // Five dark pixels fill only four cells, as (9,2) and (9,3) share one, which leaves 4096 -
        // 4 = 4092 blanks.
        EXPECT_EQ(blank, 32 * 128 - 4);
    }
}

TEST(FrameToText, OneLinePerStringInDrawingOrder) {
    Canvas* canvas = desktop::canvas_alloc();
    canvas_set_font(canvas, FontPrimary);
    canvas_draw_str_aligned(canvas, 64, 30, AlignCenter, AlignBottom, "Speed");
    canvas_set_font(canvas, FontSecondary);
    canvas_draw_str_aligned(canvas, 107, 40, AlignCenter, AlignBottom, "0.0  ");
    canvas_draw_str(canvas, 0, 63, "");
    // Each line holds x, y, the font number and the string. The coordinates are those passed in,
    // not shifted by the alignment, trailing spaces are kept, and an empty string still gets its
    // line, ending in the space after the font number.
    EXPECT_EQ(desktop::frame_to_text(desktop::canvas_frame(canvas)),
              "64 30 0 Speed\n107 40 1 0.0  \n0 63 1 \n");
    desktop::canvas_free(canvas);
    // Without any string there is no output at all, not even a newline.
    EXPECT_EQ(desktop::frame_to_text(desktop::Frame{}), "");
}

}  // namespace
