// Writing pictures as PNG files, and reading back the text they carry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace engine {

// A text chunk: keyword (1 to 79 Latin-1 characters) and its text, stored
// compressed (zTXt) when long.
struct PngText {
    std::string key;
    std::string text;
    bool compressed = false;
};

enum class PngWrite { Written, Exists, Failed };

// Writes `w` x `h` RGBA pixels, top row first, to `path`, through a file beside
// it that takes its place once complete, so a failure keeps what stood there.
// With `replace` false a file already at `path` is left alone and the result
// is Exists. On Failed, `error` holds one line naming the file.
PngWrite png_write_rgba(const std::string& path, int w, int h, const uint8_t* rgba_top_row_first,
                        std::span<const PngText> texts, bool replace, std::string& error);

inline bool png_write_rgba(const std::string& path, int w, int h, const uint8_t* rgba_top_row_first,
                           std::string& error) {
    return png_write_rgba(path, w, h, rgba_top_row_first, {}, true, error) == PngWrite::Written;
}

// Whether the file starts as a PNG does.
bool png_signature(std::string_view first_bytes);

// The largest text png_read_text gives unless told otherwise.
inline constexpr size_t kPngTextMost = size_t{16} << 20;

// The text of the first chunk `key` in the PNG at `path`, no other chunk read.
// False with `error` (one line naming the file) when it is not a readable
// regular file, damaged, has no such chunk, or its text (packed or not) would
// pass `most` bytes.
bool png_read_text(const std::string& path, std::string_view key, std::string& text, std::string& error,
                   size_t most = kPngTextMost);

}  // namespace engine
