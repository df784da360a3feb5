#include "image/png_write.h"

#include <fcntl.h>
#include <png.h>
#include <zlib.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/file_io.h"

namespace engine {

namespace {

struct ErrorSink {
    std::string message;
    int io_errno = 0;  // errno as libpng gave up: the system's reason when a write failed
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    if (sink) sink->message = message ? message : "libpng error", sink->io_errno = errno;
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
    std::string temporary;
    int fd = create_beside(path, temporary);
    FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd), ::unlink(temporary.c_str());
        return PngWrite::Failed;
    }
    ErrorSink sink;
    std::vector<png_text> chunks;
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    bool ok = write_stream(file, w, h, rgba, texts, chunks, rows, sink);
    // A full disk may show only when the last buffer goes out.
    // libpng says only "Write Error": a failed write is told by the system's reason.
    int saved_errno = std::ferror(file) ? sink.io_errno : 0;
    if (std::fflush(file) != 0 || std::ferror(file)) ok = false, saved_errno = saved_errno ? saved_errno : errno;
    if (ok && ::fsync(::fileno(file)) != 0) ok = false, saved_errno = errno;
    if (std::fclose(file) != 0 && ok) ok = false, saved_errno = errno;
    if (!ok) {
        std::string cause = saved_errno            ? std::strerror(saved_errno)
                            : !sink.message.empty() ? sink.message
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

uint32_t big_endian(const unsigned char* b) {
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}

// Inflates a zlib stream into `out`, refusing to grow past `most`.
bool inflate_at_most(std::string_view in, size_t most, std::string& out, bool& too_large) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buf[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        size_t got = sizeof buf - z.avail_out;
        if (out.size() + got > most) {
            too_large = true;
            break;
        }
        out.append(buf, got);
        if (rc == Z_BUF_ERROR && got > 0) rc = Z_OK;  // more output room was all it needed
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && !too_large;
}

// The text of a tEXt, zTXt or iTXt chunk's data after its keyword and NUL.
bool chunk_text(std::string_view type, std::string_view rest, size_t most, std::string& text, bool& too_large) {
    bool compressed = type == "zTXt";
    if (type == "iTXt") {
        // compression flag, method, then a language tag and a translated keyword, each ended by a NUL
        if (rest.size() < 2) return false;
        compressed = rest[0] != 0;
        rest.remove_prefix(2);
        for (int field = 0; field < 2; ++field) {
            size_t nul = rest.find('\0');
            if (nul == std::string_view::npos) return false;
            rest.remove_prefix(nul + 1);
        }
    } else if (compressed) {
        if (rest.empty() || rest[0] != 0) return false;  // 0 is the only method, deflate
        rest.remove_prefix(1);
    }
    if (!compressed) {
        if (rest.size() > most) return too_large = true, false;
        text.assign(rest);
        return true;
    }
    return inflate_at_most(rest, most, text, too_large);
}

enum class Found { Text, None, TooLarge, Damaged };

// Walks the chunks, reading none but the first text chunk named `key`, which
// is refused by its declared length before anything is allocated for it.
Found find_text(FILE* file, std::string_view key, size_t most, std::string& text) {
    unsigned char sig[8];
    if (std::fread(sig, 1, 8, file) != 8 || png_sig_cmp(sig, 0, 8) != 0) return Found::Damaged;
    for (;;) {
        unsigned char head[8];
        if (std::fread(head, 1, 8, file) != 8) return Found::None;  // a cut file holds no more
        uint32_t length = big_endian(head);
        std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
        if (length > 0x7fffffffu) return Found::Damaged;
        if (type == "IEND") return Found::None;
        bool textual = type == "tEXt" || type == "zTXt" || type == "iTXt";
        std::string data;
        if (textual) {
            // The keyword and its NUL say whether this is the chunk.
            data.resize(std::min<size_t>(length, key.size() + 1));
            if (std::fread(data.data(), 1, data.size(), file) != data.size()) return Found::Damaged;
            textual = data.size() == key.size() + 1 && data.back() == '\0' && data.starts_with(key);
        }
        if (!textual) {
            if (std::fseek(file, static_cast<long>(length - data.size()) + 4, SEEK_CUR) != 0) return Found::Damaged;
            continue;
        }
        // Compressed text is not longer than what it expands to, so `most` bounds both.
        if (length > most + 128) return Found::TooLarge;
        size_t start = data.size();
        data.resize(length + 4);
        if (std::fread(data.data() + start, 1, data.size() - start, file) != data.size() - start) return Found::Damaged;
        uLong crc = crc32(crc32(0, head + 4, 4), reinterpret_cast<const Bytef*>(data.data()), length);
        if (crc != big_endian(reinterpret_cast<const unsigned char*>(data.data()) + length)) return Found::Damaged;
        std::string_view body(data.data(), length);
        body.remove_prefix(key.size() + 1);
        bool too_large = false;
        if (chunk_text(type, body, most, text, too_large)) return Found::Text;
        return too_large ? Found::TooLarge : Found::Damaged;
    }
}

}  // namespace

bool png_read_text(const std::string& path, std::string_view key, std::string& text, std::string& error,
                   size_t most) {
    std::string cause;
    int fd = open_regular(path, cause);
    FILE* file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!file) {
        if (fd >= 0) cause = std::strerror(errno), ::close(fd);
        error = "cannot read " + path + ": " + cause;
        return false;
    }
    text.clear();
    Found found = find_text(file, key, most, text);
    std::fclose(file);
    switch (found) {
        case Found::Text: return true;
        case Found::None: error = path + " is a picture without a recording to replay"; break;
        case Found::TooLarge:
            error = "cannot read " + path + ": its recording is larger than " + std::to_string(most >> 20) +
                    " MB, more than a picture's recording may be";
            break;
        case Found::Damaged: error = "cannot read " + path + ": a damaged PNG picture"; break;
    }
    return false;
}

}  // namespace engine
