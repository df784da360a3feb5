// Drawing at K times the room (--scale): the same run drawn at scale 2 is the
// picture at scale 1 enlarged, its text rasterized at twice the size rather
// than blown up, and the real program gives a poster twice the size with the
// same dump.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend_fixture.h"
#include "control/frame_state.h"
#include "control/step_events.h"
#include "fonts/font_atlas.h"
#include "image/png_read.h"
#include "program_fixture.h"
#include "recording_backend.h"
#include "render/frame.h"
#include "world_fixture.h"

using namespace testing_support;
using engine::SurfaceName;

namespace {

constexpr int kW = 480, kH = 270;

// One run's world drawn by a real back end at a scale, without HUD text.
struct Drawn {
    std::unique_ptr<engine::Backend> backend;
    render::Renderer renderer;
    engine::Frame frame;
    control::World w = make_world(5, kW, kH);
    int scale = 1;

    bool open(const std::string& name, int k, std::string& why) {
        scale = k;
        backend = make_backend(name, kW * k, kH * k, why);
        if (!backend) return false;
        render::renderer_init(renderer, *backend, engine::FontAtlas{}, k);
        return true;
    }
    void step(const engine::StepInput& in) {
        control::step_simulation(w, in);
        control::FramePlan plan = control::frame_prepare(w, backend->surface_exists(SurfaceName::Pattern));
        render::describe_frame(renderer, w, plan, frame);
        backend->draw(frame);
    }
    std::vector<uint8_t> pixels(SurfaceName s, int& width, int& height) {
        std::vector<uint8_t> px;
        backend->read_pixels(s, px, width, height);
        return px;
    }
};

// How far a picture at scale 2 is from the picture at 1, over their light
// (the sum of every colour channel, the one at scale 2 a quarter a pixel).
struct Shrunk {
    double light = 0;     // the light of the one at 2 over that of the one at 1
    double misplaced = 0;  // the share of the light that is not in its tile of 8x8 pixels at 1
};
Shrunk shrink_and_compare(const std::vector<uint8_t>& big, const std::vector<uint8_t>& small) {
    constexpr int kTile = 8;
    const int tiles_x = (kW + kTile - 1) / kTile, tiles_y = (kH + kTile - 1) / kTile;
    std::vector<double> tile_big(static_cast<size_t>(tiles_x * tiles_y)), tile_small(tile_big.size());
    for (int y = 0; y < 2 * kH; ++y)
        for (int x = 0; x < 2 * kW; ++x)
            for (size_t c = 0; c < 3; ++c)
                tile_big[static_cast<size_t>(y / 2 / kTile * tiles_x + x / 2 / kTile)] +=
                    big[(static_cast<size_t>(y) * 2 * kW + static_cast<size_t>(x)) * 4 + c] / 4.0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (size_t c = 0; c < 3; ++c)
                tile_small[static_cast<size_t>(y / kTile * tiles_x + x / kTile)] +=
                    small[(static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * 4 + c];
    double light_big = 0, light_small = 0, apart = 0;
    for (size_t i = 0; i < tile_big.size(); ++i) {
        light_big += tile_big[i];
        light_small += tile_small[i];
        apart += std::fabs(tile_big[i] - tile_small[i]);
    }
    Shrunk s;
    s.light = light_small > 0 ? light_big / light_small : 0;
    s.misplaced = light_small > 0 ? apart / light_small : 1;
    return s;
}

class AtScale : public ::testing::TestWithParam<const char*> {};

// Lines, then circles with end dots, then both through Blur with a
// redirector over them: the pattern and the screen at scale 2 hold the light
// of those at 1 within 5%, and less than 12% of it lies outside the 8x8 tile
// it has at 1 (a loose bound: a one-pixel line's edge falls on either side of
// a block, so single pixels differ a lot where the pictures as a whole do not;
// measured, 1 to 2% of the light off and 2 to 5% misplaced on both back ends;
// lines half as wide give half the light).
TEST_P(AtScale, ThePictureAtTwoShrunkIsThePictureAtOne) {
    Drawn one, two;
    std::string why;
    if (!one.open(GetParam(), 1, why)) GTEST_SKIP() << why;
    ASSERT_TRUE(two.open(GetParam(), 2, why)) << why;
    one.w.ctl.segs = two.w.ctl.segs = 8;
    struct Phase {
        const char* name;
        std::vector<engine::StepInput> inputs;
    };
    std::vector<Phase> phases = {{"none, lines", {press('G')}},
                                 {"none, circles with dots", {press('S'), press('J')}},
                                 {"blur, both, a redirector", {press('Q'), press('S'), press('L', 300, 140)}}};
    for (int i = 0; i < 25; ++i) phases[0].inputs.push_back(hold(' ', 150, 100));
    for (int i = 0; i < 10; ++i) phases[1].inputs.push_back(hold(' ', 350, 200));
    for (int i = 0; i < 30; ++i) phases[2].inputs.push_back(nothing());
    for (const Phase& ph : phases) {
        for (const engine::StepInput& in : ph.inputs) {
            one.step(in);
            two.step(in);
        }
        for (SurfaceName surface : {SurfaceName::Pattern, SurfaceName::Screen}) {
            int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
            std::vector<uint8_t> small = one.pixels(surface, w1, h1), big = two.pixels(surface, w2, h2);
            ASSERT_EQ(w2, 2 * w1);
            ASSERT_EQ(h2, 2 * h1);
            Shrunk s = shrink_and_compare(big, small);
            const char* what = surface == SurfaceName::Pattern ? "the pattern" : "the screen";
            EXPECT_NEAR(s.light, 1.0, 0.05) << ph.name << ", " << what;
            EXPECT_LT(s.misplaced, 0.12) << ph.name << ", " << what;
        }
    }
    EXPECT_GT(one.w.parts.count(), 300u);
}

INSTANTIATE_TEST_SUITE_P(Backends, AtScale, ::testing::ValuesIn(kBackendNames),
                         [](const auto& param_info) { return std::string(param_info.param); });

// At scale 2 the HUD's fonts are rasterized at twice their size: every glyph
// quad covers its atlas cell texel for pixel, on whole pixels, where the same
// text at scale 1 sits.
TEST(AtScaleText, GlyphsAreRasterizedLargerNotBlownUp) {
    engine::FontAtlas small, big;
    std::string error;
    ASSERT_TRUE(fonts::fonts_rasterize(render::hud_font_requests(), small, error)) << error;
    ASSERT_TRUE(fonts::fonts_rasterize(render::hud_font_requests(), big, error, 2)) << error;
    auto hud = [](const engine::FontAtlas& atlas, int k, RecordingBackend& backend) {
        render::Renderer r;
        render::renderer_init(r, backend, atlas, k);
        control::World w = make_world(1, 1920, 1080);
        engine::Frame f;
        render::describe_frame(r, w, control::frame_prepare(w, true), f);
        EXPECT_EQ(f.scale, k);
        return f.quads[f.quad_count - 1].quads;
    };
    RecordingBackend b1(1920, 1080), b2(3840, 2160);
    std::vector<engine::Quad> q1 = hud(small, 1, b1), q2 = hud(big, 2, b2);
    ASSERT_EQ(q1.size(), q2.size());
    double atlas_w = big.width, atlas_h = big.height;
    for (size_t i = 0; i < q2.size(); ++i) {
        const engine::Quad& q = q2[i];
        EXPECT_EQ(2 * q.x0, std::round(2 * q.x0)) << "on whole pixels";
        EXPECT_EQ(2 * q.y0, std::round(2 * q.y0));
        EXPECT_NEAR(2 * (q.x1 - q.x0), (q.u1 - q.u0) * atlas_w, 1e-3) << "a texel a pixel";
        EXPECT_NEAR(2 * (q.y1 - q.y0), (q.v1 - q.v0) * atlas_h, 1e-3);
        // Hinting at the larger size places a glyph a unit or so apart, and its
        // whole-pixel advances add up along a line to a few units.
        EXPECT_NEAR(q.x0, q1[i].x0, 5.0) << "where the text at scale 1 is";
        EXPECT_NEAR(q.y0, q1[i].y0, 2.0);
    }
}

// The real program, headless on each back end: a picture twice the size, the
// same state dumped.
TEST_F(Program, ScaleTwoGivesAPosterTwiceTheSizeAndTheSameDump) {
    const std::string script = "press g\nmouse 100 100\ndown space\nstep 20\nup space\nstep 10\nshot p.png\ndump d.json\n";
    auto png_size = [&](const std::string& file, uint32_t& w, uint32_t& h) {
        std::string png = slurp(path(file));
        ASSERT_GT(png.size(), 24u);
        auto be32 = [&](size_t at) {
            uint32_t v = 0;
            for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(png[at + i]);
            return v;
        };
        w = be32(16);
        h = be32(20);
    };
    for (const char* renderer : {"software", "gl"}) {
        std::string args = std::string("--renderer ") + renderer;
        Result one = headless(script, args);
        if (one.code != 0 && std::string(renderer) == "gl") {
            std::printf("no headless GL here: %s\n", one.err.c_str());
            continue;
        }
        ASSERT_EQ(one.code, 0) << one.err;
        std::string dump = slurp(path("d.json"));
        uint32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
        png_size("p.png", w1, h1);
        Result two = headless(script, args + " --scale 2");
        ASSERT_EQ(two.code, 0) << two.err;
        png_size("p.png", w2, h2);
        EXPECT_EQ(w1, 320u);
        EXPECT_EQ(h1, 240u);
        EXPECT_EQ(w2, 640u) << renderer;
        EXPECT_EQ(h2, 480u) << renderer;
        EXPECT_EQ(slurp(path("d.json")), dump) << renderer << ": the simulation does not see the scale";
    }
}

// `picture` writes what F12 saves, byte for byte (the frame without the HUD,
// the same recipe), where `shot` keeps what the screen shows. --poster K writes
// the script's last frame that way at K times the room, and a poster made from
// a saved picture's recipe is that picture.
TEST_F(Program, PictureIsWhatF12SavesAndAPosterIsItAtScaleK) {
    env = "HOME='" + path("home") + "' XDG_CONFIG_HOME=";
    const std::string script =
        "press g\nmouse 100 100\ndown space\nstep 20\nup space\nstep 10\npress f12\nstep 1\nshot s.png\npicture p.png\n";
    Result r = headless(script, "--renderer software");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<fs::path> saved(fs::directory_iterator(dir / "home" / "Pictures" / "Whorlcraft"), {});
    ASSERT_EQ(saved.size(), 1u);
    const std::string f12 = slurp(saved[0].string());
    EXPECT_TRUE(slurp(path("p.png")) == f12) << "what F12 saves";
    engine::RgbaPicture shot, picture;
    std::string error;
    ASSERT_TRUE(engine::png_read_rgba(path("s.png"), shot, error)) << error;
    ASSERT_TRUE(engine::png_read_rgba(path("p.png"), picture, error)) << error;
    ASSERT_EQ(shot.pixels.size(), picture.pixels.size());
    EXPECT_NE(shot.pixels, picture.pixels) << "the shot shows the HUD, the picture does not";

    Result poster = headless(script, "--renderer software --poster 2 poster.png");
    ASSERT_EQ(poster.code, 0) << poster.err;
    ASSERT_TRUE(engine::png_read_rgba(path("poster.png"), picture, error)) << error;
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 480);
    EXPECT_TRUE(slurp(path("poster.png")) == slurp(path("p.png"))) << "the last frame, as `picture` writes it";

    fs::copy_file(saved[0], dir / "saved picture.png");
    Result again = run("--renderer software --poster 1 again.png 'saved picture.png'");
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_TRUE(slurp(path("again.png")) == f12) << "a picture's recipe gives the picture";
}

// What has no frame to write, or never gets to it, says so and fails the run;
// none of it goes to the pictures folder.
TEST_F(Program, APictureOrPosterWithoutItsFrameSaysSo) {
    env = "HOME='" + path("home") + "' XDG_CONFIG_HOME=";
    struct Case {
        const char* script;
        const char* extra;
        const char* said;
    };
    const Case cases[] = {
        {"picture p.png\nstep 2\n", "", "line 1: p.png was not written: no frame was drawn before it"},
        {"mouse 3 4\n", "--poster 1 q.png", "--poster: q.png was not written: no frame was drawn before it"},
        {"step 5\n", "--poster 1 q.png --steps 3", ""},
        {"press esc\nstep 5\n", "--poster 1 q.png", "--poster: q.png was not written: the run ended before"},
        {"step 2\npicture nowhere/p.png\n", "", "nowhere/p.png"},
    };
    for (const Case& c : cases) {
        Result r = headless(c.script, std::string("--renderer software ") + c.extra);
        EXPECT_EQ(r.code, *c.said ? 1 : 0) << c.script << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.script << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), *c.said ? 1 : 0) << r.err;
        EXPECT_EQ(fs::exists(path("q.png")), !*c.said) << c.script;
        fs::remove(path("q.png"));
    }
    EXPECT_FALSE(fs::exists(dir / "home")) << "F12 was not pressed";
}

}  // namespace
