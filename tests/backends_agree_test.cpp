// The same frames drawn by the GL back end (on llvmpipe, headless) and by the
// software back end: opaque shapes to the byte, textured quads and every
// filter within one level of 255 a channel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/frame.h"
#include "gl/gl_backend.h"
#include "headless/egl_context.h"
#include "render/frame.h"
#include "render/sprites.h"
#include "software/software_backend.h"

namespace {

using engine::Filter;
using engine::Frame;
using engine::Pass;
using engine::PassKind;
using engine::ShapeKind;
using engine::SurfaceName;

// Owns one back end of each kind for the length of a test. The GL one is null when it could not be
// made, so tests check it before drawing.
struct Backends {
    std::unique_ptr<engine::Backend> gl, sw;
};

// One headless context serves the whole suite. Each test holds its back ends in locals, so they
// are destroyed before the suite's teardown closes the context they draw with.
class backends_agree : public ::testing::Test {
protected:
    static void SetUpTestSuite() { context_ = headless::egl_open(error_); }
    static void TearDownTestSuite() {
        headless::egl_close(context_);
        context_ = nullptr;
    }
    void SetUp() override {
        // A skip here keeps the test body from running, so no GL back end is made without a
        // context.
        if (!context_) GTEST_SKIP() << "no headless OpenGL: " << error_;
    }

    // Uses EXPECT because gtest's ASSERT macros can't return from a function that gives back a
    // value. Callers must therefore stop on a null GL back end themselves.
    static Backends make(int width, int height) {
        std::string error;
        Backends b{gl::gl_backend_create(width, height, error), software::software_backend_create(width, height)};
        EXPECT_TRUE(b.gl) << error;
        return b;
    }

    static inline headless::EglContext* context_ = nullptr;
    static inline std::string error_;
};

// How far apart two surfaces are: the largest difference in any channel, and
// where it first is; "sizes differ" when they do.
std::string compare(engine::Backend& a, engine::Backend& b, SurfaceName s, int tolerance) {
    std::vector<uint8_t> pa, pb;
    int wa = 0, ha = 0, wb = 0, hb = 0;
    a.read_pixels(s, pa, wa, ha);
    b.read_pixels(s, pb, wb, hb);
    // Checked before the loop, which indexes both buffers by the size of the first.
    if (wa != wb || ha != hb || pa.size() != pb.size()) return "sizes differ";
    int worst = 0;
    size_t count = 0, first = 0;
    for (size_t i = 0; i < pa.size(); ++i) {
        // The bytes are promoted to int before subtracting, so the difference may go negative
        // without wrapping.
        int d = std::abs(pa[i] - pb[i]);
        if (d > worst) worst = d;
        // The count only moves for a channel over the tolerance, so this keeps the first such
        // channel, not the worst one. Dividing by 4 turns a channel index into a pixel index: at
        // width 320, channel 1285 is pixel 321, reported as (1, 1).
        if (d > tolerance && count++ == 0) first = i / 4;
    }
    // An empty string means agreement. Tests compare against it, so a failure prints the
    // description itself.
    if (count == 0) return "";
    char text[160];
    std::snprintf(text, sizeof text, "%zu channels differ by more than %d (at worst %d), the first at (%zu, %zu)",
                  count, tolerance, worst, first % static_cast<size_t>(wa), first / static_cast<size_t>(wa));
    return text;
}

// The fixed seed gives the same bytes on every run. With opaque set, alpha bytes take no number
// from the generator, so the same seed gives other colours after the first pixel than it does
// without.
std::vector<uint8_t> noise(int width, int height, uint32_t seed, bool opaque) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(opaque && i % 4 == 3 ? 255 : rng() & 0xFF);
    return px;
}

// Runs the same step on GL first, then on software. The step must not change what it captures, or
// the two would be given different input.
void both(Backends& b, const std::function<void(engine::Backend&)>& fn) {
    fn(*b.gl);
    fn(*b.sw);
}

Pass pass(PassKind kind, SurfaceName target) {
    Pass p;
    p.kind = kind;
    p.target = target;
    return p;
}

