// Whole frames as data, checked on a back end that only records them: which
// passes a frame has in each mode and in what order, what the surfaces go
// through after a loss, what the particles, redirectors and HUD describe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "control/frame_state.h"
#include "control/step_events.h"
#include "engine/colour.h"
#include "fonts/font_atlas.h"
#include "palettes/palette_files.h"
#include "recording_backend.h"
#include "render/frame.h"
#include "world_fixture.h"

using namespace testing_support;
using engine::SurfaceName;
using Passes = std::vector<std::string>;

namespace {

// The expected texts below spell this size out, as in "make pattern 1920x1080", so a change here
// needs them changed too.
constexpr int kW = 1920, kH = 1080;

// Runs the program's path from input to recorded passes without a window: the world steps, a plan
// is prepared, the frame is described and the backend records it. GoogleTest builds a new fixture
// for each test, so a test begins with no surfaces made; within a test, world, renderer and
// backend carry their state from frame to frame.
class Frames : public ::testing::Test {
protected:
    RecordingBackend backend{kW, kH};
    render::Renderer renderer;
    engine::Frame frame;
    control::World w = make_world(3, kW, kH);

    // The fonts are rasterised first because renderer_init takes the filled atlas along with the
    // backend.
    void SetUp() override {
        engine::FontAtlas atlas;
        std::string error;
        fonts::fonts_rasterize(render::hud_font_requests(), atlas, error);
        render::renderer_init(renderer, backend, atlas);
    }
    // The draw phase of one step, as the program runs it.
    const std::vector<RecordedPass>& draw() {
        // Whether the pattern exists is asked before the frame is recorded, so a surface lost
        // since the last frame shows up in this plan.
        control::FramePlan plan = control::frame_prepare(w, backend.surface_exists(SurfaceName::Pattern));
        render::describe_frame(renderer, w, plan, frame);
        backend.draw(frame);
        return backend.last();
    }
    // The input acts before the drawing, so its effect is visible in the frame returned. Tests
    // that set world fields by hand call draw() instead, which leaves the simulation where it is.
    const std::vector<RecordedPass>& step(const engine::StepInput& in) {
        control::step_simulation(w, in);
        return draw();
    }
    // Gives the first pass of that kind on that target. With no match it records a failure that
    // does not stop the test and returns an empty record, static so that the reference stays
    // valid.
    static const RecordedPass& find(const std::vector<RecordedPass>& f, engine::PassKind kind, SurfaceName target) {
        for (const RecordedPass& r : f)
            if (r.pass.kind == kind && r.pass.target == target) return r;
        static RecordedPass none;
        ADD_FAILURE() << "no such pass";
        return none;
    }
    // Everything the HUD drew: its one batch of glyphs.
    size_t hud_glyphs(const std::vector<RecordedPass>& f) const { return f.back().quads.size(); }
};

TEST_F(Frames, TheFirstFrameMakesTheSurfacesAndLaterOnesOnlyDraw) {
    Passes first = describe(step(nothing()));
    // The HUD's text holds its glyph count, so it is taken from the frame rather than written out.
    // Reusing it for the second frame also requires that frame to draw as many glyphs.
    std::string hud = first.back();
    EXPECT_EQ(first, (Passes{"clear screen", "make pattern 1920x1080", "make strip 256x1", "paint strip",
                             "clear pattern", "shapes pattern 0", "draw pattern onto screen", hud}));
    EXPECT_EQ(backend.strips.size(), 1u);
    EXPECT_EQ(describe(step(nothing())),
              (Passes{"clear screen", "clear pattern", "shapes pattern 0", "draw pattern onto screen", hud}));
    EXPECT_GT(hud_glyphs(backend.last()), 300u) << "the HUD is the last pass, one batch of every glyph";
    EXPECT_EQ(backend.last().back().image, renderer.fonts[0].image);
}

TEST_F(Frames, EachModePreparesAndShowsThePatternItsWay) {
    struct Case {
        double shade;
        const char* prepare;
        const char* show;
    };
    // Shade 0 starts from an empty pattern, while 1 and 2 carry the previous picture on through a
    // feedback pass. Shade 2 alone shows the pattern through the palette lookup.
    const Case cases[] = {{0, "clear pattern", "draw pattern onto screen"},
                          {1, "feedback pattern blur", "draw pattern onto screen"},
                          {2, "feedback pattern fade", "draw pattern onto screen lookup"}};
    // Uses up the frame that makes the surfaces, so the frames below have just five passes: clear,
    // prepare, shapes, show and HUD.
    step(nothing());
    for (const Case& c : cases) {
        w.ctl.shade = c.shade;
        Passes got = describe(draw());
        ASSERT_EQ(got.size(), 5u);
        EXPECT_EQ(got[1], c.prepare) << "shade " << c.shade;
        EXPECT_EQ(got[2], "shapes pattern 0");
        EXPECT_EQ(got[3], c.show) << "shade " << c.shade;
    }
}

TEST_F(Frames, ThePaletteLookupTurnsWithCrotOnlyWhileHueCyclingIsOn) {
    step(nothing());
    w.ctl.shade = 2;
    w.g.colrot = 1;
    w.g.crot = 37.5;
    const RecordedPass& shown = find(draw(), engine::PassKind::DrawSurface, SurfaceName::Screen);
    EXPECT_EQ(shown.pass.crot, 37.5f);
    // The pass carries the rotation unrounded, 37.5, while the HUD colour uses the whole entry 37.
    // Each channel is truncated before the subtraction: 10.5 gives 255 - 10 = 245, where
    // subtracting first would end at 244.
    int k = 37;
    EXPECT_EQ(w.ctl.texcol, engine::make_colour_rgb(255 - std::trunc(w.ctl.fr[k]), 255 - std::trunc(w.ctl.fg[k]),
                                                    255 - std::trunc(w.ctl.fb[k])))
        << "the HUD takes the inverse of the entry at the rotation";
    w.g.colrot = 0;
    // A new rotation with cycling off must not reach the pass, which still has 37.5 from the frame
    // before.
    w.g.crot = 100;
    EXPECT_EQ(find(draw(), engine::PassKind::DrawSurface, SurfaceName::Screen).pass.crot, 37.5f)
        << "without hue cycling the shader keeps the rotation it had";
}

TEST_F(Frames, ALostPatternGivesOneBareFrameThenBothSurfacesAnew) {
    // Places a redirector, so the frame after the loss has something to show besides the HUD.
    step(press('L', 800, 400));
    // The loss falls between two frames: the next one finds no pattern and leaves out the passes
    // that need it, and the one after makes the surfaces.
    backend.lose_surface(SurfaceName::Pattern);
    Passes bare = describe(step(nothing()));
    EXPECT_EQ(bare, (Passes{"clear screen", "quads screen 5", bare.back()}))
        << "no pattern and no particles, but the redirectors and the HUD";
    // didit is 0 after the bare frame and 1 again once the surfaces are remade.
    EXPECT_EQ(w.ctl.didit, 0);
    Passes next = describe(step(nothing()));
    // Stops the test here if the frame is too short, since begin() + 6 would run past its end.
    ASSERT_GE(next.size(), 6u);
    // The remade strip differs from the first one: it is 256x2 instead of 256x1 and is cleared to
    // red before the palette is painted.
    EXPECT_EQ(Passes(next.begin(), next.begin() + 6),
              (Passes{"clear screen", "make pattern 1920x1080", "make strip 256x2", "clear strip", "paint strip",
                      "clear pattern"}));
    EXPECT_EQ(w.ctl.didit, 1);
    EXPECT_EQ(find(backend.last(), engine::PassKind::Clear, SurfaceName::Strip).pass.rgba,
              engine::colour_to_rgba8(engine::kRed, 1));
    // One row of 256 entries at four bytes each, built from the world's present channels, is what
    // the last strip upload must match byte for byte.
    std::vector<uint8_t> want(256 * 4);
    palettes::strip_pixels(w.ctl.fr, w.ctl.fg, w.ctl.fb, want.data());
    EXPECT_EQ(std::memcmp(backend.strips.back().data(), want.data(), want.size()), 0) << "the palette, repainted";
}

TEST_F(Frames, TheStripIsRepaintedOnlyWhenThePaletteChanges) {
    step(nothing());
    step(nothing());
    ASSERT_EQ(backend.strips.size(), 1u);
    // The paint comes straight after the screen is cleared, ahead of the passes that use the
    // strip. The expected pixels are built after this step, so they come from the palette the key
    // press left.
    Passes after_m = describe(step(press('M')));
    EXPECT_EQ(after_m[1], "paint strip");
    EXPECT_EQ(backend.strips.size(), 2u);
    std::vector<uint8_t> want(256 * 4);
    palettes::strip_pixels(w.ctl.fr, w.ctl.fg, w.ctl.fb, want.data());
    EXPECT_EQ(std::memcmp(backend.strips.back().data(), want.data(), want.size()), 0);
}

TEST_F(Frames, RedirectorsAreFiveFadedSpritesOnlyWhileShown) {
    const RecordedPass& wells = find(step(press('L', 800, 400)), engine::PassKind::Quads, SurfaceName::Screen);
    ASSERT_EQ(wells.quads.size(), 5u);
    EXPECT_EQ(wells.image, renderer.sprite2);
    const engine::Quad& full = wells.quads[0];
    // The sprite is centred on the click: 800 - 64 = 736 across and 400 - 64 = 336 down for a
    // width of 128.
    EXPECT_EQ(full.x0, 736);
    EXPECT_EQ(full.y0, 336);
    EXPECT_EQ(full.x1 - full.x0, 128);
    EXPECT_EQ(full.rgba, engine::colour_to_rgba8(engine::kWhite, 0.1));
    // The sprites shrink from the first to the fifth, which is 0.2 of the full size, 25.6 wide.
    // The tolerance allows for float rounding.
    EXPECT_NEAR(wells.quads[4].x1 - wells.quads[4].x0, 128 * 0.2, 1e-4);
    // Hiding removes the drawing but not the redirector: the pass is gone while the world still
    // counts one.
    Passes hidden = describe(step(press('F')));
    EXPECT_EQ(hidden.size(), 5u) << "the frame of a hidden redirector is the empty frame";
    EXPECT_EQ(w.wells.count(), 1u);
}

TEST_F(Frames, ParticlesAreDescribedAsWhatTheyDraw) {
    w.ctl.segs = 4;
    // Holding the space bar for one step makes as many particles as segs, here four, and the shape
    // counts below build on that.
    step(hold(' ', 300, 300));
    ASSERT_EQ(w.parts.count(), 4u);
    struct Case {
        double style, joint;
        std::vector<engine::ShapeKind> one_particle;
    };
    using K = engine::ShapeKind;
    // Lists the shapes of a single particle in drawing order. Style 2 with joints has four, so
    // four particles give 16 shapes.
    const Case cases[] = {{0, 0, {K::Line}},
                          {1, 0, {K::Ellipse}},
                          {2, 1, {K::Line, K::Ellipse, K::Disc, K::Disc}}};
    for (const Case& c : cases) {
        w.g.style = c.style;
        w.g.joint = c.joint;
        const RecordedPass& trail = find(draw(), engine::PassKind::Shapes, SurfaceName::Pattern);
        ASSERT_EQ(trail.shapes.size(), 4 * c.one_particle.size()) << "style " << c.style;
        // Checks the first particle's shapes, which must lie together at the front of the list.
        for (size_t i = 0; i < c.one_particle.size(); ++i) EXPECT_EQ(trail.shapes[i].kind, c.one_particle[i]);
        const engine::Shape& first = trail.shapes[0];
        if (first.kind == K::Line) {
            // A line runs from the present position to the previous one, so a is the present x and
            // d the previous y.
            EXPECT_EQ(first.a, static_cast<float>(w.parts.x[0]));
            EXPECT_EQ(first.d, static_cast<float>(w.parts.yprevious[0]));
        } else {
            // An ellipse spans the last move: from x 300 to 310 its centre is 305 and its
            // half-width 5. The value is narrowed to float last, so exact equality can be asked
            // for.
            EXPECT_EQ(first.a, static_cast<float>((w.parts.x[0] + w.parts.xprevious[0]) * 0.5)) << "the centre";
            EXPECT_EQ(first.c, static_cast<float>(std::fabs(w.parts.xprevious[0] - w.parts.x[0]) * 0.5));
        }
    }
}

TEST_F(Frames, F1HidesAndShowsTheWholeHudAndARestartKeepsIt) {
    step(nothing());  // the surfaces are made
    // Measured on the second frame, since the first has extra passes that make the surfaces.
    size_t shown = describe(step(nothing())).size();
    Passes hidden = describe(step(press(engine::kVkF1)));
    EXPECT_EQ(hidden.size(), shown - 1) << "no HUD batch";
    EXPECT_EQ(hidden.back(), "draw pattern onto screen");
    // Starts the world again on the same backend and renderer. The hidden flag has to outlive
    // this, though the rest of the picture begins anew.
    control::startup(w, {kW, kH, 3, std::string(WHORL_SOURCE_DIR) + "/data/Palettes"});
    EXPECT_EQ(describe(draw()).back(), "draw pattern onto screen") << "hidden after a restart too";
    step(nothing());
    Passes again = describe(step(press(engine::kVkF1)));
    EXPECT_EQ(again.size(), shown);
    // rfind with position 0 tests for a prefix, which leaves the glyph count out of the
    // comparison.
    EXPECT_EQ(again.back().rfind("quads screen", 0), 0u);
    EXPECT_GT(backend.last().back().quads.size(), 300u) << "the same HUD as before";
}

TEST_F(Frames, ARestartMakesTheSurfacesAgain) {
    step(nothing());
    step(press('R'));
    // The backend still holds the surfaces of the first frame, yet a restarted world has to ask
    // for both again.
    control::startup(w, {kW, kH, 3, std::string(WHORL_SOURCE_DIR) + "/data/Palettes"});
    Passes again = describe(draw());
    EXPECT_EQ(again[1], "make pattern 1920x1080");
    EXPECT_EQ(again[2], "make strip 256x1");
}

// The notice: its glyphs right-aligned 10 units from the top and right edges
// over a translucent dark box, shown whether or not the HUD is, and gone once
// it has no frames left.
TEST_F(Frames, ANoticeShowsInTheTopRightCornerWhileItHasFramesLeft) {
    step(nothing());
    const engine::Font& panel = renderer.fonts[render::kPanelFont];
    ASSERT_TRUE(panel.loaded);
    // The box and the glyphs must be the last two passes in both cases, so they are found from the
    // end of the frame, where the HUD's presence does not shift them.
    for (bool hud_hidden : {false, true}) {
        w.ctl.hud_hidden = hud_hidden;
        control::show_notice(w, "saved whorlcraft-0001.png");
        const std::vector<RecordedPass>& f = draw();
        ASSERT_GE(f.size(), 2u);
        const RecordedPass& glyphs = f.back();
        const RecordedPass& box = f[f.size() - 2];
        ASSERT_EQ(describe(box), "shapes screen 1") << "hidden HUD " << hud_hidden;
        ASSERT_EQ(glyphs.pass.kind, engine::PassKind::Quads);
        EXPECT_EQ(glyphs.image, panel.image);
        // The space makes no quad, so the 25 characters of the message give 24.
        ASSERT_EQ(glyphs.quads.size(), std::string("savedwhorlcraft-0001.png").size()) << "a quad a visible glyph";
        // The bounds start inside out, left at the right edge and right at 0, so the first glyph
        // sets all four and the others widen them.
        float left = kW, right = 0, top = kH, bottom = 0;
        for (const engine::Quad& q : glyphs.quads) {
            left = std::min(left, q.x0), right = std::max(right, q.x1);
            top = std::min(top, q.y0), bottom = std::max(bottom, q.y1);
            EXPECT_EQ(q.rgba, 0xFFFFFFFFu) << "white";
        }
        EXPECT_NEAR(right, kW - 10, 2) << "right-aligned 10 from the right edge";
        EXPECT_GT(left, kW / 2) << "in the corner the HUD's title leaves free";
        EXPECT_GE(top, 10);
        EXPECT_LT(bottom, 10 + panel.height + 1);
        const engine::Shape& b = box.shapes[0];
        EXPECT_EQ(b.kind, engine::ShapeKind::Rect);
        // The box has to reach past the text on all four sides, not merely touch it.
        EXPECT_LT(b.a, left);
        EXPECT_GT(b.c, right);
        EXPECT_LT(b.b, top);
        EXPECT_GT(b.d, bottom);
        // The top byte is the alpha; the mask in the next check removes it and leaves the colour.
        EXPECT_LT(b.rgba >> 24, 255u) << "translucent";
        EXPECT_LT(b.rgba & 0xFFFFFFu, 0x202020u) << "dark";
    }
    w.ctl.hud_hidden = false;
    // Ends the notice at once, without stepping the world through its remaining frames.
    w.notice.frames_left = 0;
    Passes spent = describe(draw());
    EXPECT_EQ(spent.back().rfind("quads screen", 0), 0u);
    // The HUD and the notice both end in a quads pass on the screen, so the font image tells which
    // one is last.
    EXPECT_EQ(backend.last().back().image, renderer.fonts[0].image);
    EXPECT_GT(backend.last().back().quads.size(), 300u) << "the HUD is last again";
    EXPECT_EQ(std::count(spent.begin(), spent.end(), "shapes screen 1"), 0);
}

// Asked for, the capture comes once the pattern and the redirectors are on the
// screen and before the HUD and the notice.
TEST_F(Frames, TheCaptureComesBetweenThePictureAndTheHud) {
    step(press('L', 800, 400));
    control::show_notice(w, "saved");
    // Repeats the stages of draw() by hand because that helper does not ask for a capture. The
    // pattern was made by the step above, hence true.
    control::FramePlan plan = control::frame_prepare(w, true);
    render::describe_frame(renderer, w, plan, frame, true);
    backend.draw(frame);
    Passes got = describe(backend.last());
    // In order: clear screen, clear pattern, shapes, show pattern, redirector, capture, HUD,
    // notice box, notice glyphs.
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(Passes(got.begin() + 3, got.begin() + 6),
              (Passes{"draw pattern onto screen", "quads screen 5", "capture screen"}));
    EXPECT_EQ(got[6].rfind("quads screen", 0), 0u) << "the HUD";
    EXPECT_EQ(got[7], "shapes screen 1") << "the notice's box";
    EXPECT_EQ(backend.captured().width, kW);
    EXPECT_EQ(backend.captured().height, kH);
    EXPECT_EQ(std::count(got.begin(), got.end(), "capture screen"), 1);
    // The world has not stepped, so the notice is still there and the capture is the one pass that
    // goes. The backend then holds no pixels from the earlier capture.
    EXPECT_EQ(describe(draw()).size(), 8u) << "not asked for, there is none";
    EXPECT_EQ(backend.captured().pixels, nullptr);
}

// The feedback pass is drawn at the alpha the frame before left set: the HUD's
// panel's in that frame's mode (0.7 in Blur, 1 in Palette), 1 when that frame
// drew no HUD but showed the pattern, and 1 before any frame.
TEST_F(Frames, TheFeedbackPassTakesTheAlphaThePreviousFrameLeft) {
    // A call draws a whole new frame, so it reads the alpha left before and leaves one for the
    // next call. The shade must be 1 or 2, as shade 0 has no feedback pass to find.
    auto feedback_alpha = [&] { return find(draw(), engine::PassKind::Feedback, SurfaceName::Pattern).pass.alpha; };
    w.ctl.shade = 1;
    EXPECT_EQ(feedback_alpha(), 1.0f) << "the first frame: the engine's alpha";
    struct Case {
        const char* what;
        double shade;
        bool hud_hidden;
        float alpha;  // of this frame's feedback, after the frame before
    };
    // The rows are one sequence, and moving one changes what the next expects. The second row is
    // in Palette but still gets the 0.7 that Blur left. The fifth hides the HUD and gets the
    // fourth's 0.7, and the sixth gets 1 because the fifth drew no HUD.
    const Case cases[] = {
        {"blur after blur", 1, false, 0.7f},
        {"palette after blur", 2, false, 0.7f},
        {"palette after palette", 2, false, 1.0f},
        {"blur after palette", 1, false, 1.0f},
        {"blur after blur, now hidden", 1, true, 0.7f},
        {"blur after a frame without the HUD", 1, true, 1.0f},
    };
    for (const Case& c : cases) {
        w.ctl.shade = c.shade;
        w.ctl.hud_hidden = c.hud_hidden;
        EXPECT_EQ(feedback_alpha(), c.alpha) << c.what;
    }
}

}  // namespace
