// Frames of the real program drawn by each real back end and read back: what
// only pixels show (a trail piece erased in None, kept in Blur, a redirector's
// faint sprite, the strip after a loss), and the two back ends against each
// other over a seeded run through every mode.
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend_fixture.h"
#include "control/frame_state.h"
#include "control/palette_control.h"
#include "control/step_events.h"
#include "engine/colour.h"
#include "palettes/palette_files.h"
#include "render/frame.h"
#include "world_fixture.h"

using namespace testing_support;
using engine::SurfaceName;

namespace {

constexpr int kW = 1920, kH = 1080;
using Rgba = std::array<int, 4>;

struct Program {
    std::unique_ptr<engine::Backend> backend;
    render::Renderer renderer;
    engine::Frame frame;
    control::World w;

    bool open(const std::string& name, std::string& why) {
        backend = make_backend(name, kW, kH, why);
        if (!backend) return false;
        render::renderer_init(renderer, *backend, engine::FontAtlas{});  // no HUD text: only the picture
        w = make_world(3, kW, kH);
        return true;
    }
    void step(const engine::StepInput& in) {
        control::step_simulation(w, in);
        control::FramePlan plan = control::frame_prepare(w, backend->surface_exists(SurfaceName::Pattern));
        render::describe_frame(renderer, w, plan, frame);
        backend->draw(frame);
    }
    std::vector<uint8_t> pixels(SurfaceName s = SurfaceName::Screen) {
        std::vector<uint8_t> px;
        int width = 0, height = 0;
        backend->read_pixels(s, px, width, height);
        return px;
    }
};

Rgba at(const std::vector<uint8_t>& px, int x, int y, int width = kW) {
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}
int brightness(const Rgba& c) { return c[0] + c[1] + c[2]; }

class Drawn : public ::testing::TestWithParam<const char*> {
protected:
    Program p;
    void SetUp() override {
        std::string why;
        if (!p.open(GetParam(), why)) GTEST_SKIP() << why;
    }
};

TEST_P(Drawn, NoneShowsOnlyTheNewestTrailPiece) {
    p.w.g.ang = 0;
    p.w.ctl.segs = 1;
    p.step(hold(' ', 300, 300));
    p.step(nothing());
    std::vector<uint8_t> px = p.pixels();
    EXPECT_EQ(at(px, 301, 298), (Rgba{0, 0, 0, 255})) << "the first piece is gone";
    // The particle heads up (90): this step's piece runs from y 296 to 292, drawn a pixel right and down.
    EXPECT_GT(brightness(at(px, 301, 295)), 200);
}

TEST_P(Drawn, BlurAccumulatesAndNoneErasesItInTheNextFrame) {
    p.w.ctl.segs = 1;
    p.w.g.ang = 0;
    p.step(press('Q'));
    p.step(hold(' ', 300, 300));
    for (int i = 0; i < 3; ++i) p.step(nothing());
    EXPECT_GT(brightness(at(p.pixels(), 301, 299)), 0) << "the first piece is still there, blurred";
    control::step_simulation(p.w, press('Q'));
    p.step(press('Q'));
    EXPECT_EQ(at(p.pixels(), 301, 299), (Rgba{0, 0, 0, 255}));
}

TEST_P(Drawn, RedirectorsShowOnlyWhenShown) {
    p.step(press('L', 800, 400));
    EXPECT_GT(at(p.pixels(), 800, 400)[0], 30) << "five faint copies over each other";
    p.step(press('F'));
    EXPECT_EQ(at(p.pixels(), 800, 400), (Rgba{0, 0, 0, 255}));
}

TEST_P(Drawn, ALostSurfaceGivesOneBareFrameThenANewPictureAndStrip) {
    p.step(press('Q'));
    p.step(press('L', 800, 400));
    p.backend->lose_surface(SurfaceName::Pattern);
    p.step(nothing());
    EXPECT_EQ(p.w.ctl.didit, 0);
    EXPECT_GT(at(p.pixels(), 800, 400)[0], 30) << "the redirectors are still drawn";
    p.step(nothing());
    EXPECT_EQ(p.w.ctl.didit, 1);
    ASSERT_TRUE(p.backend->surface_exists(SurfaceName::Pattern));
    std::vector<uint8_t> strip;
    int width = 0, height = 0;
    p.backend->read_pixels(SurfaceName::Strip, strip, width, height);
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 2);
    std::vector<uint8_t> want(256 * 4);
    palettes::strip_pixels(p.w.ctl.fr, p.w.ctl.fg, p.w.ctl.fb, want.data());
    ASSERT_EQ(strip.size(), 256u * 2 * 4);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), strip.begin() + 256 * 4)) << "the sampled row shows the palette";
}

