#include "render/text.h"

#include <cmath>

#include "engine/colour.h"

namespace render {

using engine::Font;
using engine::Glyph;
using engine::kFirstGlyph;
using engine::kLastGlyph;

namespace {

// Walks the glyphs `text` shows, each with the pen's offset in whole pixels,
// and gives the pen's final offset. Printable ASCII shows as itself, any other
// byte as '?', the continuation bytes of a UTF-8 sequence folded into its one
// '?'. Where hinting pulled two neighbours' sides apart or together by half a
// pixel or more, the pen moves a pixel to keep the gap even.
template <class Fn>
int for_each_glyph(const Font& font, std::string_view text, Fn&& fn) {
    bool in_sequence = false;
    int pen = 0;
    const Glyph* prev = nullptr;
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        bool continuation = b >= 0x80 && b < 0xC0;
        if (continuation && in_sequence) continue;
        in_sequence = b >= 0x80;
        int code = b >= kFirstGlyph && b <= kLastGlyph ? b : '?';
        const Glyph& g = font.glyphs[static_cast<size_t>(code - kFirstGlyph)];
        if (prev) {
            int drift = prev->rsb_delta - g.lsb_delta;
            if (drift > 32) pen -= 1;
            else if (drift < -31) pen += 1;
        }
        fn(g, pen);
        pen += g.advance;
        prev = &g;
    }
    return pen;
}

}  // namespace

int text_width(const Font& font, std::string_view text) {
    return for_each_glyph(font, text, [](const Glyph&, int) {});
}

void draw_text(engine::QuadBatch& batch, const Font& font, double x, double y, std::string_view text, double colour,
               double alpha) {
    if (!font.image || !std::isfinite(x) || !std::isfinite(y)) return;
    // Laid out in the font's own pixels, placed back in room units: a font
    // rasterized for scale k has glyphs k times larger, on whole pixels at k.
    const double k = font.scale > 1 ? font.scale : 1;
    double left = std::floor(x * k + 0.5);
    double baseline = std::floor(y * k + 0.5) + font.ascent;
    uint32_t rgba = engine::colour_to_rgba8(colour, alpha);
    for_each_glyph(font, text, [&](const Glyph& g, int pen) {
        if (g.w > 0) {
            double x0 = left + pen + g.left, y0 = baseline - g.top;
            batch.quads.push_back({static_cast<float>(x0 / k), static_cast<float>(y0 / k),
                                   static_cast<float>((x0 + g.w) / k), static_cast<float>((y0 + g.h) / k),
                                   static_cast<float>(g.ax * font.inv_atlas_w),
                                   static_cast<float>(g.ay * font.inv_atlas_h),
                                   static_cast<float>((g.ax + g.w) * font.inv_atlas_w),
                                   static_cast<float>((g.ay + g.h) * font.inv_atlas_h), rgba});
        }
    });
}

}  // namespace render
