// What the window's corner says: how to start, with its middle dots drawn
// though the fonts hold ASCII only, and where a picture was saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fonts/font_atlas.h"
#include "render/frame.h"
#include "render/notice.h"

namespace {

// The two middle dots are full stops raised off the baseline, never the '?'
// any other byte outside ASCII shows as; the line still ends 10 from the right.
TEST(Notice, TheStartNoticeDrawsItsMiddleDotsRaised) {
    engine::FontAtlas atlas;
    std::string error;
    ASSERT_TRUE(fonts::fonts_rasterize(render::hud_font_requests(), atlas, error)) << error;
    engine::Font font = atlas.fonts[render::kPanelFont];
    font.image = 1;
    engine::Frame frame;
    render::describe_notice(frame, font, {render::kStartNotice, 1}, 1920);
    ASSERT_EQ(frame.quads.size(), 1u);
    const std::vector<engine::Quad>& quads = frame.quads[0].quads;
    auto is = [&](const engine::Quad& q, char c) {
        const engine::Glyph& g = font.glyphs[static_cast<size_t>(c - engine::kFirstGlyph)];
        return q.u0 == static_cast<float>(g.ax * font.inv_atlas_w) &&
               q.v0 == static_cast<float>(g.ay * font.inv_atlas_h);
    };
    const std::string visible = "F12savesapicture.F1hidestheHUD.Escquits";
    ASSERT_EQ(quads.size(), visible.size()) << "a quad a visible glyph";
    float baseline = 0, right = 0;
    for (size_t i = 0; i < quads.size(); ++i) {
        EXPECT_TRUE(is(quads[i], visible[i])) << "glyph " << i << " is not '" << visible[i] << "'";
        if (visible[i] == 'e') baseline = std::max(baseline, quads[i].y1);
        right = std::max(right, quads[i].x1);
    }
    for (const engine::Quad& q : quads) {
        if (!is(q, '.')) continue;
        EXPECT_LT(q.y1, baseline - 1) << "a dot sits above the letters' baseline";
    }
    EXPECT_NEAR(right, 1920 - 10, 2);
}

TEST(Notice, ASavedPictureNamesItsFolderWithTheHomeFolderAsTilde) {
    struct Case {
        const char* path;
        const char* home;
        const char* said;
    } cases[] = {
        {"/home/ann/Pictures/Whorlcraft/w-1.png", "/home/ann", "Saved w-1.png in ~/Pictures/Whorlcraft"},
        {"/home/ann/Pictures/Whorlcraft/w.png", "/home/ann/", "Saved w.png in ~/Pictures/Whorlcraft"},
        {"/home/ann/w.png", "/home/ann", "Saved w.png in ~"},
        {"/home/anna/Pictures/w.png", "/home/ann", "Saved w.png in /home/anna/Pictures"},
        {"/srv/art work/Whorlcraft/w.png", "/home/ann", "Saved w.png in /srv/art work/Whorlcraft"},
        {"/srv/Whorlcraft/w.png", nullptr, "Saved w.png in /srv/Whorlcraft"},
        {"/srv/Whorlcraft/w.png", "/", "Saved w.png in /srv/Whorlcraft"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render::saved_notice(c.path, c.home), c.said) << c.path << " at " << (c.home ? c.home : "no home");
}

}  // namespace
