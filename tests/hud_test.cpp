// The HUD: numbers as text, the layout of every item, and text drawn headless
// and read back pixel by pixel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "backend_fixture.h"
#include "control/frame_state.h"
#include "control/palette_control.h"
#include "control/step_events.h"
#include "engine/colour.h"
#include "engine/number_text.h"
#include "fonts/font_atlas.h"
#include "image/png_write.h"
#include "render/frame.h"
#include "render/hud.h"
#include "render/text.h"
#include "world_fixture.h"

namespace {

using engine::number_text;
using render::HudItem;

// ---- numbers as text -----------------------------------------------------------

TEST(number_text, WholeWithoutDecimalsElseTwo) {
    // The decimals depend on the value itself, not on the rounded text: 2.999 is not whole, so it
    // reads "3.00" and not "3". A result that rounds to zero loses its minus sign, as -0.004 and
    // -0.0 show. 1e15 + 0.5 is exact in a double, so its half must survive.
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {180, "180"},     {-3, "-3"},         {0, "0"},          {-0.0, "0"},        {1e6, "1000000"},
        {2.5, "2.50"},    {-0.25, "-0.25"},   {0.1 + 0.2, "0.30"}, {0.005, "0.01"},  {-0.005, "-0.01"},
        {2.999, "3.00"},  {-2.999, "-3.00"},  {0.004, "0.00"},   {-0.004, "0.00"},   {12.345678, "12.35"},
        {1e15 + 0.5, "1000000000000000.50"},  {1.0 / 0.0, "inf"}, {-1.0 / 0.0, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(number_text(c.v), c.text) << "value " << c.v;

    // Appending must leave the text already in the string as it was.
    std::string s = "by ";
    engine::append_number_text(s, 22.5);
    EXPECT_EQ(s, "by 22.50");
}

// ---- layout ------------------------------------------------------------------

const HudItem* item_at(const std::vector<HudItem>& items, double x, double y) {
    // Exact comparison of doubles works because the positions looked up are whole numbers. The
    // first match wins, and the pointer refers into the caller's vector, so it holds only while
    // that vector is alive and unchanged.
    for (const HudItem& it : items)
        if (it.x == x && it.y == y) return &it;
    return nullptr;
}

std::string text_at(const std::vector<HudItem>& items, double x, double y) {
    const HudItem* it = item_at(items, x, y);
    // A missing item yields a text naming the position instead of a null dereference, so a failed
    // comparison says where the item was expected.
    return it ? it->text : "<none at " + std::to_string(x) + "," + std::to_string(y) + ">";
}

TEST(hud, AlphasAndPaletteColumnFollowThePostProcessingMode) {
    // The shade 2.000001 shows that the palette look holds beyond 2 as well, so a plain test for
    // equality with 2 would not do.
    const struct {
        double shade;
        double title_alpha, panel_alpha;
        bool palette_column;
    } cases[] = {{0, 0.5, 0.7, false}, {1, 0.5, 0.7, false}, {2, 1, 1, true}, {2.000001, 1, 1, true}};
    for (const auto& c : cases) {
        control::World w = testing_support::make_world();
        w.ctl.shade = c.shade;
        std::vector<HudItem> items = render::hud_layout(w);
        // Each item is judged by its font: the panel font takes the panel's alpha, and the title
        // and help fonts share the other one.
        for (const HudItem& it : items)
            EXPECT_EQ(it.alpha, it.font == render::kPanelFont ? c.panel_alpha : c.title_alpha)
                << "shade " << c.shade << ": " << it.text;
        EXPECT_EQ(item_at(items, 1030, 1040) != nullptr, c.palette_column) << "shade " << c.shade;
        if (c.palette_column) {
            EXPECT_EQ(text_at(items, 1030, 1040), "N/M");
            EXPECT_EQ(text_at(items, 1030, 1050), "Palette");
            EXPECT_EQ(text_at(items, 1030, 1060), w.ctl.palind.at(static_cast<size_t>(w.ctl.reada)));
        }
    }
}

TEST(hud, TitleAndHelpInFontsOneAndTwoThenThePanelLeftToRightTopToBottom) {
    control::World w = testing_support::make_world();
    std::vector<HudItem> items = render::hud_layout(w);
    // The checks below index items up to 11, so a shorter list has to stop the test here.
    ASSERT_GE(items.size(), 12u);
    EXPECT_EQ(text_at(items, 10, 0), "Whorlcraft v3.3");
    EXPECT_EQ(item_at(items, 10, 0)->font, render::kTitleFont);
    EXPECT_EQ(item_at(items, 10, 20)->font, render::kTitleFont);
    EXPECT_EQ(text_at(items, 10, 185), "Press R to reset and start over");
    EXPECT_EQ(text_at(items, 20, 140), "(T/Y to change nudge angle)");
    for (size_t i = 2; i < 12; ++i) EXPECT_EQ(items[i].font, render::kHelpFont) << items[i].text;
    for (size_t i = 12; i < items.size(); ++i) {
        EXPECT_EQ(items[i].font, render::kPanelFont) << items[i].text;
        // Item 12 is the first of the panel, so the item before it is a help line and says nothing
        // about the columns.
        if (i == 12) continue;
        // An unchanged x means the next row of the same column, 10 px lower. A new x must lie
        // further right and start again at the top row. This fixes the order of the vector as well
        // as the positions.
        if (items[i].x == items[i - 1].x) {
            EXPECT_EQ(items[i].y, items[i - 1].y + 10) << items[i].text;
        } else {
            EXPECT_GT(items[i].x, items[i - 1].x) << items[i].text;
            EXPECT_EQ(items[i].y, 1040) << "a column starts with its keys: " << items[i].text;
        }
    }
}

TEST(hud, PanelSitsFortyPixelsAboveTheBottomAtFixedColumns) {
    // Two heights prove that the rows hang from the bottom edge: the keys sit at 1040 in a room
    // 1080 high and at 560 in one 600 high.
    for (int height : {1080, 600}) {
        control::World w = testing_support::make_world(1, 1280, height);
        double h = height;
        std::vector<HudItem> items = render::hud_layout(w);
        const struct {
            double x;
            const char* keys;
            const char* label;
        } columns[] = {{10, "7/8", "generator spin"},  {90, "9/0", "no. generators"},
                       {170, "G", "center generation"}, {260, "3/4", "particle speed"},
                       {350, "5/6", "particle turning"}, {440, "1/2", "particle colours"},
                       {530, "H", "hue cycling"},        {600, "K", "particle wander"},
                       {710, "E", "edge behaviour"},     {790, "S", "particle style"},
                       {870, "J", "endpoints"},          {950, "Q", "post-processing"}};
        for (const auto& c : columns) {
            EXPECT_EQ(text_at(items, c.x, h - 40), c.keys) << "height " << height;
            EXPECT_EQ(text_at(items, c.x, h - 30), c.label) << "height " << height;
            EXPECT_NE(item_at(items, c.x, h - 20), nullptr) << c.label;
        }
        // No panel item may lie outside the four rows, which start at h - 40, h - 30, h - 20 and h
        // - 10.
        for (const HudItem& it : items) {
            if (it.font != render::kPanelFont) continue;
            EXPECT_GE(it.y, h - 40) << it.text;
            EXPECT_LE(it.y, h - 10) << it.text;
        }
    }
}

TEST(hud, ValuesAndNamesShowTheSettings) {
    control::World w = testing_support::make_world();
    control::Globals& g = w.g;
    // The two colour settings count from 0 but are shown counting from 1, so {0, 11} must read "1
    // & 12".
    g.cc = {0, 11};
    g.redirection = 180;
    g.size = -3;
    g.ang = 12.5;
    g.rots = -0.25;
    w.ctl.segs = 5;
    g.generate = 1;
    g.colrot = 0;
    g.jitter = 1.9;  // names are read at the setting truncated
    g.joint = 0;
    g.speedretro = 1;
    g.angretro = 0;
    g.colretro = 1;
    g.jitterretro = 0;
    g.edge = 2;
    g.style = 1;
    w.ctl.shade = 1;
    w.ctl.texcol = 255.75;

    std::vector<HudItem> items = render::hud_layout(w);
    const struct {
        double x, y;
        const char* text;
    } cases[] = {
        {10, 125, "Press W to nudge all particles by 180 degrees"},
        {10, 1060, "-0.25"},
        {90, 1060, "5"},
        {170, 1060, "on"},
        {260, 1060, "-3"},
        {260, 1070, "retroactive(I): yes"},
        {350, 1060, "12.50"},
        {350, 1070, "retroactive(O): no"},
        {440, 1060, "1 & 12"},
        {440, 1070, "retroactive(U): yes"},
        {530, 1060, "off"},
        {600, 1060, "on"},
        {600, 1070, "retroactive(P): no"},
        {710, 1060, "die"},
        {790, 1060, "circle"},
        {870, 1060, "off"},
        {950, 1060, "Blur"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_at(items, c.x, c.y), c.text) << "at " << c.x << "," << c.y;
    // Only the four columns with a retroactive switch have a fourth row.
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const HudItem& it) { return it.y == 1070; }), 4);
    // The text colour was set to 255.75, and each item must carry 255: the fraction is dropped,
    // not rounded up to 256.
    for (const HudItem& it : items) EXPECT_EQ(it.colour, 255) << it.text;