// At scale 1, and at 3 where every line is two triangles three pixels wide.
TEST_F(backends_agree, OpaqueShapesAreTheSameBytes) {
    constexpr int kW = 320, kH = 240;
    for (int scale : {1, 3}) {
        Backends b = make(kW * scale, kH * scale);
        ASSERT_TRUE(b.gl);
        // Seeded anew for each scale, so both scales draw the same shapes. Positions stay in 320 x
        // 240 units, and the frame's scale is set apart from them.
        std::mt19937 rng(12);
        auto at = [&](double lo, double hi) {
            return static_cast<float>(std::uniform_real_distribution<double>(lo, hi)(rng));
        };
        Frame f;
        f.scale = scale;
        Pass made = pass(PassKind::MakeSurface, SurfaceName::Pattern);
        made.width = kW * scale;
        made.height = kH * scale;
        f.passes.push_back(made);
        // Gives the pixels that no shape covers a known colour in both back ends, so the whole
        // surface can be compared.
        Pass cleared = pass(PassKind::Clear, SurfaceName::Pattern);
        cleared.rgba = 0xFF203040u;
        f.passes.push_back(cleared);
        // Trail pieces of every kind, as particles draw them, and some of each
        // at sizes and places the particles never use.
        for (SurfaceName target : {SurfaceName::Pattern, SurfaceName::Screen}) {
            engine::ShapeBatch& s = f.add_shapes(target);
            s.opaque = true;  // every colour below has alpha 255
            for (int i = 0; i < 20000; ++i) {
                auto kind = static_cast<ShapeKind>(rng() % 5);
                // The margin of 6 on every side lets shapes start outside the surface and hang
                // over its edges.
                float x = at(-6, kW + 6), y = at(-6, kH + 6);
                bool round = kind == ShapeKind::Ellipse || kind == ShapeKind::Disc;
                // For the round kinds these two are sizes from 0.5 to 4, with the first reaching
                // 30 when i is a multiple of 50. For the others they are a second point within 6
                // of the first on each axis.
                float c = round ? at(0.5, i % 50 == 0 ? 30 : 4) : x + at(-6, 6);
                float d = round ? at(0.5, 4) : y + at(-6, 6);
                // Forcing the top byte keeps the batch's promise of opaque colours: 0x12345678
                // becomes 0xFF345678.
                s.shapes.push_back({x, y, c, d, static_cast<uint32_t>(rng() | 0xFF000000u), kind});
            }
            s.circle_precision = target == SurfaceName::Screen ? 24 : 16;
        }
        both(b, [&](engine::Backend& k) { k.draw(f); });
        EXPECT_EQ(compare(*b.gl, *b.sw, SurfaceName::Pattern, 0), "") << "scale " << scale;
        // The screen, drawn with the other circle precision, is allowed one level of difference
        // where the pattern is allowed none.
        EXPECT_EQ(compare(*b.gl, *b.sw, SurfaceName::Screen, 1), "") << "scale " << scale;
    }
}