// Two palettes of one colour each: whatever the lookup samples, the screen
// shows the current palette's colour, so a strip left unpainted shows at once.
TEST_P(Drawn, PaletteKeysRecolourTheScreenInPaletteMode) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                                          ("render_test_two_palettes." + std::to_string(::getpid()));  // one a process: ctest runs the back ends at once
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "list.txt") << "red.txt\nblue.txt\n";
    const struct {
        const char* name;
        Rgba colour;
    } palettes[] = {{"red.txt", {200, 20, 0, 255}}, {"blue.txt", {0, 40, 220, 255}}};
    for (const auto& pal : palettes) {
        std::ofstream out(dir / pal.name);
        for (int entry = 0; entry < 256; ++entry)
            for (int channel = 0; channel < 3; ++channel) out << pal.colour[static_cast<size_t>(channel)] << "\n";
    }
    control::palette_startup(p.w, dir.string());
    p.step(nothing());  // None leaves the pattern opaque black, which the lookup reads as red 0
    p.step(press('Q'));
    p.step(press('Q'));
    ASSERT_EQ(p.w.ctl.shade, 2);

    auto shown = [&](const char* after) {
        SCOPED_TRACE(after);
        const std::string current = p.w.ctl.palind.at(static_cast<size_t>(p.w.ctl.reada));
        const Rgba want = current == "red.txt" ? palettes[0].colour : palettes[1].colour;
        const std::vector<uint8_t> px = p.pixels();
        for (auto [x, y] : {std::pair{960, 540}, std::pair{100, 900}}) {
            const Rgba got = at(px, x, y);
            for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 1) << current << " at " << x << "," << y;
        }
        return current;
    };
    const std::string first = shown("Q into Palette mode");
    p.step(press('M'));
    EXPECT_NE(shown("M"), first);
    p.step(press('N'));
    EXPECT_EQ(shown("N"), first);
    p.step(press('N'));
    EXPECT_NE(shown("N again"), first);
}

INSTANTIATE_TEST_SUITE_P(Backends, Drawn, ::testing::ValuesIn(kBackendNames),
                         [](const auto& test_info) { return std::string(test_info.param); });

// The largest difference of one channel between two pictures, and where.
struct Difference {
    int most = 0;
    size_t beyond = 0;  // how many pixels differ by more than allowed
    int x = 0, y = 0;
};
Difference compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int allowed) {
    Difference d;
    if (a.size() != b.size()) {
        d.beyond = std::max(a.size(), b.size()) / 4;
        return d;
    }
    for (size_t i = 0; i < a.size(); i += 4) {
        int m = 0;
        for (size_t c = 0; c < 4; ++c) m = std::max(m, std::abs(int{a[i + c]} - int{b[i + c]}));
        if (m > allowed) ++d.beyond;
        if (m > d.most) {
            d.most = m;
            d.x = static_cast<int>((i / 4) % kW);
            d.y = static_cast<int>((i / 4) / kW);
        }
    }
    return d;
}