    // The sentence is built from the current setting at each layout, and a value that is not whole
    // brings its two decimals with it.
    g.redirection = 22.5;
    EXPECT_EQ(text_at(render::hud_layout(w), 10, 125), "Press W to nudge all particles by 22.50 degrees");
}

TEST(hud, NamesOutsideTheirTablesShowAQuestionMark) {
    control::World w = testing_support::make_world();
    // Each setting misses its table in its own way: edge and jitter lie past the end, style is
    // negative and joint is NaN. NaN fails every ordered comparison, so a check that only looks
    // for too small or too large would let it through.
    w.g.edge = 3;
    w.g.style = -1;
    w.g.jitter = 2;
    w.g.joint = std::nan("");
    w.ctl.shade = 2;
    // An index equal to the size is the first one beyond the last palette.
    w.ctl.reada = static_cast<double>(w.ctl.palind.size());
    std::vector<HudItem> items = render::hud_layout(w);
    for (double x : {600.0, 710.0, 790.0, 870.0, 1030.0}) EXPECT_EQ(text_at(items, x, 1060), "?") << "column " << x;
    // Shade 2 is still a named mode, so only the palette's own name turns into a question mark.
    EXPECT_EQ(text_at(items, 950, 1060), "Palette");
}

TEST(hud, LayingOutAgainReusesTheTexts) {
    control::World w = testing_support::make_world();
    // The longer text comes first: "359.75" needs more room than the "180" that replaces it, so
    // the second layout fits in the storage of the first.
    w.g.redirection = 359.75;
    std::vector<HudItem> items;
    render::hud_layout_into(w, items);
    std::vector<const char*> storage;
    // The address of the characters shows whether storage was reused. A short text may live inside
    // its string object, so the vector must keep its elements in place too, not just the strings
    // their buffers.
    for (const HudItem& it : items) storage.push_back(it.text.data());
    w.g.redirection = 180;
    render::hud_layout_into(w, items);
    ASSERT_EQ(items.size(), storage.size());
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].text.data(), storage[i]) << items[i].text;
    EXPECT_EQ(items[7].text, "Press W to nudge all particles by 180 degrees");
}

