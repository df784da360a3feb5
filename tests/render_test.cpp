// The post-processing programs measured on the real driver, and the frame
// composition: modes, redirectors and the recovery of lost surfaces.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "control/step_events.h"
#include "engine/colour.h"
#include "engine/gpu.h"
#include "engine/platform.h"
#include "render/frame.h"
#include "palettes/palette_files.h"
#include "render/passes.h"
#include "world_fixture.h"

using namespace testing_support;

namespace {

constexpr int kW = 1920, kH = 1080;
using Rgba = std::array<int, 4>;

class Render : public ::testing::Test {
protected:
    static inline engine::Platform* platform_ = nullptr;
    static inline engine::Gpu* gpu_ = nullptr;
    static inline engine::Canvas canvas_;
    static inline render::Renderer renderer_;
    static inline std::string error_;

    static void SetUpTestSuite() {
        platform_ = engine::platform_open({.headless = true, .width = kW, .height = kH}, error_);
        if (platform_) gpu_ = engine::gpu_create(canvas_, kW, kH, error_);
        if (gpu_ && !render::renderer_init(renderer_, *gpu_, canvas_, error_)) gpu_ = nullptr;
    }
    static void TearDownTestSuite() {
        if (gpu_) {
            render::renderer_destroy(renderer_);
            engine::gpu_destroy(gpu_);
        }
        engine::platform_close(platform_);
    }

    control::World w;
    void SetUp() override {
        ASSERT_NE(gpu_, nullptr) << "headless OpenGL is needed: " << error_;
        w = make_world(3, kW, kH);
        render::renderer_start_run(renderer_, w);
    }