TEST_F(backends_agree, QuadsAreWithinOneLevel) {
    constexpr int kW = 400, kH = 300;
    Backends b = make(kW, kH);
    ASSERT_TRUE(b.gl);
    std::vector<uint8_t> sprite = render::well_sprite_pixels();
    std::vector<uint8_t> atlas = noise(64, 32, 4, false);
    std::vector<uint8_t> screen = noise(kW, kH, 5, true);
    engine::ImageId ids[2][2];
    int k = 0;
    // Both back ends add the images in the same order and start from the same screen, since the
    // quads are blended over what is already there.
    for (engine::Backend* be : {b.gl.get(), b.sw.get()}) {
        ids[k][0] = be->add_image(render::kWellSpriteSize, render::kWellSpriteSize, sprite.data());
        ids[k][1] = be->add_image(64, 32, atlas.data());
        be->write_pixels(SurfaceName::Screen, screen.data(), kW, kH);
        ++k;
    }
    // One frame is drawn by both and names its images by the GL back end's ids, so the software
    // ids must be equal or it would draw another image.
    ASSERT_EQ(ids[0][0], ids[1][0]);
    ASSERT_EQ(ids[0][1], ids[1][1]);
    std::mt19937 rng(6);
    auto at = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    Frame f;
    // Wells as the frame draws them: the sprite at five scales, white at 0.1,
    // centred anywhere (off the edges too).
    engine::QuadBatch& wells = f.add_quads(SurfaceName::Screen, ids[0][0]);
    const double half = render::kWellSpriteSize / 2.0;
    for (int j = 0; j < 12; ++j) {
        double cx = at(-40, kW + 40), cy = at(-40, kH + 40);
        for (double s : {1.0, 0.8, 0.6, 0.4, 0.2}) {
            double x0 = cx - half * s, y0 = cy - half * s;
            // The top byte is alpha: 0x1A is 26, and 26 / 255 is about 0.1.
            wells.quads.push_back({static_cast<float>(x0), static_cast<float>(y0),
                                   static_cast<float>(x0 + render::kWellSpriteSize * s),
                                   static_cast<float>(y0 + render::kWellSpriteSize * s), 0, 0, 1, 1, 0x1AFFFFFFu});
        }
    }
    // Glyphs: whole-pixel cells of the atlas, 1:1, in tinted colours.
    engine::QuadBatch& glyphs = f.add_quads(SurfaceName::Screen, ids[0][1]);
    for (int j = 0; j < 300; ++j) {
        // The largest cell start is (55, 23) and the largest cell is 8 x 8, so a cell ends at 63
        // and 31 at most, inside the 64 x 32 atlas. On the screen a glyph may still run over the
        // right or bottom edge.
        auto gx = static_cast<float>(rng() % 56), gy = static_cast<float>(rng() % 24);
        auto w = static_cast<float>(1 + rng() % 8), h = static_cast<float>(1 + rng() % 8);
        auto x = static_cast<float>(rng() % kW), y = static_cast<float>(rng() % kH);
        glyphs.quads.push_back({x, y, x + w, y + h, gx / 64.0f, gy / 32.0f, (gx + w) / 64.0f, (gy + h) / 32.0f,
                                static_cast<uint32_t>(rng())});
    }
    both(b, [&](engine::Backend& be) { be.draw(f); });
    EXPECT_EQ(compare(*b.gl, *b.sw, SurfaceName::Screen, 1), "");
}

// The HUD's case: the same glyphs frame after frame over a screen that is new
// each time (the software back end lays the batch over as it kept it).
TEST_F(backends_agree, TheSameQuadsOverANewScreenEachFrameStayWithinOneLevel) {
    constexpr int kW = 320, kH = 200;
    Backends b = make(kW, kH);
    ASSERT_TRUE(b.gl);
    std::vector<uint8_t> atlas = noise(64, 32, 8, false);
    engine::ImageId id = b.gl->add_image(64, 32, atlas.data());
    ASSERT_EQ(b.sw->add_image(64, 32, atlas.data()), id);
    std::mt19937 rng(9);
    Frame f;
    engine::QuadBatch& glyphs = f.add_quads(SurfaceName::Screen, id);
    // The alphas are 128, 179 and 255, about 0.5, 0.7 and fully opaque.
    const uint32_t tints[] = {0x80FFFFFFu, 0xB3FFFFFFu, 0xFF3366CCu};
    for (int j = 0; j < 400; ++j) {
        auto gx = static_cast<float>(rng() % 56), gy = static_cast<float>(rng() % 24);
        auto w = static_cast<float>(1 + rng() % 8), h = static_cast<float>(1 + rng() % 8);
        auto x = static_cast<float>(rng() % kW), y = static_cast<float>(rng() % kH);
        glyphs.quads.push_back(
            {x, y, x + w, y + h, gx / 64.0f, gy / 32.0f, (gx + w) / 64.0f, (gy + h) / 32.0f, tints[j % 3]});
    }
    // The frame's quads are built once and drawn unchanged four times, and only the screen beneath
    // them is new. Frame 1 alone gets a screen with random alpha.
    for (uint32_t frame = 0; frame < 4; ++frame) {
        std::vector<uint8_t> screen = noise(kW, kH, 20 + frame, frame != 1);
        both(b, [&](engine::Backend& be) {
            be.write_pixels(SurfaceName::Screen, screen.data(), kW, kH);
            be.draw(f);
        });
        EXPECT_EQ(compare(*b.gl, *b.sw, SurfaceName::Screen, 1), "") << "frame " << frame;
    }
}