// ---- fonts -----------------------------------------------------------------------

const engine::FontRequest kSans12{"DejaVu Sans", false, 12};

TEST(text, MissingFontsGiveOneLineAndDrawNothing) {
    // A fontconfig that knows no fonts at all.
    std::string conf = testing::TempDir() + "hud_test_no_fonts.conf";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before fontconfig reads it.
    std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
    const char* old = std::getenv("FONTCONFIG_FILE");
    // The pointer from getenv may stop being valid once setenv runs, so the old value is copied
    // first.
    std::string saved = old ? old : "";
    setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    engine::FontAtlas atlas;
    std::string error;
    bool ok = fonts::fonts_rasterize({&kSans12, 1}, atlas, error);
    // The environment is restored before any check, because a failing ASSERT leaves the function
    // at once and later tests would then find no fonts.
    if (old)
        setenv("FONTCONFIG_FILE", saved.c_str(), 1);
    else
        unsetenv("FONTCONFIG_FILE");

    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("DejaVu Sans"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // Even on failure the atlas holds one entry for the request, marked as not loaded, so callers
    // can still index fonts by request.
    ASSERT_EQ(atlas.fonts.size(), 1u);
    EXPECT_FALSE(atlas.fonts[0].loaded);

    engine::QuadBatch batch;
    render::draw_text(batch, atlas.fonts[0], 10, 10, "nothing", engine::kWhite, 1);
    EXPECT_TRUE(batch.quads.empty());
}

TEST(text, OneAtlasForAllFontsAndOneQuadAVisibleGlyph) {
    const engine::FontRequest requests[] = {{"DejaVu Sans", false, 8}, {"DejaVu Sans", true, 16}};
    engine::FontAtlas atlas;
    std::string error;
    ASSERT_TRUE(fonts::fonts_rasterize(requests, atlas, error)) << error;
    // The atlas stores four bytes a pixel.
    ASSERT_EQ(atlas.rgba.size(), static_cast<size_t>(atlas.width) * static_cast<size_t>(atlas.height) * 4);
    for (engine::Font& f : atlas.fonts) {
        EXPECT_TRUE(f.loaded);
        // The glyph table starts at kFirstGlyph, so a character's index is its code minus that.
        EXPECT_GT(f.glyphs['W' - engine::kFirstGlyph].w, 0);
        f.image = 7;  // any handle: nothing is drawn here
    }
    EXPECT_LT(atlas.fonts[0].height, atlas.fonts[1].height);

    engine::QuadBatch batch;
    // Spaces draw nothing; a stray byte and a whole UTF-8 sequence each show one '?'.
    for (const engine::Font& f : atlas.fonts) render::draw_text(batch, f, 0, 0, "a b\x01\xc3\xa9", engine::kWhite, 1);
    // For each of the two fonts the text gives four quads: a, b, one '?' for the byte 0x01 and one
    // '?' for the two-byte sequence. The space adds none.
    EXPECT_EQ(batch.quads.size(), 2u * 4u);
    // Measuring must treat the sequence as drawing does, or text would be wider or narrower than
    // its computed width.
    EXPECT_EQ(render::text_width(atlas.fonts[0], "\xc3\xa9"), render::text_width(atlas.fonts[0], "?"));
}

TEST(text, PanelColumnsDoNotRunIntoEachOther) {
    engine::FontAtlas atlas;
    std::string error;
    ASSERT_TRUE(fonts::fonts_rasterize(render::hud_font_requests(), atlas, error)) << error;
    const engine::Font& panel = atlas.fonts[render::kPanelFont];
    EXPECT_LE(panel.height, 11) << "rows are 10 px apart";
    EXPECT_LE(atlas.fonts[render::kHelpFont].height, 15) << "help lines are 15 px apart";

    control::World w = testing_support::make_world();
    w.ctl.shade = 2;
    w.g.cc = {10, 11};  // the widest colours text
    std::vector<HudItem> items = render::hud_layout(w);
    for (const HudItem& a : items)
        for (const HudItem& b : items) {
            // Only pairs in the same panel row count, with b to the right of a. The test on x also
            // drops an item paired with itself and keeps each pair from being seen twice.
            if (a.font != render::kPanelFont || b.font != render::kPanelFont || a.y != b.y || b.x <= a.x) continue;
            EXPECT_LE(a.x + render::text_width(panel, a.text) + 3, b.x) << a.text << " | " << b.text;
        }
}

// A room narrower than the one-row panel (as full screen at --scale 2 makes)
// takes it in two rows, every column whole inside the room, below the help lines.
TEST(text, ANarrowRoomShowsTheWholePanelInTwoRows) {
    engine::FontAtlas atlas;
    std::string error;
    ASSERT_TRUE(fonts::fonts_rasterize(render::hud_font_requests(), atlas, error)) << error;
    const engine::Font& panel = atlas.fonts[render::kPanelFont];
    // The twelve fixed columns plus the palette column, which appears because shade is 2 below.
    const size_t columns = 13;
    for (int width : {640, 960, 1149}) {
        control::World w = testing_support::make_world(1, width, 360);
        w.ctl.shade = 2;
        w.g.cc = {10, 11};
        // Palette names differ in length, so every one is tried in the layout.
        for (size_t palette = 0; palette < w.ctl.palind.size(); ++palette) {
            w.ctl.reada = static_cast<double>(palette);
            std::vector<HudItem> items = render::hud_layout(w);
            size_t shown = 0;  // columns, by their keys: the top line of either row
            for (const HudItem& a : items) {
                if (a.font != render::kPanelFont) continue;
                double right = a.x + render::text_width(panel, a.text);
                EXPECT_GE(a.x, 10) << width << ": " << a.text;
                EXPECT_LE(right, width - 10) << width << ": " << a.text;
                EXPECT_GE(a.y, 200) << "over the help lines: " << a.text;
                EXPECT_LE(a.y + 10, 360) << a.text;
                // The keys of the two rows sit at 280 and 320 in a room 360 high. Counting the
                // items on those two lines counts the columns, so one that was dropped shows up as
                // a total below 13.
                shown += a.y == 360 - 80 || a.y == 360 - 40;
                for (const HudItem& b : items) {
                    // The gap is asked for within one line only, since columns of the other row
                    // may share the same x range.
                    if (b.font == render::kPanelFont && b.y == a.y && b.x > a.x) {
                        EXPECT_LE(right + 3, b.x) << width << ": " << a.text << " | " << b.text;
                    }
                }
            }
            EXPECT_EQ(shown, columns) << width;
        }
    }
}

// ---- drawn by the back ends --------------------------------------------------------

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    // Pixels lie row by row, four bytes each, so in a picture 1280 wide (2, 1) starts at byte
    // (1280 + 2) * 4 = 5128. Nothing checks the range: x and y must lie inside the picture. The
    // pointer refers into rgba and dies with it.
    const uint8_t* at(int x, int y) const {
        return &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
    }
    // Alpha is left out on purpose: the background is cleared to opaque black, so counting alpha
    // would make every pixel lit.
    bool lit(int x, int y) const { return at(x, y)[0] || at(x, y)[1] || at(x, y)[2]; }
};

