#include "image/png_write.h"

#include <png.h>

#include <cstdio>

namespace engine {

bool png_write_rgba(const std::string& path, int w, int h, const uint8_t* rgba_top_row_first, std::string& error) {
    if (w <= 0 || h <= 0 || !rgba_top_row_first) {
        error = "cannot write " + path + ": the picture is empty";
        return false;
    }
    // libpng's simplified interface reports errors in `message` instead of longjmp.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGBA;
    // Written beside the target and put in its place only when whole, so a
    // failure (a full disk) never destroys a picture that stood there.
    std::string temporary = path + ".part";
    int ok = png_image_write_to_file(&image, temporary.c_str(), 0, rgba_top_row_first, w * 4, nullptr);
    if (!ok) {
        error = "cannot write " + path + ": " + image.message;
        png_image_free(&image);
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": it cannot take the place of what stands there";
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace engine
