#include "web/page.h"

#include <emscripten.h>

// The page's script (web/page.js) does the work; it reads what it is given
// through whorlHeap() while the call lasts and copies what it keeps, since the
// memory may grow (and, with threads, is shared).
EM_JS(void, web_bind, (), { Module.whorlHeap = () => new Uint8Array(wasmMemory.buffer); });
EM_JS(void, web_show_pixels, (const uint8_t* rgba, int width, int height), {
    Module.whorlShow(rgba, width, height);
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

void CanvasPresenter::show_pixels(const uint8_t* rgba, int width, int height) { web_show_pixels(rgba, width, height); }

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