struct Box {
    // The box starts inside out, so the first lit pixel sets all four sides. If none is lit, x1
    // stays at -1, below x0, which is how a caller recognises an empty box.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // lit pixels span [x0, x1] x [y0, y1]
};

// The area to search excludes x1 and y1, while the returned box includes its last lit pixels. The
// area must lie inside the picture.
Box lit_box(const Picture& p, int x0, int y0, int x1, int y1) {
    Box b;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (p.lit(x, y)) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
            }
    return b;
}

// The back end and the room are both made this size where the whole HUD is drawn, so an item's
// position is also its pixel position.
constexpr int kScreenW = 1280, kScreenH = 720;

// Text drawn by each real back end and read back.
class HudDrawn : public ::testing::TestWithParam<const char*> {
protected:
    std::unique_ptr<engine::Backend> backend;
    engine::Frame frame;
    void SetUp() override {
        std::string why;
        backend = testing_support::make_backend(GetParam(), kScreenW, kScreenH, why);
        // A back end that cannot be made here skips the test and gives the reason, rather than
        // failing it.
        if (!backend) GTEST_SKIP() << why;
        frame.clear();
        // The frame opens with a clear to opaque black (alpha is the top byte), so whatever is lit
        // afterwards was drawn by the test.
        engine::Pass clear;
        clear.kind = engine::PassKind::Clear;
        clear.rgba = 0xFF000000u;
        frame.passes.push_back(clear);
    }
    // The whole frame has to be described before this call, since it is drawn once and then read
    // back.
    Picture finish() {
        backend->draw(frame);
        Picture p;
        backend->read_pixels(engine::SurfaceName::Screen, p.rgba, p.width, p.height);
        return p;
    }
    // The atlas handed to the back end as the renderer hands it over.
    std::vector<engine::Font> load(std::span<const engine::FontRequest> requests, std::string& error) {
        engine::FontAtlas atlas;
        bool ok = fonts::fonts_rasterize(requests, atlas, error);
        engine::ImageId image = backend->add_image(atlas.width, atlas.height, atlas.rgba.data());
        // All fonts share the one atlas image. A failed rasterization sets every handle to 0,
        // which the tests check before they draw.
        for (engine::Font& f : atlas.fonts) f.image = ok ? image : 0;
        // The atlas dies on return, so from here on only the fonts and the image handle remain.
        return atlas.fonts;
    }
};

