// The mode and style tables against everything that must know their rows: a
// row its key cannot reach, that the HUD names otherwise or that the frame
// draws otherwise fails here. Values naming no row draw nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "control/frame_state.h"
#include "control/modes.h"
#include "control/step_events.h"
#include "recording_backend.h"
#include "render/frame.h"
#include "render/hud.h"
#include "world_fixture.h"

using namespace testing_support;
using engine::PassKind;
using engine::SurfaceName;

namespace {

constexpr double kH = 1080;

class Tables : public ::testing::Test {
protected:
    RecordingBackend backend{1920, 1080};
    render::Renderer renderer;
    engine::Frame frame;
    control::World w = make_world(3);

    void SetUp() override {
        render::renderer_init(renderer, backend, engine::FontAtlas{});
        w.g.cc = {4, 4};  // green: no particle is pure red of itself
        control::step_simulation(w, hold(' ', 300, 300));
    }
    const std::vector<RecordedPass>& draw() {
        w.parts.xprevious[0] = w.parts.x[0] - 6;  // the first trail piece is neither flat nor still
        w.parts.yprevious[0] = w.parts.y[0] - 4;
        control::FramePlan plan = control::frame_prepare(w, backend.surface_exists(SurfaceName::Pattern));
        render::describe_frame(renderer, w, plan, frame);
        backend.draw(frame);
        return backend.last();
    }
    // The frame's passes on a target of a kind, in order.
    static std::vector<const RecordedPass*> passes(const std::vector<RecordedPass>& f, PassKind kind,
                                                   SurfaceName target) {
        std::vector<const RecordedPass*> out;
        for (const RecordedPass& r : f)
            if (r.pass.kind == kind && r.pass.target == target) out.push_back(&r);
        return out;
    }
    // Presses `key` until `reached` holds, at most once per row of its table.
    template <typename Reached>
    bool press_until(int key, size_t rows, Reached reached) {
        for (size_t i = 0; i <= rows && !reached(); ++i) control::step_simulation(w, press(key));
        return reached();
    }
    std::string hud_text(double x, double y) const {
        for (const render::HudItem& it : render::hud_layout(w))
            if (it.x == x && it.y == y) return it.text;
        return "<none>";
    }
};

TEST_F(Tables, EveryModeIsReachedByQNamedByTheHudAndDrawnAsItsRowSays) {
    draw();  // the surfaces are made
    for (const control::ModeDef& row : control::kModes) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(press_until('Q', std::size(control::kModes), [&] { return control::mode_at(w.ctl.shade) == &row; }));
        EXPECT_EQ(hud_text(950, kH - 20), row.name);
        EXPECT_EQ(hud_text(1030, kH - 30) == "Palette", row.palette()) << "the palette column";
        for (const render::HudItem& it : render::hud_layout(w))
            EXPECT_EQ(it.alpha, it.font == render::kPanelFont ? row.panel_alpha : row.title_alpha) << it.text;

        const std::vector<RecordedPass>& f = draw();
        auto cleared = passes(f, PassKind::Clear, SurfaceName::Pattern);
        auto fed = passes(f, PassKind::Feedback, SurfaceName::Pattern);
        if (row.feedback == engine::Filter::None) {
            EXPECT_EQ(cleared.size(), 1u);
            EXPECT_TRUE(fed.empty());
        } else {
            EXPECT_TRUE(cleared.empty());
            ASSERT_EQ(fed.size(), 1u);
            EXPECT_EQ(fed[0]->pass.filter, row.feedback);
        }
        auto shown = passes(f, PassKind::DrawSurface, SurfaceName::Screen);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]->pass.filter, row.shown_through);
        auto trail = passes(f, PassKind::Shapes, SurfaceName::Pattern);
        ASSERT_EQ(trail.size(), 1u);
        ASSERT_FALSE(trail[0]->shapes.empty());
        for (const engine::Shape& s : trail[0]->shapes)
            EXPECT_EQ((s.rgba & 0xFFFFFFu) == 0x0000FFu, row.red_particles) << "pure red";
    }
}

TEST_F(Tables, EveryStyleIsReachedBySAndTheRandomiserNamedByTheHudAndDrawnAsItsRowSays) {
    for (const particles::StyleDef& row : particles::kStyles) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(press_until('S', particles::kStyleCount, [&] { return particles::style_at(w.g.style) == &row; }));
        EXPECT_EQ(hud_text(790, kH - 20), row.name);
        std::vector<engine::ShapeKind> want;
        if (row.line) want.push_back(engine::ShapeKind::Line);
        if (row.ellipse) want.push_back(engine::ShapeKind::Ellipse);
        auto trail = passes(draw(), PassKind::Shapes, SurfaceName::Pattern);
        ASSERT_EQ(trail.size(), 1u);
        ASSERT_EQ(trail[0]->shapes.size(), want.size() * w.parts.count());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(trail[0]->shapes[i].kind, want[i]);
    }
    std::set<const particles::StyleDef*> drawn;
    for (int i = 0; i < 200; ++i) {
        control::randomise_settings(w);
        drawn.insert(particles::style_at(w.g.style));
    }
    EXPECT_EQ(drawn.count(nullptr), 0u) << "key A draws only rows";
    EXPECT_EQ(drawn.size(), particles::kStyleCount) << "and every one of them";
}

// A mode or style naming no row passes for none: the HUD shows "?" (opaque,
// without the palette column), a mode draws no pattern, a style no trail
// piece, and its key starts over at the first row. Within the tolerance a
// value names the row it is next to.
TEST_F(Tables, ValuesNamingNoRowDrawNothingAndTheKeysStartOver) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto past_both = static_cast<double>(std::max(std::size(control::kModes), particles::kStyleCount));
    draw();  // the surfaces are made
    for (double v : {-1.0, -0.4, 0.5, 1.5, past_both, 1e300, -1e300, nan}) {
        SCOPED_TRACE(v);
        w.ctl.shade = v;
        w.g.style = v;
        EXPECT_EQ(control::mode_at(v), nullptr);
        EXPECT_EQ(particles::style_at(v), nullptr);
        EXPECT_EQ(hud_text(950, kH - 20), "?");
        EXPECT_EQ(hud_text(790, kH - 20), "?");
        EXPECT_EQ(hud_text(1030, kH - 30), "<none>");
        for (const render::HudItem& it : render::hud_layout(w)) EXPECT_EQ(it.alpha, 1) << it.text;
        const std::vector<RecordedPass>& f = draw();
        for (const RecordedPass& r : f) EXPECT_NE(r.pass.target, SurfaceName::Pattern) << describe(r);
        EXPECT_TRUE(passes(f, PassKind::DrawSurface, SurfaceName::Screen).empty());

        w.ctl.shade = 1;  // Blur: the pattern is drawn, without this frame's trail pieces
        auto trail = passes(draw(), PassKind::Shapes, SurfaceName::Pattern);
        ASSERT_EQ(trail.size(), 1u);
        EXPECT_TRUE(trail[0]->shapes.empty());

        w.ctl.shade = v;
        control::step_simulation(w, keys({}, {'Q', 'S'}));
        EXPECT_EQ(w.ctl.shade, 0);
        EXPECT_EQ(w.g.style, 0);
    }
    EXPECT_EQ(control::mode_at(2.000001), &control::kModes[2]);
    EXPECT_EQ(particles::style_at(0.999999), &particles::kStyles[1]);
}

}  // namespace
