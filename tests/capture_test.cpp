// The capture of the screen before the HUD, on each real back end: with the
// HUD hidden it is the screen as read back; shown, the two differ only where
// the HUD's glyphs and the notice are drawn. In Palette mode with a
// redirector, at scale 1 and as a poster at scale 2.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend_fixture.h"
#include "control/frame_state.h"
#include "control/step_events.h"
#include "fonts/font_atlas.h"
#include "render/frame.h"
#include "world_fixture.h"

using namespace testing_support;
using engine::SurfaceName;

namespace {

// The world keeps this size at every scale; only the back end's surfaces are multiplied, so scale
// 2 draws the same scene on 2560 by 1440 pixels.
constexpr int kW = 1280, kH = 720;

// Corners of one thing drawn after the capture, already multiplied by the scale so they compare
// directly with positions in the read-back buffers.
struct Box {
    double x0, y0, x1, y1;  // pixels
};

class Capture : public ::testing::TestWithParam<const char*> {};

TEST_P(Capture, IsTheScreenWithoutTheHudAndTheNotice) {
    for (int scale : {1, 2}) {
        std::string why, error;
        std::unique_ptr<engine::Backend> backend = make_backend(GetParam(), kW * scale, kH * scale, why);
        // A skip returns from the whole test body, so a back end that can't be made at scale 1
        // isn't tried at scale 2 either.
        if (!backend) GTEST_SKIP() << why;
        engine::FontAtlas fonts;
        if (!fonts::fonts_rasterize(render::hud_font_requests(), fonts, error, scale)) GTEST_SKIP() << error;
        render::Renderer renderer;
        render::renderer_init(renderer, *backend, fonts, scale);
        control::World w = make_world(4, kW, kH);
        w.ctl.segs = 10;
        engine::Frame f;
        // Runs one whole frame in the order the program needs: simulate, plan, describe, draw. The
        // frame f lives outside the lambda so its passes can be inspected after the draw.
        auto step = [&](const engine::StepInput& in) {
            control::step_simulation(w, in);
            control::FramePlan plan = control::frame_prepare(w, backend->surface_exists(SurfaceName::Pattern));
            render::describe_frame(renderer, w, plan, f, true);
            backend->draw(f);
        };
        step(press('L', 700, 400));
        step(press('Q'));
        step(press('Q'));  // Palette: the capture is the screen through the lookup
        for (int i = 0; i < 10; ++i) step(hold(' ', 600, 300));
        // Hidden comes first because a notice raised in the shown round could still be up in a
        // hidden round that followed it.
        for (bool hud_hidden : {true, false}) {
            w.ctl.hud_hidden = hud_hidden;
            if (!hud_hidden) control::show_notice(w, "saved whorlcraft-0001.png");
            // One more frame under the new setting, so that f, the capture and the screen read
            // back below all belong to the same draw.
            step(hold(' ', 620, 320));
            engine::CapturedFrame c = backend->captured();
            std::vector<uint8_t> screen;
            int width = 0, height = 0;
            backend->read_pixels(SurfaceName::Screen, screen, width, height);
            // These must stop the test rather than just fail it, since the loop below indexes both
            // buffers with one offset.
            ASSERT_NE(c.pixels, nullptr);
            ASSERT_EQ(c.width, kW * scale);
            ASSERT_EQ(c.height, kH * scale);
            ASSERT_EQ(width, c.width);
            ASSERT_EQ(height, c.height);
            // Where the HUD and the notice are drawn: their quads and the notice's box, in pixels.
            std::vector<Box> drawn;
            // Passes are walked in drawing order. Quads and shapes before the Capture pass are in
            // both pictures and can't explain a difference, so only later ones are collected.
            bool past_capture = false;
            for (const engine::Pass& p : f.passes) {
                past_capture = past_capture || p.kind == engine::PassKind::Capture;
                if (!past_capture) continue;
                const double k = scale;
                if (p.kind == engine::PassKind::Quads)
                    for (const engine::Quad& q : f.quads[p.index].quads)
                        drawn.push_back({q.x0 * k, q.y0 * k, q.x1 * k, q.y1 * k});
                // The four numbers are read as two opposite corners, which is how a rectangle
                // holds them. A disc holds a centre and radii instead, so one drawn after the
                // capture would need its own case here.
                if (p.kind == engine::PassKind::Shapes)
                    for (const engine::Shape& s : f.shapes[p.index].shapes)
                        drawn.push_back({s.a * k, s.b * k, s.c * k, s.d * k});
            }
            // Keeps the comparison from passing emptily: hidden must leave nothing after the
            // capture, shown must leave something.
            EXPECT_EQ(drawn.empty(), hud_hidden);
            size_t differ = 0, outside = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // Four bytes a pixel, rows packed without padding: at width 2560, x = 3, y = 1
                    // gives (2560 + 3) * 4 = 10252.
                    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
                    bool same = c.pixels[i] == screen[i] && c.pixels[i + 1] == screen[i + 1] &&
                                c.pixels[i + 2] == screen[i + 2] && c.pixels[i + 3] == screen[i + 3];
                    if (same) continue;
                    ++differ;
                    bool inside = false;
                    // A pixel counts as covered when its centre lies strictly inside a box: pixel
                    // 10 has its centre at 10.5, so a box from 10 to 11 covers it and one from
                    // 10.5 does not.
                    for (const Box& b : drawn)
                        inside = inside || (x + 0.5 > b.x0 && x + 0.5 < b.x1 && y + 0.5 > b.y0 && y + 0.5 < b.y1);
                    outside += !inside;
                }
            EXPECT_EQ(outside, 0u) << GetParam() << " scale " << scale << ": differs outside the HUD";
            // The least count grows with the area, 5000 pixels at scale 1 and 20000 at scale 2, so
            // a HUD left at its small size in the poster would be caught.
            if (hud_hidden)
                EXPECT_EQ(differ, 0u) << GetParam() << " scale " << scale;
            else
                EXPECT_GT(differ, 5000u * static_cast<size_t>(scale * scale)) << GetParam() << " scale " << scale;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Capture, ::testing::ValuesIn(kBackendNames),
                         [](const auto& param_info) { return std::string(param_info.param); });

}  // namespace