TEST_P(HudDrawn, TextLandsBelowAndRightOfItsCornerCrispAndInColour) {
    std::string error;
    std::vector<engine::Font> fonts = load({&kSans12, 1}, error);
    ASSERT_TRUE(fonts[0].image) << error;
    const engine::Font& f = fonts[0];

    // The text holds the font's tallest glyph, so its ink starts on row y.
    std::string text = "Hxgy";
    // Every glyph that reaches the font's full ascent is added, whichever characters those are in
    // the font that was found.
    for (int c = engine::kFirstGlyph; c <= engine::kLastGlyph; ++c)
        if (f.glyphs[static_cast<size_t>(c - engine::kFirstGlyph)].top == f.ascent) text += static_cast<char>(c);
    const int x = 40, y = 30;
    const double red = engine::kRed;
    engine::QuadBatch& batch = frame.add_quads(engine::SurfaceName::Screen, f.image);
    render::draw_text(batch, f, x, y, text, red, 1);
    // A fractional corner rounds to whole pixels: the same text drawn crisp.
    render::draw_text(batch, f, x + 0.4, y + 100.3, text, red, 1);
    Picture p = finish();

    // The second copy's corner, (40.4, 130.3), rounds to (40, 130), exactly 100 rows below the
    // first. The search areas cover rows 10 to 69 and 110 to 169, so each holds one copy, with 20
    // rows above it to catch ink that starts too high.
    for (int dy : {0, 100}) {
        Box b = lit_box(p, 0, y + dy - 20, kScreenW, y + dy + 40);
        EXPECT_EQ(b.y0, y + dy) << text;
        EXPECT_GE(b.x0, x);
        EXPECT_LE(b.x0, x + 2);
        EXPECT_LT(b.x1, x + render::text_width(f, text));
        EXPECT_LT(b.y1, y + dy + f.height);
        EXPECT_GE(b.y1, y + dy + f.ascent + 2) << "descenders of g and y";
    }
    // Nothing but red anywhere, and the leading H crisp: every row of it
    // crosses both stems at (nearly) full coverage rather than a grey smear.
    for (int py = 0; py < kScreenH; ++py)
        for (int px = 0; px < kScreenW; ++px) {
            const uint8_t* c = p.at(px, py);
            // Blending the soft edges of a glyph may darken the red, but it must not touch green
            // or blue, nor lower the alpha of the cleared screen.
            ASSERT_TRUE(c[1] == 0 && c[2] == 0 && c[3] == 255) << px << "," << py;
        }
    const engine::Glyph& h = f.glyphs['H' - engine::kFirstGlyph];
    // A glyph's top is counted upwards from the baseline, which lies ascent rows below y. With an
    // ascent of 12 and a top of 9, the H would start at y + 3.
    const int h_top = y + f.ascent - h.top;
    for (int py = h_top; py < h_top + h.h; ++py) {
        int solid = 0;
        // A red of 224 out of 255 is about 88 percent coverage. Each row needs two such pixels,
        // one for each stem; a stem smeared over two columns would fall short.
        for (int px = x + h.left; px < x + h.left + h.w; ++px) solid += p.at(px, py)[0] >= 224;
        EXPECT_GE(solid, 2) << "row " << py - h_top << " of H";
    }
    // Both copies are the same picture, pixel for pixel.
    for (int py = y - 2; py < y + f.height; ++py)
        for (int px = x - 2; px < x + render::text_width(f, text) + 2; ++px)
            ASSERT_EQ(p.at(px, py)[0], p.at(px, py + 100)[0]) << px << "," << py;
}