// A pattern that is not opaque (as after a loss): black, transparent, with
// scattered opaque dots and faint pixels. In Blur the feedback pass is drawn
// at the alpha the HUD left the frame before (its panel's 0.7, laid out even
// without fonts), which shows around the dots: the frame gives exactly what a
// feedback pass at 0.7 gives on that back end, not what one at 1 gives, and
// the two back ends agree within a level.
TEST(FeedbackAlpha, ThePassTakesTheHudsAlphaWhereThePatternIsNotOpaque) {
    std::vector<uint8_t> pattern(static_cast<size_t>(kW) * kH * 4, 0);
    for (size_t i = 0; i < pattern.size() / 4; i += 53) {
        bool dot = (i / 53) % 3 != 0;
        pattern[4 * i] = static_cast<uint8_t>(i % 251);
        pattern[4 * i + 1] = 200;
        pattern[4 * i + 2] = static_cast<uint8_t>(i % 97);
        pattern[4 * i + 3] = dot ? 255 : 2;
    }
    std::vector<uint8_t> framed[2];
    for (int b = 0; b < 2; ++b) {
        Program p;
        std::string why;
        if (!p.open(kBackendNames[b], why)) GTEST_SKIP() << why;
        p.step(press('Q'));  // Blur; the surfaces are made
        ASSERT_EQ(p.w.parts.count(), 0u);
        p.backend->write_pixels(SurfaceName::Pattern, pattern.data(), kW, kH);
        p.step(nothing());
        framed[b] = p.pixels(SurfaceName::Pattern);
        auto feedback_at = [&](float alpha) {
            p.backend->write_pixels(SurfaceName::Pattern, pattern.data(), kW, kH);
            engine::Frame f;
            engine::Pass pass;
            pass.kind = engine::PassKind::Feedback;
            pass.target = SurfaceName::Pattern;
            pass.filter = engine::Filter::Blur;
            pass.alpha = alpha;
            f.passes.push_back(pass);
            p.backend->draw(f);
            return p.pixels(SurfaceName::Pattern);
        };
        EXPECT_TRUE(framed[b] == feedback_at(0.7f)) << kBackendNames[b];
        std::vector<uint8_t> at_one = feedback_at(1);
        size_t apart = 0;
        for (size_t i = 0; i < at_one.size(); ++i) apart += at_one[i] != framed[b][i];
        EXPECT_GT(apart, 100000u) << kBackendNames[b] << ": the alpha shows";
    }
    Difference d = compare(framed[0], framed[1], 1);
    EXPECT_EQ(d.beyond, 0u) << "the back ends differ by " << d.most << " at " << d.x << "," << d.y;
}

// The same seeded run on both back ends: generators, the mouse, redirectors,
// every style and the palette keys, through None, Blur and Palette with hue
// cycling. None frames match exactly. After feedback passes the pattern may
// differ by the filters' rounding, which the fading keeps from growing; in
// Palette mode a level of red apart can pick the neighbouring palette entry,
// so there only a few pixels of the screen may differ, by a little.
TEST(BackendsAgree, ASeededRunLooksTheSameThroughEveryMode) {
    Program gl, soft;
    std::string why;
    if (!gl.open("gl", why)) GTEST_SKIP() << why;
    ASSERT_TRUE(soft.open("software", why)) << why;
    struct Phase {
        const char* name;
        std::vector<engine::StepInput> inputs;
        int most;  // the largest difference allowed in a channel of the pattern and the screen
        size_t screen_pixels = 0;  // how many pixels of the screen may differ more than that
    };
    auto repeat = [](engine::StepInput in, int n) { return std::vector<engine::StepInput>(static_cast<size_t>(n), in); };
    std::vector<Phase> phases;
    phases.push_back({"none, lines", {press('G'), press('L', 700, 500), press('L', 1300, 600)}, 0});
    phases.back().inputs.push_back(press('4'));
    for (const auto& in : repeat(hold(' ', 900, 400), 30)) phases.back().inputs.push_back(in);
    phases.push_back({"none, circline with dots", {press('S'), press('S'), press('J')}, 0});
    for (const auto& in : repeat(nothing(), 20)) phases.back().inputs.push_back(in);
    phases.push_back({"blur", {press('Q')}, 2});
    for (const auto& in : repeat(nothing(), 40)) phases.back().inputs.push_back(in);
    phases.push_back({"palette, hue cycling, next palette", {press('Q'), press('M')}, 2, kW * kH / 1000});
    for (const auto& in : repeat(nothing(), 40)) phases.back().inputs.push_back(in);
    phases.push_back({"palette, hue cycling off", {press('H')}, 2, kW * kH / 1000});
    for (const auto& in : repeat(nothing(), 10)) phases.back().inputs.push_back(in);
    gl.w.ctl.segs = soft.w.ctl.segs = 12;
    for (const Phase& ph : phases) {
        for (const engine::StepInput& in : ph.inputs) {
            gl.step(in);
            soft.step(in);
        }
        Difference pattern = compare(gl.pixels(SurfaceName::Pattern), soft.pixels(SurfaceName::Pattern), ph.most);
        EXPECT_EQ(pattern.beyond, 0u) << ph.name << ": the pattern differs by " << pattern.most << " at " << pattern.x
                                      << "," << pattern.y;
        Difference screen = compare(gl.pixels(), soft.pixels(), ph.most);
        EXPECT_LE(screen.beyond, ph.screen_pixels)
            << ph.name << ": " << screen.beyond << " pixels of the screen differ by more than " << ph.most
            << ", most by " << screen.most << " at " << screen.x << "," << screen.y;
    }
    EXPECT_GT(gl.w.parts.count(), 1000u);
}

}  // namespace