TEST_F(backends_agree, EachFilterOnceIsWithinOneLevel) {
    struct FilterCase {
        const char* what;
        PassKind kind;
        Filter filter;
        float alpha, crot;
    };
    const FilterCase cases[] = {
        {"Blur feedback", PassKind::Feedback, Filter::Blur, 1, 0},
        {"Blur feedback at 0.6", PassKind::Feedback, Filter::Blur, 0.6f, 0},
        {"Palette feedback", PassKind::Feedback, Filter::PaletteFade, 1, 0},
        {"Palette feedback at 0.6", PassKind::Feedback, Filter::PaletteFade, 0.6f, 0},
        {"palette lookup", PassKind::DrawSurface, Filter::PaletteLookup, 1, 0},
        {"palette lookup turned", PassKind::DrawSurface, Filter::PaletteLookup, 1, 77},
        {"palette lookup at 0.7, turned past the end", PassKind::DrawSurface, Filter::PaletteLookup, 0.7f, 250},
        {"plain copy at 0.5", PassKind::DrawSurface, Filter::None, 0.5f, 0},
    };
    // 320 x 240 puts taps of both feedback filters on texel edges, as do
    // 1600 x 900 and 1280 x 720; 1920 x 1080 is the usual screen.
    struct Size {
        int width, height;
    };
    for (Size size : {Size{320, 240}, Size{1600, 900}, Size{1280, 720}, Size{1920, 1080}}) {
        Backends b = make(size.width, size.height);
        ASSERT_TRUE(b.gl);
        std::vector<uint8_t> pattern = noise(size.width, size.height, 7, false);
        std::vector<uint8_t> screen = noise(size.width, size.height, 8, true);
        Frame strip;
        // Neighbouring entries differ by 1 in the two low channels but by 7 in the third, or 249
        // where it wraps, so a lookup one entry off exceeds the tolerance even at alpha 0.7. Entry
        // 100 is 0xFFBC9B64: 100, 255 - 100 = 155, and 700 & 0xFF = 188.
        for (uint32_t c = 0; c < 256; ++c) strip.strip[c] = c | (255 - c) << 8 | ((c * 7) & 0xFF) << 16 | 0xFF000000u;
        Pass made = pass(PassKind::MakeSurface, SurfaceName::Strip);
        made.width = 256;
        made.height = 1;
        strip.passes.push_back(made);
        strip.passes.push_back(pass(PassKind::PaintStrip, SurfaceName::Strip));
        // Painted once for each size. The frames of the cases below hold no strip passes and rely
        // on this one staying in place.
        both(b, [&](engine::Backend& be) { be.draw(strip); });
        for (const FilterCase& k : cases) {
            both(b, [&](engine::Backend& be) {
                // Both surfaces are restored before each case, because a feedback pass writes over
                // the pattern and one case's result would otherwise be the next one's input.
                be.write_pixels(SurfaceName::Pattern, pattern.data(), size.width, size.height);
                be.write_pixels(SurfaceName::Screen, screen.data(), size.width, size.height);
            });
            Frame f;
            // Feedback reads the pattern and writes back to it, while the other kind draws the
            // pattern onto the screen. The comparison below therefore follows the pass's target.
            Pass p = pass(k.kind, k.kind == PassKind::Feedback ? SurfaceName::Pattern : SurfaceName::Screen);
            p.source = SurfaceName::Pattern;
            p.filter = k.filter;
            p.alpha = k.alpha;
            p.crot = k.crot;
            f.passes.push_back(p);
            both(b, [&](engine::Backend& be) { be.draw(f); });
            SurfaceName out = p.target;
            EXPECT_EQ(compare(*b.gl, *b.sw, out, 1), "") << k.what << " at " << size.width << "x" << size.height;
        }
    }
}

}  // namespace
