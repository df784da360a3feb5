// Reading PNG files into plain RGBA pixels.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace engine {

struct RgbaPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // RGBA, top row first, width * height * 4 bytes
};

// Reads the PNG file at `path`, whatever its colour type, as 8-bit RGBA.
// Returns false with one line in `error` naming the file when it is missing,
// not a regular file, not a PNG, damaged, or larger than 16384 on a side.
bool png_read_rgba(const std::string& path, RgbaPicture& picture, std::string& error);

}  // namespace engine
