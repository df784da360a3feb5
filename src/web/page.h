// The web page the program runs in: its canvas, its message line and the
// downloads it offers, through the page's own script (web/page.js).
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/backend.h"

namespace web {

// The canvas: a frame finished on the CPU goes to a 2D canvas with
// putImageData, only its rows that changed since the frame shown before, and
// not at all when none did.
class CanvasPresenter final : public engine::Presenter {
public:
    void show_gl_framebuffer(uint32_t framebuffer, int width, int height) override;
    void show_pixels(const uint8_t* rgba, int width, int height) override;

private:
    std::vector<uint8_t> shown_;  // what the canvas shows, RGBA, top row first
    int shown_width_ = 0, shown_height_ = 0;
};

// Hands the page its view of the memory; before anything else here.
void bind_page();

// One line in the page's message element.
void say(std::string_view line);

// A PNG text chunk for the page to write: keyword, text, packed (zTXt) or not.
struct PageText {
    std::string_view key, text;
    bool compressed = false;
};
// Offers a picture as a PNG download named `name`, carrying `texts`.
void download_picture(std::string_view name, int width, int height, const uint8_t* rgba,
                      std::span<const PageText> texts);
// Offers text as a download named `name`.
void download_text(std::string_view name, std::string_view text);

}  // namespace web
