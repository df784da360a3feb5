// Writing pictures as PNG files.
#pragma once
#include <cstdint>
#include <string>

namespace engine {

// Writes `w` x `h` RGBA pixels, top row first, to `path`, through a file beside
// it that takes its place once complete. Fills `error` with one line and
// returns false when the file cannot be written; what stood there is kept.
bool png_write_rgba(const std::string& path, int w, int h, const uint8_t* rgba_top_row_first, std::string& error);

}  // namespace engine
