#include "image/png_write.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace engine {

namespace {

struct ErrorSink {
    std::string message;
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    if (sink) sink->message = message ? message : "libpng error";
    png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

// Everything libpng touches between setjmp and its longjmp lives here, so
// no object with a destructor is skipped by the jump.
bool write_stream(FILE* file, int w, int h, const uint8_t* rgba, std::span<const PngText> texts,
                  std::vector<png_text>& chunks, std::vector<png_bytep>& rows, ErrorSink& sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    for (const PngText& t : texts) {
        png_text c{};
        c.compression = t.compressed ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE;
        c.key = const_cast<char*>(t.key.c_str());
        c.text = const_cast<char*>(t.text.c_str());
        c.text_length = t.text.size();
        chunks.push_back(c);
    }
    if (!chunks.empty()) png_set_text(png, info, chunks.data(), static_cast<int>(chunks.size()));
    for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = const_cast<png_bytep>(rgba + static_cast<size_t>(y) * static_cast<size_t>(w) * 4);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Puts `from` at `to`; without `replace`, fails with EEXIST where a file stands.
bool put_in_place(const std::string& from, const std::string& to, bool replace) {
    if (replace) return std::rename(from.c_str(), to.c_str()) == 0;
    // A hard link never replaces; the temporary name then goes.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

}  // namespace

PngWrite png_write_rgba(const std::string& path, int w, int h, const uint8_t* rgba, std::span<const PngText> texts,
                        bool replace, std::string& error) {
    if (w <= 0 || h <= 0 || !rgba) {
        error = "cannot write " + path + ": the picture is empty";
        return PngWrite::Failed;
    }
    if (!replace && ::access(path.c_str(), F_OK) == 0) return PngWrite::Exists;
    std::string temporary = path + ".part";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return PngWrite::Failed;
    }
    ErrorSink sink;
    std::vector<png_text> chunks;
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    bool ok = write_stream(file, w, h, rgba, texts, chunks, rows, sink);
    // A full disk may show only when the last buffer goes out.
    int saved_errno = 0;
    if (std::fflush(file) != 0 || std::ferror(file)) ok = false, saved_errno = errno;
    if (ok && ::fsync(::fileno(file)) != 0) ok = false, saved_errno = errno;
    if (std::fclose(file) != 0 && ok) ok = false, saved_errno = errno;
    if (!ok) {
        std::string cause = !sink.message.empty() ? sink.message
                            : saved_errno      ? std::strerror(saved_errno)
                                               : "the picture could not be encoded";
        error = "cannot write " + path + ": " + cause;
        std::remove(temporary.c_str());
        return PngWrite::Failed;
    }
    if (!put_in_place(temporary, path, replace)) {
        int e = errno;
        std::remove(temporary.c_str());
        if (!replace && e == EEXIST) return PngWrite::Exists;
        error = "cannot write " + path + ": " + std::strerror(e);
        return PngWrite::Failed;
    }
    return PngWrite::Written;
}

bool png_signature(std::string_view first_bytes) {
    return first_bytes.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(first_bytes.data()), 0, 8) == 0;
}

namespace {

bool read_text_stream(FILE* file, std::string_view key, std::string& text, bool& found, ErrorSink& sink) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    png_infop end = info ? png_create_info_struct(png) : nullptr;
    if (!end || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, &end);
        return false;
    }
    png_init_io(png, file);
    // The recipe can be long: let a compressed chunk be as big as a recording gets.
    png_set_chunk_malloc_max(png, 64u << 20);
    png_read_info(png, info);
    png_textp chunks = nullptr;
    int n = png_get_text(png, info, &chunks, nullptr);
    for (int i = 0; i < n && !found; ++i) {
        if (key == chunks[i].key) {
            text.assign(chunks[i].text, chunks[i].text_length);
            found = true;
        }
    }
    png_destroy_read_struct(&png, &info, &end);
    return true;
}

}  // namespace

bool png_read_text(const std::string& path, std::string_view key, std::string& text, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    ErrorSink sink;
    bool found = false;
    bool ok = read_text_stream(file, key, text, found, sink);
    std::fclose(file);
    if (!ok) {
        error = "cannot read " + path + ": " + (sink.message.empty() ? "not a PNG picture" : sink.message);
        return false;
    }
    if (!found) {
        error = path + " is a picture without a recording to replay";
        return false;
    }
    return true;
}

}  // namespace engine
