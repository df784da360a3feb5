#include "image/png_read.h"

#include <png.h>

#include <filesystem>
#include <utility>

namespace engine {

namespace {

// Larger than any picture the program makes; a bigger header is a damaged file.
constexpr png_uint_32 kMostSide = 16384;

}  // namespace

bool png_read_rgba(const std::string& path, RgbaPicture& picture, std::string& error) {
    std::error_code ec;
    // A FIFO or a device under the name would block the reader or never end.
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "cannot read " + path + ": " + (std::filesystem::exists(path, ec) ? "not a regular file" : "no such file");
        return false;
    }
    // libpng's simplified interface reports errors in `message` instead of longjmp.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = "cannot read " + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    if (image.width > kMostSide || image.height > kMostSide) {
        error = "cannot read " + path + ": " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                " is too large";
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        error = "cannot read " + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.pixels = std::move(pixels);
    return true;
}

}  // namespace engine