TEST_P(HudDrawn, EveryItemOfTheWholeHudShows) {
    std::string error;
    std::vector<engine::Font> fonts = load(render::hud_font_requests(), error);
    ASSERT_TRUE(fonts[0].image) << error;
    control::World w = testing_support::make_world(1, kScreenW, kScreenH);
    w.ctl.shade = 2;  // every column shown, every item at alpha 1
    std::vector<HudItem> items = render::hud_layout(w);
    // One batch with the first font's image serves all the fonts, because they share the atlas.
    render::hud_draw(frame.add_quads(engine::SurfaceName::Screen, fonts[0].image), fonts, items);
    Picture p = finish();

    // Every item shows, within a box its font's height tall from its corner.
    for (const HudItem& it : items) {
        // An item's font is an index into the fonts, in the order in which they were requested.
        const engine::Font& f = fonts[static_cast<size_t>(it.font)];
        int x = static_cast<int>(it.x), y = static_cast<int>(it.y);
        // The right side is cut at the screen's edge, because lit_box does not check its range.
        Box b = lit_box(p, x, y, std::min(kScreenW, x + render::text_width(f, it.text)), y + f.height);
        EXPECT_GE(b.x1, b.x0) << it.text;
        EXPECT_LE(b.x0, x + 2) << it.text;
    }
    // Set WHORL_HUD_PNG to a path to keep the drawn picture for a look by eye.
    if (const char* path = std::getenv("WHORL_HUD_PNG")) {
        ASSERT_TRUE(engine::png_write_rgba(path, p.width, p.height, p.rgba.data(), error)) << error;
    }
}

