// The frame as a PNG (libpng), each pixel a `scale` x `scale` square in the device's colours:
// dark pixels #000000 on the backlight #FE8A2C. Scale 4 gives 512 x 256, the size of the
// screenshots the official desktop companion takes.

#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_desktop/desktop.hpp"

namespace desktop {

bool frame_write_png(const Frame& frame, const std::string& path, int scale, std::string* error) {
    if(scale < 1 || scale > 64) {
        if(error != nullptr) *error = "PNG scale must be 1 to 64, not " + std::to_string(scale);
        return false;
    }
    const int width = 128 * scale;
    const int height = 64 * scale;
    std::vector<png_byte> rgb(static_cast<size_t>(width) * height * 3);
    for(int y = 0; y < height; ++y) {
        for(int x = 0; x < width; ++x) {
            const uint8_t* colour = frame_pixel(frame, x / scale, y / scale) ? kPixel : kBacklight;
            std::memcpy(&rgb[(static_cast<size_t>(y) * width + x) * 3], colour, 3);
        }
    }

    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    if(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), width * 3, nullptr) == 0) {
        if(error != nullptr) *error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace desktop
