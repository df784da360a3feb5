// Writing pictures as PNG files.
#pragma once
#include <cstdint>
#include <string>

namespace engine {

// Writes `w` x `h` RGBA pixels, top row first, to `path`. Fills `error` with one
// line and returns false when the file cannot be written.
bool png_write_rgba(const std::string& path, int w, int h, const uint8_t* rgba_top_row_first, std::string& error);

}  // namespace engine