    static std::vector<uint8_t> pattern() {
        std::vector<uint8_t> px;
        engine::surface_read_pixels(*gpu_, renderer_.surf, px);
        return px;
    }
    static std::vector<uint8_t> screen() {
        std::vector<uint8_t> px;
        engine::gpu_read_screen(*gpu_, px);
        return px;
    }
    static Rgba at(const std::vector<uint8_t>& px, int x, int y) {
        size_t i = (static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * 4;
        return {px[i], px[i + 1], px[i + 2], px[i + 3]};
    }
    // Fills the pattern surface with one colour and puts other pixels on it.
    static void set_pattern(Rgba fill, const std::vector<std::pair<std::pair<int, int>, Rgba>>& dots = {}) {
        std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
        for (size_t i = 0; i < px.size(); i += 4)
            for (size_t c = 0; c < 4; ++c) px[i + c] = static_cast<uint8_t>(fill[c]);
        for (auto& [xy, rgba] : dots) {
            size_t i = (static_cast<size_t>(xy.second) * kW + static_cast<size_t>(xy.first)) * 4;
            for (size_t c = 0; c < 4; ++c) px[i + c] = static_cast<uint8_t>(rgba[c]);
        }
        engine::surface_write_pixels(*gpu_, renderer_.surf, 0, 0, kW, kH, px.data());
    }
    static void run_feedback(double shade) {
        engine::gpu_begin_frame(*gpu_);
        engine::draw_set_alpha(canvas_, 1);
        engine::surface_set_target(*gpu_, renderer_.surf);
        render::feedback_pass(renderer_.passes, *gpu_, canvas_, renderer_.surf, shade);
        engine::surface_reset_target(*gpu_);
        engine::gpu_end_frame(*gpu_);
    }
    void frame() {
        render::draw_frame(renderer_, w);
        engine::gpu_end_frame(*gpu_);
    }
};

TEST_F(Render, BlurKeepsAnIsolatedPixelsHundredthAndNinetyTwoPercentOfAnArea) {
    set_pattern({0, 0, 0, 255}, {{{500, 500}, {255, 255, 255, 255}}});
    run_feedback(1);
    std::vector<uint8_t> px = pattern();
    Rgba centre = at(px, 500, 500);
    EXPECT_NEAR(centre[0], 255 / 100.0, 1) << "the pixel's own colour divided by 100";
    EXPECT_EQ(centre[3], 255);
    EXPECT_GT(at(px, 503, 500)[0], 0) << "the taps three pixels to the side reach it";
    EXPECT_EQ(at(px, 510, 500)[0], 0) << "nothing reaches beyond the ellipse";

    set_pattern({100, 100, 100, 255});
    run_feedback(1);
    EXPECT_NEAR(at(pattern(), 900, 500)[0], 92, 1);
}

TEST_F(Render, PaletteFeedbackLeavesBlackBlackAndFadesAnArea) {
    set_pattern({0, 0, 0, 255});
    run_feedback(2);
    EXPECT_EQ(at(pattern(), 700, 300), (Rgba{0, 0, 0, 255}));
    set_pattern({128, 0, 0, 255});
    run_feedback(2);
    double v = 128 / 255.0;
    EXPECT_NEAR(at(pattern(), 700, 300)[0], (16.04 * v - 0.064) / 16 * 255, 1);
}

TEST_F(Render, PaletteLookupTurnsWithCrotAndKeepsSumsOfOneUnwrapped) {
    // Entry c is (c, 255 - c, 7), so a column can be read off the green channel too.
    for (int c = 0; c < 256; ++c) {
        w.ctl.fr[c] = c;
        w.ctl.fg[c] = 255 - c;
        w.ctl.fb[c] = 7;
    }
    render::paint_palette_strip(*gpu_, renderer_.patsurf, w.ctl);
    w.ctl.shade = 2;
    struct Case {
        int red;
        double crot;
        int want_entry;
    };
    const Case cases[] = {
        {255, 0, 255},   // red 1: t = 1, the right edge, no wrap
        {255, 0.5, 0},   // 1 + 0.5/255 wraps to just above 0
        {0, 0, 0},       // the background shows the strip at crot / 255
        {0, 127.5, 128},
        {128, 0, 128},
    };
    for (const Case& c : cases) {
        set_pattern({c.red, 0, 0, 255});
        w.g.colrot = 1;
        w.g.crot = c.crot;
        engine::gpu_begin_frame(*gpu_);
        render::begin_palette_screen_pass(renderer_.passes, *gpu_, canvas_, renderer_.patsurf, w);
        engine::draw_set_alpha(canvas_, 1);
        engine::draw_surface(*gpu_, canvas_, renderer_.surf, 0, 0);
        engine::shader_reset(*gpu_, canvas_);
        engine::gpu_end_frame(*gpu_);
        Rgba px = at(screen(), 10, 10);
        EXPECT_EQ(px[0], c.want_entry) << "red " << c.red << " crot " << c.crot;
        EXPECT_EQ(px[1], 255 - c.want_entry);
        EXPECT_EQ(px[2], 7);
        EXPECT_EQ(w.ctl.texcol, engine::make_colour_rgb(255 - static_cast<int>(c.crot), static_cast<int>(c.crot), 248))
            << "the HUD takes the inverse of the entry at crot";
    }
}

TEST_F(Render, NoneModeShowsOnlyTheNewestTrailPieces) {
    w.g.ang = 0;
    w.ctl.segs = 1;
    control::step_simulation(w, hold(' ', 300, 300));
    frame();
    control::step_simulation(w, nothing());
    frame();
    std::vector<uint8_t> px = screen();
    EXPECT_EQ(at(px, 301, 298), (Rgba{0, 0, 0, 255})) << "the first piece is gone";
    // The particle heads up (90): this step's piece runs from y 296 to 292, drawn a pixel right and down.
    Rgba lit = at(px, 301, 295);
    EXPECT_GT(lit[0] + lit[1] + lit[2], 200);
}

TEST_F(Render, BlurAccumulatesAndNoneErasesItInTheNextFrame) {
    w.ctl.segs = 1;
    w.g.ang = 0;
    control::step_simulation(w, press('Q'));
    control::step_simulation(w, hold(' ', 300, 300));
    frame();
    for (int i = 0; i < 3; ++i) {
        control::step_simulation(w, nothing());
        frame();
    }
    EXPECT_GT(at(screen(), 301, 299)[0] + at(screen(), 301, 299)[1] + at(screen(), 301, 299)[2], 0)
        << "the first piece is still there, blurred";
    control::step_simulation(w, keys({}, {'Q'}));
    control::step_simulation(w, keys({}, {'Q'}));
    frame();
    EXPECT_EQ(at(screen(), 301, 299), (Rgba{0, 0, 0, 255}));
}

TEST_F(Render, RedirectorsAreDrawnOnlyWhenShown) {
    control::step_simulation(w, press('L', 800, 400));
    frame();
    Rgba shown = at(screen(), 800, 400);
    EXPECT_GT(shown[0], 30) << "five faint copies over each other";
    control::step_simulation(w, press('F'));
    frame();
    EXPECT_EQ(at(screen(), 800, 400), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(w.wells.count(), 1u);
}

TEST_F(Render, ALostSurfaceGivesOneBareFrameThenANewPictureAndStrip) {
    control::step_simulation(w, press('Q'));
    control::step_simulation(w, press('L', 800, 400));
    frame();
    renderer_.lose_pattern = true;
    control::step_simulation(w, nothing());
    frame();
    EXPECT_EQ(w.ctl.didit, 0);
    EXPECT_GT(at(screen(), 800, 400)[0], 30) << "the redirectors are still drawn";
    control::step_simulation(w, nothing());
    frame();
    EXPECT_EQ(w.ctl.didit, 1);
    ASSERT_TRUE(engine::surface_exists(*gpu_, renderer_.surf));
    EXPECT_EQ(engine::surface_width(*gpu_, renderer_.patsurf), 256);
    EXPECT_EQ(engine::surface_height(*gpu_, renderer_.patsurf), 2);
    std::vector<uint8_t> strip;
    engine::surface_read_pixels(*gpu_, renderer_.patsurf, strip);
    std::vector<uint8_t> want(256 * 4);
    palettes::strip_pixels(w.ctl.fr, w.ctl.fg, w.ctl.fb, want.data());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), strip.begin() + 256 * 4)) << "the sampled row shows the palette";
}

}  // namespace
