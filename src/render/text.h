// Text laid out from a glyph atlas (engine/font.h) as textured quads.
//
// Any byte outside printable ASCII draws as '?' (a UTF-8 sequence as one '?'),
// since palette file names may hold anything. Text is placed with its top-left
// corner at (x, y): the top of the font's tallest glyph sits on row y. Glyphs
// land on whole pixels, so nearest sampling keeps them crisp; positions are in
// room units, a font rasterized for a scale (Font::scale) laid out in its own
// pixels and placed back in room units.
#pragma once
#include <string_view>

#include "engine/font.h"
#include "engine/frame.h"

namespace render {

// The width in the font's pixels the pen travels over `text` (room units at scale 1).
int text_width(const engine::Font& font, std::string_view text);

// Appends one quad a visible glyph, tinted `colour` at `alpha`.
void draw_text(engine::QuadBatch& batch, const engine::Font& font, double x, double y, std::string_view text,
               double colour, double alpha);

}  // namespace render
