// Fonts found through fontconfig and rasterized by FreeType into one glyph
// atlas (engine/font.h).
#pragma once
#include <span>
#include <string>

#include "engine/font.h"

namespace fonts {

// Rasterizes every font of `requests` into one atlas. A font that cannot be
// found or read stays unloaded; `error` then gets one line naming it and the
// result is false, but the other fonts are still there. At `scale` each font
// is rasterized at its size times the scale, for text drawn that much larger.
bool fonts_rasterize(std::span<const engine::FontRequest> requests, engine::FontAtlas& atlas, std::string& error,
                     int scale = 1);

}  // namespace fonts