// Palette values far past any colour: the HUD text takes the inverse of entry 0,
// (255 + 1e20, 255, 255), which saturates to white rather than reaching an
// undefined cast, and the strip shows every entry by the same rule.
TEST_P(HudDrawn, AWildPaletteGivesWhiteTextAndADefinedStrip) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                                      ("hud_test_wild_palette." + std::to_string(::getpid()));  // one a process: ctest runs the back ends at once
    std::filesystem::create_directories(dir);
    // The list names the palette file to load, and this temporary stream is closed before
    // palette_startup reads the directory.
    std::ofstream(dir / "list.txt") << "wild.txt\n";
    {
        // The enclosing block closes the stream, so all the values are on disk before they are
        // read.
        std::ofstream values(dir / "wild.txt");
        values << "-1e20\n0\n0\n"     // entry 0: its inverse is the text colour
               << "1e999\n0\n0\n"     // entry 1: an infinite colour
               << "1e999\n-1e999\n0\n"  // entry 2: infinities that cancel into NaN
               << "-1e999\n0\n0\n";   // entry 3
        // Each entry takes three values, so 256 entries need 768. The four above used the first
        // 12, and the rest are filled with 1e20.
        for (int i = 12; i < 768; ++i) values << "1e20\n";
    }
    engine::FontAtlas atlas;
    std::string error;
    ASSERT_TRUE(fonts::fonts_rasterize(render::hud_font_requests(), atlas, error)) << error;
    render::Renderer renderer;
    render::renderer_init(renderer, *backend, atlas);

    control::World w = testing_support::make_world(1, kScreenW, kScreenH);
    control::palette_startup(w, dir.string());
    // 1e999 is too large for a double. It must load as infinity rather than be refused, or the
    // entries below would not test what they claim.
    ASSERT_EQ(w.ctl.fr[1], std::numeric_limits<double>::infinity());
    w.g.colrot = 0;  // no hue cycling: the rotation stays at 0
    w.g.crot = 0;
    // Shade starts at 1 so that one press of the key leads to 2.
    w.ctl.shade = 1;
    control::mode_key_next(w);  // into Palette mode: the text takes the inverse of entry 0
    ASSERT_EQ(w.ctl.shade, 2);
    ASSERT_GT(w.ctl.texcol, 1e19);

    engine::Frame f;
    // The order matters in each round: step the world, plan the frame, describe it, then draw. The
    // plan asks the back end whether the Pattern surface exists, and an earlier draw can change
    // that answer.
    for (int i = 0; i < 3; ++i) {
        control::step_simulation(w, testing_support::hold(' ', 640, 400));
        control::FramePlan plan = control::frame_prepare(w, backend->surface_exists(engine::SurfaceName::Pattern));
        render::describe_frame(renderer, w, plan, f);
        backend->draw(f);
    }
    Picture p;
    backend->read_pixels(engine::SurfaceName::Screen, p.rgba, p.width, p.height);
    // The title's strokes are full white.
    int white = 0;
    // The area covers the title, which starts at (10, 0). Only fully white pixels count, so soft
    // edges are ignored, and the limit of 50 leaves room for different fonts.
    for (int y = 0; y < 20; ++y)
        for (int x = 10; x < 200; ++x) white += p.at(x, y)[0] == 255 && p.at(x, y)[1] == 255 && p.at(x, y)[2] == 255;
    EXPECT_GT(white, 50);
    if (const char* path = std::getenv("WHORL_HUD_PNG")) {
        ASSERT_TRUE(engine::png_write_rgba(path, p.width, p.height, p.rgba.data(), error)) << error;
    }

    std::vector<uint8_t> strip;
    int width = 0, height = 0;
    backend->read_pixels(engine::SurfaceName::Strip, strip, width, height);
    ASSERT_EQ(width, 256);
    const uint8_t* row = strip.data() + static_cast<size_t>(height - 1) * 256 * 4;  // the row the lookup samples
    // Entry 1 is infinite in red alone, yet it must come out white and not red: the colour
    // saturates as one number, not channel by channel. The NaN of entry 2 gives black, as the
    // negative values of entries 0 and 3 do.
    const struct {
        int entry;
        uint32_t rgba;
    } entries[] = {{0, 0xFF000000u}, {1, 0xFFFFFFFFu}, {2, 0xFF000000u}, {3, 0xFF000000u}, {4, 0xFFFFFFFFu}};
    for (const auto& e : entries) {
        const uint8_t* px = row + 4 * e.entry;
        // Putting the bytes together by shifts, red lowest and alpha highest, gives the same
        // number whatever the byte order of the machine.
        EXPECT_EQ(uint32_t{px[0]} | uint32_t{px[1]} << 8 | uint32_t{px[2]} << 16 | uint32_t{px[3]} << 24, e.rgba)
            << "entry " << e.entry;
    }
}

// Each test above runs once for every back end name. The name becomes part of the test's name, so
// it has to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, HudDrawn, ::testing::ValuesIn(testing_support::kBackendNames),
                         [](const auto& test_info) { return std::string(test_info.param); });

}  // namespace
