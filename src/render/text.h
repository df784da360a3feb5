// Text: fonts found through fontconfig, rasterized by FreeType into one glyph
// atlas shared by every font loaded together, so text in all of them draws as a
// single batch of textured quads.
//
// A font holds printable ASCII (32..126); any other byte draws as '?' (a UTF-8
// sequence as one '?'), since palette file names may hold anything. Text is
// placed with its top-left corner at (x, y): the top of the font's tallest
// glyph sits on row y. Glyphs land on whole pixels, so nearest sampling keeps
// them crisp.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/draw.h"
#include "engine/gpu.h"

namespace render {

inline constexpr int kFirstGlyph = 32, kLastGlyph = 126;

struct Glyph {
    int ax = 0, ay = 0;     // top-left corner in the atlas
    int w = 0, h = 0;       // bitmap size; 0 for a space
    int left = 0, top = 0;  // bitmap offset right of the pen and up from the baseline
    int advance = 0;        // pen step, whole pixels
    int lsb_delta = 0, rsb_delta = 0;  // how far hinting moved the side bearings, 1/64 pixel
};

struct Font {
    engine::TextureId texture = 0;  // 0: the font was not found and draws nothing
    bool loaded = false;            // glyphs rasterized (texture may still be 0 before upload)
    double inv_atlas_w = 0, inv_atlas_h = 0;
    int ascent = 0;  // from the top of the text to the baseline
    int height = 0;  // ascent plus the deepest descent
    std::array<Glyph, kLastGlyph - kFirstGlyph + 1> glyphs{};
};

struct FontRequest {
    const char* family;
    bool bold;
    int pixel_size;
};

// The atlas before it goes to the GPU: white pixels whose alpha is coverage.
struct FontAtlas {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // top row first
    std::vector<Font> fonts;    // one a request, in order
};

// Rasterizes every font of `requests` into one atlas. A font that cannot be found
// or read stays unloaded; `error` then gets one line naming it and the result
// is false, but the other fonts are still there.
bool fonts_rasterize(std::span<const FontRequest> requests, FontAtlas& atlas, std::string& error);

// Rasterizes and uploads: `fonts` gets one entry a request, all sharing one texture.
bool fonts_load(engine::Gpu& gpu, std::span<const FontRequest> requests, std::vector<Font>& fonts, std::string& error);
// Frees the shared texture of fonts made by fonts_load.
void fonts_free(engine::Gpu& gpu, std::vector<Font>& fonts);

// The width in pixels the pen travels over `text`.
int text_width(const Font& font, std::string_view text);

// Appends one quad a visible glyph, tinted `colour` at `alpha`.
void draw_text(engine::Canvas& canvas, const Font& font, double x, double y, std::string_view text, double colour,
               double alpha);

}  // namespace render
