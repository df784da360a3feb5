// Fonts as the program uses them: the glyphs of printable ASCII (32..126) of
// several fonts packed into one atlas, so text in all of them draws from one
// image. fonts/ makes the atlas; render/text.h lays text out from it.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "engine/frame.h"

namespace engine {

inline constexpr int kFirstGlyph = 32, kLastGlyph = 126;

struct Glyph {
    int ax = 0, ay = 0;     // top-left corner in the atlas
    int w = 0, h = 0;       // bitmap size; 0 for a space
    int left = 0, top = 0;  // bitmap offset right of the pen and up from the baseline
    int advance = 0;        // pen step, whole pixels
    int lsb_delta = 0, rsb_delta = 0;  // how far hinting moved the side bearings, 1/64 pixel
};

struct Font {
    ImageId image = 0;    // the atlas as a back end holds it; 0 draws nothing
    bool loaded = false;  // glyphs rasterized
    int scale = 1;        // pixels a room unit it was rasterized for: metrics below are pixels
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

// White pixels whose alpha is coverage, top row first, and the fonts placed in it.
struct FontAtlas {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    std::vector<Font> fonts;  // one a request, in order
};

}  // namespace engine
