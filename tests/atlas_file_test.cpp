// The HUD's atlas as the page gets it: read back, it is the atlas FreeType
// made, glyph for glyph and pixel for pixel; damaged bytes are refused.
#include <gtest/gtest.h>

#include <string>

#include "fonts/font_atlas.h"
#include "render/atlas_file.h"
#include "render/hud.h"

namespace {

// Fields are compared with exact equality, floats included, so a value rounded on its way through
// the bytes counts as a different font. The first mismatch decides, and the result doesn't say
// which field or glyph it was.
bool same_font(const engine::Font& a, const engine::Font& b) {
    if (a.loaded != b.loaded || a.scale != b.scale || a.ascent != b.ascent || a.height != b.height ||
        a.inv_atlas_w != b.inv_atlas_w || a.inv_atlas_h != b.inv_atlas_h)
        return false;
    for (size_t i = 0; i < a.glyphs.size(); ++i) {
        const engine::Glyph &g = a.glyphs[i], &h = b.glyphs[i];
        if (g.ax != h.ax || g.ay != h.ay || g.w != h.w || g.h != h.h || g.left != h.left || g.top != h.top ||
            g.advance != h.advance || g.lsb_delta != h.lsb_delta || g.rsb_delta != h.rsb_delta)
            return false;
    }
    return true;
}

TEST(AtlasFile, ReadsBackTheAtlasFreeTypeMade) {
    engine::FontAtlas made;
    std::string error;
    ASSERT_TRUE(fonts::fonts_rasterize(render::hud_font_requests(), made, error, 1)) << error;
    engine::FontAtlas read;
    ASSERT_TRUE(render::atlas_from_bytes(render::atlas_to_bytes(made), read, error)) << error;
    EXPECT_EQ(read.width, made.width);
    EXPECT_EQ(read.height, made.height);
    EXPECT_TRUE(read.rgba == made.rgba);
    // A fatal check, because the loop below indexes the read fonts by the made atlas's count and
    // would run past the end of a shorter list.
    ASSERT_EQ(read.fonts.size(), made.fonts.size());
    for (size_t i = 0; i < made.fonts.size(); ++i) EXPECT_TRUE(same_font(read.fonts[i], made.fonts[i])) << "font " << i;
}

TEST(AtlasFile, RefusesDamagedBytes) {
    engine::FontAtlas made;
    std::string error;
    ASSERT_TRUE(fonts::fonts_rasterize(render::hud_font_requests(), made, error, 1)) << error;
    const std::string bytes = render::atlas_to_bytes(made);
    // The last three cases are cut from or added to a good atlas, so only their length is wrong.
    const std::string cases[] = {
        "",                                        // nothing
        "a text file\n",                           // not an atlas
        bytes.substr(0, bytes.size() - 1),         // a pixel short
        bytes + "x",                               // a byte over
        bytes.substr(0, bytes.size() / 2),         // cut in half
    };
    for (const std::string& c : cases) {
        engine::FontAtlas read;
        // A marker value: a refused read must leave it as it is, so width is still 7 afterwards.
        read.width = 7;
        // The string is shared by all the cases. Without clearing it, one case's message would
        // satisfy the non-empty check of the next.
        error.clear();
        EXPECT_FALSE(render::atlas_from_bytes(c, read, error)) << c.size() << " bytes";
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(read.width, 7) << "a refused atlas leaves what was there";
    }
}

}  // namespace
