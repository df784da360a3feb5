#include "web/page.h"

#include <emscripten.h>

#include <cstring>

#include "engine/parallel.h"

// The page's script (web/page.js) does the work; it reads what it is given
// through whorlHeap() while the call lasts and copies what it keeps, since the
// memory may grow (and, with threads, is shared).
EM_JS(void, web_bind, (), { Module.whorlHeap = () => new Uint8Array(wasmMemory.buffer); });
EM_JS(void, web_show_rows, (const uint8_t* rgba, int width, int height, int first, int end), {
    Module.whorlShow(rgba, width, height, first, end);
});
EM_JS(void, web_say, (const char* line, size_t length), { Module.whorlSay(line, length); });
EM_JS(void, web_picture_text, (const char* key, size_t key_length, const char* text, size_t length, int packed), {
    Module.whorlPictureText(key, key_length, text, length, packed != 0);
});
EM_JS(void, web_picture_end, (const char* name, size_t name_length, const uint8_t* rgba, int width, int height), {
    Module.whorlDownloadPicture(name, name_length, rgba, width, height);
});
EM_JS(void, web_download_text, (const char* name, size_t name_length, const char* text, size_t length), {
    Module.whorlDownloadText(name, name_length, text, length);
});

namespace web {

// Nothing draws with GL in the page yet: the software back end is the one it makes.
void CanvasPresenter::show_gl_framebuffer(uint32_t, int, int) {}

namespace {

// Whether two rows differ, read whole: a loop the compiler turns into SIMD,
// where an early exit (or musl's byte-wise memcmp) would not be.
bool rows_differ(const uint8_t* a, const uint8_t* b, size_t bytes) {
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        any |= x ^ y;
    }
    for (; i < bytes; ++i) any |= static_cast<uint64_t>(a[i] ^ b[i]);
    return any != 0;
}

}  // namespace

// Copying a frame to the canvas is most of what showing it costs the page,
// and a step changes few rows in a calm picture: the rows are compared with
// the frame shown before on the engine's threads, and only the band from the
// first changed row to the last goes to the page.
void CanvasPresenter::show_pixels(const uint8_t* rgba, int width, int height) {
    const size_t row = static_cast<size_t>(width) * 4, rows = static_cast<size_t>(height);
    if (width != shown_width_ || height != shown_height_) {
        shown_.assign(rgba, rgba + row * rows);
        shown_width_ = width, shown_height_ = height;
        web_show_rows(rgba, width, height, 0, height);
        return;
    }
    const engine::RowBand band = engine::changed_row_band(rows, [&](size_t y) {
        const uint8_t* now = rgba + y * row;
        uint8_t* was = shown_.data() + y * row;
        if (!rows_differ(now, was, row)) return false;
        std::memcpy(was, now, row);
        return true;
    });
    if (band.first < band.end) web_show_rows(rgba, width, height, band.first, band.end);
}

void bind_page() { web_bind(); }

void say(std::string_view line) { web_say(line.data(), line.size()); }

void download_picture(std::string_view name, int width, int height, const uint8_t* rgba,
                      std::span<const PageText> texts) {
    for (const PageText& t : texts)
        web_picture_text(t.key.data(), t.key.size(), t.text.data(), t.text.size(), t.compressed);
    web_picture_end(name.data(), name.size(), rgba, width, height);
}

void download_text(std::string_view name, std::string_view text) {
    web_download_text(name.data(), name.size(), text.data(), text.size());
}

}  // namespace web
