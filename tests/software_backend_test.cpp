// The software back end frame by frame: passes in order, passes on a missing
// surface skipped, the strip, clears, the filters against the shaders'
// arithmetic done tap by tap, and the same bytes on any number of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/frame.h"
#include "engine/parallel.h"
#include "engine/cpu_features.h"
#include "software/feedback.h"
#include "software/pixel_ops.h"
#include "software/quads.h"
#include "software/software_backend.h"
#include "recording_backend.h"

namespace {

using engine::Filter;
using engine::Frame;
using engine::Pass;
using engine::PassKind;
using engine::SurfaceName;

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kRed = 0xFF0000FFu;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFFFF0000u;

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

Pass pass(PassKind kind, SurfaceName target) {
    Pass p;
    p.kind = kind;
    p.target = target;
    return p;
}
Pass make(SurfaceName s, int width, int height) {
    Pass p = pass(PassKind::MakeSurface, s);
    p.width = width;
    p.height = height;
    return p;
}
Pass clear(SurfaceName s, uint32_t colour) {
    Pass p = pass(PassKind::Clear, s);
    p.rgba = colour;
    return p;
}
Pass draw_surface(SurfaceName source, SurfaceName target, Filter filter, float alpha = 1, float crot = 0) {
    Pass p = pass(PassKind::DrawSurface, target);
    p.source = source;
    p.filter = filter;
    p.alpha = alpha;
    p.crot = crot;
    return p;
}
Pass feedback(Filter filter, float alpha = 1) {
    Pass p = pass(PassKind::Feedback, SurfaceName::Pattern);
    p.filter = filter;
    p.alpha = alpha;
    return p;
}
engine::Shape rect(float x0, float y0, float x1, float y1, uint32_t colour) {
    return {x0, y0, x1, y1, colour, engine::ShapeKind::Rect};
}

struct Pixels {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    uint32_t at(int x, int y) const {
        size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
        return rgba[i] | uint32_t{rgba[i + 1]} << 8 | uint32_t{rgba[i + 2]} << 16 | uint32_t{rgba[i + 3]} << 24;
    }
};

Pixels read(engine::Backend& b, SurfaceName s) {
    Pixels p;
    b.read_pixels(s, p.rgba, p.width, p.height);
    return p;
}

std::vector<uint32_t> noise(size_t n, uint32_t seed, bool opaque) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> v(n);
    for (uint32_t& px : v) px = static_cast<uint32_t>(opaque ? (rng() | 0xFF000000u) : rng());
    return v;
}

void write(engine::Backend& b, SurfaceName s, const std::vector<uint32_t>& px, int width, int height) {
    b.write_pixels(s, reinterpret_cast<const uint8_t*>(px.data()), width, height);
}

class software_backend : public ::testing::Test {
protected:
    void TearDown() override { engine::parallel_set_threads(0); }
};

TEST_F(software_backend, ScreenStartsOpaqueBlackAndSurfacesDoNotExist) {
    auto b = software::software_backend_create(7, 5);
    EXPECT_STREQ(b->name(), "software");
    Pixels screen = read(*b, SurfaceName::Screen);
    ASSERT_EQ(screen.width, 7);
    ASSERT_EQ(screen.height, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(screen.at(x, y), kBlack);
    EXPECT_TRUE(b->surface_exists(SurfaceName::Screen));
    EXPECT_FALSE(b->surface_exists(SurfaceName::Pattern));
    EXPECT_TRUE(read(*b, SurfaceName::Pattern).rgba.empty());
    testing_support::RecordingPresenter f;
    b->present(f);
    ASSERT_EQ(f.shown, 1);
    EXPECT_EQ(f.framebuffer, 0u);
    ASSERT_NE(f.pixels, nullptr);
    EXPECT_EQ(f.width, 7);
    EXPECT_EQ(f.pixels[3], 255);
}

// A clear the next pass covers whole is skipped: only when that pass copies
// an opaque surface of the same size. Any other source still shows the clear.
TEST_F(software_backend, AScreenClearGivesWayOnlyToAWholeOpaqueCopy) {
    struct Case {
        const char* name;
        uint32_t pattern;  // the pattern's one colour
        float alpha;       // the pass's
        uint32_t want;     // the screen after clear red, pattern drawn
    };
    const Case cases[] = {
        {"opaque pattern copied", kBlue, 1, kBlue},
        {"transparent pattern shows the clear", 0, 1, kRed},
        {"half green blends over the clear", rgba(0, 255, 0, 128), 1, rgba(127, 128, 0, 255)},
        {"opaque pattern at half alpha blends", kBlue, 0.5f, rgba(127, 0, 128, 255)},
    };
    for (const Case& c : cases) {
        auto b = software::software_backend_create(6, 4);
        Frame f;
        f.passes = {make(SurfaceName::Pattern, 6, 4), clear(SurfaceName::Pattern, c.pattern),
                    clear(SurfaceName::Screen, kRed), draw_surface(SurfaceName::Pattern, SurfaceName::Screen,
                                                                   Filter::None, c.alpha)};
        b->draw(f);
        Pixels screen = read(*b, SurfaceName::Screen);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) ASSERT_EQ(screen.at(x, y), c.want) << c.name << " at " << x << "," << y;
    }
}

// The pattern drawn whole onto the screen is blended over the screen's clear
// (or copied when it is known opaque): frame after frame the screen is each
// pattern pixel over the clear colour, whatever the pattern turned out to be.
TEST_F(software_backend, ThePatternShowsOverTheClearFrameAfterFrame) {
    constexpr int kW = 40, kH = 24;
    struct Case {
        const char* name;
        bool opaque;           // the pattern's noise
        bool one_transparent;  // but for one pixel of alpha 0
        uint32_t under;        // the screen's clear
    };
    const Case cases[] = {
        {"opaque pattern, opaque clear", true, false, kRed},
        {"opaque but one pixel", true, true, kRed},
        {"translucent pattern", false, false, kRed},
        {"translucent clear", true, true, rgba(10, 20, 30, 128)},
    };
    for (const Case& c : cases) {
        auto b = software::software_backend_create(kW, kH);
        std::vector<uint32_t> px = noise(kW * kH, 5, c.opaque);
        if (c.one_transparent) px[kW * 3 + 7] = rgba(90, 80, 70, 0);
        write(*b, SurfaceName::Pattern, px, kW, kH);
        for (int frame = 0; frame < 4; ++frame) {
            Frame f;
            // From the second frame on as Blur runs: the feedback keeps an opaque pattern opaque.
            if (frame > 0) f.passes.push_back(feedback(Filter::Blur, 0.7f));
            if (frame == 2) f.passes.push_back(clear(SurfaceName::Pattern, kBlue));
            f.passes.push_back(clear(SurfaceName::Screen, c.under));
            f.passes.push_back(draw_surface(SurfaceName::Pattern, SurfaceName::Screen, Filter::None));
            b->draw(f);
            Pixels pattern = read(*b, SurfaceName::Pattern), screen = read(*b, SurfaceName::Screen);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    ASSERT_EQ(screen.at(x, y), software::blend_over(c.under, pattern.at(x, y)))
                        << c.name << ", frame " << frame << " at " << x << "," << y;
        }
    }
}

// A surface drawn whole onto another of its size goes row by row: the bytes
// of the one quad over the whole target that the pass stands for, plain or
// tinted or through the palette, at sizes odd and even.
TEST_F(software_backend, AWholeSurfaceDrawnRowByRowIsItsQuad) {
    struct Case {
        const char* name;
        Filter filter;
        float alpha;
        bool clear = true;  // else over what the screen holds
    };
    const Case cases[] = {{"plain", Filter::None, 1},
                          {"plain at 0.7", Filter::None, 0.7f},
                          {"palette lookup", Filter::PaletteLookup, 0.7f},
                          {"palette lookup at 1", Filter::PaletteLookup, 1},
                          {"palette lookup over the screen", Filter::PaletteLookup, 0.7f, false}};
    const int sizes[][2] = {{7, 3}, {640, 480}, {1921, 1079}};
    for (const Case& c : cases)
        for (const auto& size : sizes) {
            const int w = size[0], h = size[1];
            std::vector<uint32_t> source = noise(static_cast<size_t>(w * h), 3, false);
            std::vector<uint32_t> strip = noise(256 * 2, 4, true);
            auto b = software::software_backend_create(w, h);
            write(*b, SurfaceName::Pattern, source, w, h);
            write(*b, SurfaceName::Strip, strip, 256, 2);
            std::vector<uint32_t> want(static_cast<size_t>(w * h), rgba(10, 20, 30, 200));
            Frame f;
            if (c.clear) {
                f.passes.push_back(clear(SurfaceName::Screen, want[0]));
            } else {
                want = noise(static_cast<size_t>(w * h), 5, false);
                write(*b, SurfaceName::Screen, want, w, h);
            }
            f.passes.push_back(draw_surface(SurfaceName::Pattern, SurfaceName::Screen, c.filter, c.alpha, 40));
            b->draw(f);
            auto alpha = static_cast<uint32_t>(std::lround(static_cast<double>(c.alpha) * 255));  // as a pass does
            engine::Quad q{0, 0, static_cast<float>(w), static_cast<float>(h), 0, 0, 1, 1, 0x00FFFFFFu | alpha << 24};
            software::QuadScratch scratch;
            software::ImageView from{source.data(), w, h};
            if (c.filter == Filter::PaletteLookup) {
                uint32_t rgb[256];
                uint32_t alphas[256];
                software::lookup_tables({strip.data(), 256, 2}, 40, alpha, rgb, alphas);
                software::draw_quads({want.data(), w, h}, from, &q, 1, scratch, software::LookupShade{rgb, alphas});
            } else {
                software::draw_quads({want.data(), w, h}, from, &q, 1, scratch);
            }
            Pixels screen = read(*b, SurfaceName::Screen);
            for (int i = 0; i < w * h; ++i)
                ASSERT_EQ(screen.at(i % w, i / w), want[static_cast<size_t>(i)])
                    << c.name << " at " << w << "x" << h << ", pixel " << i % w << "," << i / w;
        }
}

// The HUD's quads, the same frame after frame, are laid over a screen that
// changes every frame: the bytes are those the quads drawn afresh give, on a
// back end that never saw them before, and a changed batch is drawn anew.
TEST_F(software_backend, AKeptQuadBatchGivesTheBytesOfDrawingItAfresh) {
    constexpr int kW = 64, kH = 40;
    // An atlas with texels clear, opaque and in between.
    std::vector<uint32_t> atlas = noise(16 * 8, 11, false);
    for (size_t i = 0; i < atlas.size(); i += 3) atlas[i] &= 0x00FFFFFFu;
    for (size_t i = 1; i < atlas.size(); i += 5) atlas[i] |= 0xFF000000u;
    std::mt19937 rng(7);
    auto coord = [&](float most) { return std::uniform_real_distribution<float>(-4, most)(rng); };
    std::vector<engine::Quad> quads;
    const uint32_t tints[] = {0xFFFFFFFFu, rgba(255, 255, 255, 128), rgba(200, 100, 50, 179), rgba(9, 250, 90, 255)};
    for (int i = 0; i < 60; ++i) {
        float x = coord(kW), y = coord(kH);
        float u = std::uniform_real_distribution<float>(0, 1)(rng), v = std::uniform_real_distribution<float>(0, 1)(rng);
        quads.push_back({x, y, x + 1 + coord(20), y + 1 + coord(12), u, v, 1 - u, 1 - v, tints[i % 4]});
    }
    for (int scale : {1, 2}) {
        auto kept = software::software_backend_create(kW, kH);
        engine::ImageId id = kept->add_image(16, 8, reinterpret_cast<const uint8_t*>(atlas.data()));
        for (int frame = 0; frame < 6; ++frame) {
            if (frame == 4) quads[17].rgba = rgba(255, 255, 255, 77);  // the text changes
            Frame f;
            f.scale = scale;
            f.add_quads(SurfaceName::Screen, id).quads = quads;
            std::vector<uint32_t> under = noise(kW * kH, static_cast<uint32_t>(100 + frame), frame % 2 == 0);
            auto fresh = software::software_backend_create(kW, kH);
            ASSERT_EQ(fresh->add_image(16, 8, reinterpret_cast<const uint8_t*>(atlas.data())), id);
            for (engine::Backend* b : {kept.get(), fresh.get()}) {
                write(*b, SurfaceName::Screen, under, kW, kH);
                b->draw(f);
            }
            ASSERT_EQ(read(*kept, SurfaceName::Screen).rgba, read(*fresh, SurfaceName::Screen).rgba)
                << "scale " << scale << ", frame " << frame;
        }
    }
}

// Clears that are passed on or carried out only over the rows drawn since:
// frames that clear everything first give, one after another on one back end,
// what a new back end gives for each alone; so do they with a window's notice
// (a box of shapes and its text, over the frame as a frame of its own) drawn
// after them, its quads and the frame's kept apart.
TEST_F(software_backend, FramesThatClearFirstGiveWhatANewBackEndGives) {
    constexpr int kW = 96, kH = 40;
    std::vector<uint32_t> atlas = noise(16 * 8, 12, false);
    struct Step {
        uint32_t screen;  // the screen's clear
        bool shapes;      // trail pieces on the pattern
        float quad_y;     // where the quads stand, NaN for none
        float notice_y;   // where a notice stands, NaN for none
    };
    const float none = std::nanf("");
    const Step steps[] = {{kBlack, false, 2, none},    {kBlack, false, 30, none},   {kBlack, false, none, none},
                          {kBlue, false, 10, none},    {kBlue, true, 10, none},     {kBlack, false, -50, none},
                          {kBlack, false, 1e9f, none}, {kBlack, true, none, none},  {kBlack, false, 20.5f, none},
                          {kBlack, false, 20.5f, none}, {kBlack, false, 2, 25},     {kBlack, false, 2, 25},
                          {kBlack, false, 2, 25},      {kBlack, false, 2, 12.5f},   {kBlack, false, 2, none},
                          {kBlack, false, 2, none},    {kBlack, true, 2, 30}};
    for (int scale : {1, 2}) {
        auto kept = software::software_backend_create(kW, kH);
        engine::ImageId id = kept->add_image(16, 8, reinterpret_cast<const uint8_t*>(atlas.data()));
        for (size_t i = 0; i < std::size(steps); ++i) {
            const Step& st = steps[i];
            Frame f;
            f.scale = scale;
            f.passes.push_back(clear(SurfaceName::Screen, st.screen));
            if (i == 0) f.passes.push_back(make(SurfaceName::Pattern, kW, kH));
            f.passes.push_back(clear(SurfaceName::Pattern, kBlack));
            engine::ShapeBatch& trail = f.add_shapes(SurfaceName::Pattern);
            if (st.shapes) trail.shapes.push_back(rect(3, 5, 40, 9, kGreen));
            f.passes.push_back(draw_surface(SurfaceName::Pattern, SurfaceName::Screen, Filter::None));
            if (!std::isnan(st.quad_y))
                for (float x : {1.0f, 30.0f})
                    f.add_quads(SurfaceName::Screen, id).quads.push_back(
                        {x, st.quad_y, x + 20, st.quad_y + 6, 0, 0, 1, 1, rgba(255, 255, 255, 200)});
            Frame notice;
            notice.scale = scale;
            if (!std::isnan(st.notice_y)) {
                notice.add_shapes(SurfaceName::Screen).shapes.push_back(rect(40, st.notice_y, 90, st.notice_y + 8, kRed));
                notice.add_quads(SurfaceName::Screen, id).quads.push_back(
                    {42, st.notice_y + 1, 80, st.notice_y + 7, 0, 0, 1, 1, rgba(255, 255, 255, 220)});
            }
            auto fresh = software::software_backend_create(kW, kH);
            ASSERT_EQ(fresh->add_image(16, 8, reinterpret_cast<const uint8_t*>(atlas.data())), id);
            kept->draw(f);
            kept->draw(notice);
            Frame made;
            made.passes.push_back(make(SurfaceName::Pattern, kW, kH));
            if (i > 0) fresh->draw(made);
            fresh->draw(f);
            fresh->draw(notice);
            for (SurfaceName s : {SurfaceName::Screen, SurfaceName::Pattern})
                ASSERT_EQ(read(*kept, s).rgba, read(*fresh, s).rgba) << "scale " << scale << ", frame " << i;
        }
    }
}

// A plain whole copy right after the shapes drawn on its source goes band by
// band with the drawing: frame after frame, the bytes are those the same
// frames give with the copy in a frame of its own, where it cannot go along.
// Batches too few to go along, of one round and of several, opaque or
// blended; patterns opaque, or not (then the copy is a blend); alpha below 1,
// screens cleared or not, a source of another size, scale 2.
TEST_F(software_backend, ACopyGoingWithItsShapesGivesTheBytesOfItsOwnPass) {
    constexpr int kW = 150, kH = 70;  // the last band of rows a short one
    constexpr uint32_t kKeep = 1;     // no clear of the pattern: it keeps the noise written first
    struct Case {
        const char* name;
        uint32_t pattern;  // its clear every frame, or kKeep
        bool noise_opaque;
        size_t shapes;
        size_t on = 1;  // one shape in `on` is on the pattern, the rest left of it, so that it shows through
        bool opaque_batch = true;
        float alpha = 1;
        uint32_t screen = kBlack;  // its clear every frame, 0 for none
        int scale = 1;
        int pattern_width = kW;
    };
    const Case cases[] = {
        {"a few opaque shapes", kBlack, true, 40},
        {"rounds of opaque shapes", kBlack, true, 140000},
        {"rounds of blended shapes", kBlack, true, 140000, 1, false},
        {"opaque noise kept, found opaque by the first copy", kKeep, true, 70000, 64, false},
        {"translucent noise kept", kKeep, false, 70000, 64, false},
        {"a translucent pattern clear", rgba(0, 0, 0, 128), true, 70000, 64, false},
        {"at alpha 0.7", kBlack, true, 70000, 64, true, 0.7f},
        {"the screen not cleared", kBlack, true, 70000, 64, true, 1, 0},
        {"a translucent screen clear", kBlack, true, 70000, 64, false, 1, rgba(10, 20, 30, 128)},
        {"scale 2", kBlack, true, 70000, 64, true, 1, kBlack, 2},
        {"a narrower pattern", kBlack, true, 70000, 64, true, 1, kBlack, 1, kW - 8},
    };
    std::vector<uint32_t> atlas = noise(16 * 8, 13, false);
    for (const Case& c : cases) {
        const int w = kW * c.scale, h = kH * c.scale, pattern_w = c.pattern_width * c.scale;
        auto together = software::software_backend_create(w, h), apart = software::software_backend_create(w, h);
        engine::ImageId id = 0;
        for (engine::Backend* b : {together.get(), apart.get()}) {
            id = b->add_image(16, 8, reinterpret_cast<const uint8_t*>(atlas.data()));
            if (c.pattern == kKeep)
                write(*b, SurfaceName::Pattern, noise(static_cast<size_t>(pattern_w * h), 9, c.noise_opaque),
                      pattern_w, h);
        }
        std::mt19937 rng(21);
        auto at = [&](int most) { return static_cast<float>(rng() % static_cast<uint32_t>(most * 8)) / 8.0f; };
        for (int frame = 0; frame < 3; ++frame) {
            Frame f;
            f.scale = c.scale;
            if (c.screen) f.passes.push_back(clear(SurfaceName::Screen, c.screen));
            if (frame == 0 && c.pattern != kKeep) f.passes.push_back(make(SurfaceName::Pattern, pattern_w, h));
            if (c.pattern != kKeep) f.passes.push_back(clear(SurfaceName::Pattern, c.pattern));
            engine::ShapeBatch& trail = f.add_shapes(SurfaceName::Pattern);
            trail.opaque = c.opaque_batch;
            for (size_t i = 0; i < c.shapes; ++i) {
                auto kind = i % 7 < 3 ? engine::ShapeKind::Line : static_cast<engine::ShapeKind>(i % 7 - 2);
                float x = i % c.on ? -50 : at(c.pattern_width + 8) - 4, y = at(kH + 8) - 4;
                bool round = kind == engine::ShapeKind::Ellipse || kind == engine::ShapeKind::Disc;
                uint32_t colour = static_cast<uint32_t>(c.opaque_batch ? rng() | 0xFF000000u : rng());
                trail.shapes.push_back({x, y, round ? 2.5f : x + at(6) - 3, round ? 1.5f : y + at(20) - 10, colour, kind});
            }
            f.passes.push_back(draw_surface(SurfaceName::Pattern, SurfaceName::Screen, Filter::None, c.alpha));
            size_t copy_at = f.passes.size() - 1;
            engine::QuadBatch& hud = f.add_quads(SurfaceName::Screen, id);
            for (float y : {2.0f, 40.0f}) hud.quads.push_back({5, y, 90, y + 9, 0, 0, 1, 1, rgba(255, 255, 255, 200)});
            together->draw(f);
            Frame before = f, after = f;
            before.passes.resize(copy_at);
            after.passes.erase(after.passes.begin(), after.passes.begin() + static_cast<ptrdiff_t>(copy_at));
            apart->draw(before);
            apart->draw(after);
            for (SurfaceName s : {SurfaceName::Screen, SurfaceName::Pattern})
                ASSERT_EQ(read(*together, s).rgba, read(*apart, s).rgba) << c.name << ", frame " << frame;
        }
    }
}

TEST_F(software_backend, PassesRunInOrderAndClearsReplace) {
    auto b = software::software_backend_create(8, 6);
    Frame f;
    f.passes.push_back(make(SurfaceName::Pattern, 8, 6));
    f.add_shapes(SurfaceName::Pattern).shapes.push_back(rect(0, 0, 8, 6, kGreen));
    f.passes.push_back(clear(SurfaceName::Pattern, rgba(10, 20, 30, 40)));  // wipes the green
    f.add_shapes(SurfaceName::Pattern).shapes.push_back(rect(2, 1, 4, 3, kRed));
    f.passes.push_back(clear(SurfaceName::Screen, kBlue));
    f.passes.push_back(draw_surface(SurfaceName::Pattern, SurfaceName::Screen, Filter::None));
    b->draw(f);
    Pixels pattern = read(*b, SurfaceName::Pattern);
    EXPECT_EQ(pattern.at(0, 0), rgba(10, 20, 30, 40)) << "a clear replaces, alpha too";
    EXPECT_EQ(pattern.at(2, 1), kRed);
    EXPECT_EQ(pattern.at(3, 2), kRed);
    EXPECT_EQ(pattern.at(4, 2), rgba(10, 20, 30, 40));
    Pixels screen = read(*b, SurfaceName::Screen);
    EXPECT_EQ(screen.at(2, 1), kRed) << "opaque pattern pixels cover the screen";
    // 40/255 of (10, 20, 30) over opaque blue.
    uint32_t under = screen.at(0, 0);
    EXPECT_NEAR(static_cast<int>(under & 0xFF), 2, 1);
    EXPECT_NEAR(static_cast<int>((under >> 16) & 0xFF), 220, 1);
    EXPECT_EQ(under >> 24, 255u);
}

TEST_F(software_backend, PassesOnAMissingSurfaceAreSkipped) {
    auto b = software::software_backend_create(6, 4);
    Frame f;
    f.passes.push_back(make(SurfaceName::Pattern, 6, 4));
    f.passes.push_back(clear(SurfaceName::Pattern, kRed));
    b->draw(f);
    ASSERT_TRUE(b->surface_exists(SurfaceName::Pattern));
    b->lose_surface(SurfaceName::Pattern);
    b->lose_surface(SurfaceName::Screen);  // never lost
    EXPECT_FALSE(b->surface_exists(SurfaceName::Pattern));
    EXPECT_TRUE(b->surface_exists(SurfaceName::Screen));

    Frame g;
    g.passes.push_back(clear(SurfaceName::Pattern, kGreen));
    g.add_shapes(SurfaceName::Pattern).shapes.push_back(rect(0, 0, 6, 4, kGreen));
    g.passes.push_back(feedback(Filter::Blur));
    g.passes.push_back(draw_surface(SurfaceName::Pattern, SurfaceName::Screen, Filter::None));
    g.passes.push_back(draw_surface(SurfaceName::Strip, SurfaceName::Screen, Filter::None));
    g.passes.push_back(pass(PassKind::PaintStrip, SurfaceName::Strip));
    b->draw(g);
    EXPECT_FALSE(b->surface_exists(SurfaceName::Pattern));
    EXPECT_FALSE(b->surface_exists(SurfaceName::Strip));
    Pixels screen = read(*b, SurfaceName::Screen);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(screen.at(x, 2), kBlack);

    // Made anew, the surface is transparent black at its new size.
    Frame h;
    h.passes.push_back(make(SurfaceName::Pattern, 3, 2));
    b->draw(h);
    Pixels pattern = read(*b, SurfaceName::Pattern);
    EXPECT_EQ(pattern.width, 3);
    EXPECT_EQ(pattern.height, 2);
    EXPECT_EQ(pattern.at(2, 1), 0u);
}

TEST_F(software_backend, StripTakesThePaletteInEveryRow) {
    auto b = software::software_backend_create(4, 4);
    Frame f;
    for (uint32_t c = 0; c < 256; ++c) f.strip[c] = rgba(c, 255 - c, c / 2, 255);
    f.passes.push_back(make(SurfaceName::Strip, 256, 2));
    f.passes.push_back(clear(SurfaceName::Strip, kRed));
    f.passes.push_back(pass(PassKind::PaintStrip, SurfaceName::Strip));
    b->draw(f);
    Pixels strip = read(*b, SurfaceName::Strip);
    ASSERT_EQ(strip.width, 256);
    ASSERT_EQ(strip.height, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 256; ++x) ASSERT_EQ(strip.at(x, y), f.strip[static_cast<size_t>(x)]) << x << "," << y;
}

TEST_F(software_backend, PaletteLookupPicksTheColumnOfTheRotatedRed) {
    struct Lookup {
        uint32_t red;
        float crot;
        int column;
    };
    // t = mod(red / 255 + crot / 255, 1.00001), column floor(t * 256): a sum
    // of exactly one reads the right edge, only past it does it wrap.
    const Lookup cases[] = {{0, 0, 0},     {128, 0, 128},   {254, 0, 254}, {255, 0, 255},
                            {200, 55, 255}, {250, 10, 5},   {1, 254, 255}, {100, 200, 45}};
    auto b = software::software_backend_create(8, 1);
    Frame f;
    for (uint32_t c = 0; c < 256; ++c) f.strip[c] = rgba(c, 0, 255 - c, 255);
    for (const Lookup& k : cases) {
        f.clear();
        f.passes.push_back(make(SurfaceName::Strip, 256, 1));
        f.passes.push_back(pass(PassKind::PaintStrip, SurfaceName::Strip));
        f.passes.push_back(clear(SurfaceName::Screen, kBlack));
        b->draw(f);
        // Opaque pattern pixels of that red, then one half transparent.
        std::vector<uint32_t> pattern(8, rgba(k.red, 77, 99, 255));
        pattern[7] = rgba(k.red, 77, 99, 128);
        write(*b, SurfaceName::Pattern, pattern, 8, 1);
        f.clear();
        f.passes.push_back(draw_surface(SurfaceName::Pattern, SurfaceName::Screen, Filter::PaletteLookup, 1, k.crot));
        b->draw(f);
        Pixels screen = read(*b, SurfaceName::Screen);
        auto c = static_cast<uint32_t>(k.column);
        EXPECT_EQ(screen.at(0, 0), rgba(c, 0, 255 - c, 255)) << "red " << k.red << " crot " << k.crot;
        // Half of the strip's colour over black, alpha 128 over 255.
        uint32_t half = screen.at(7, 0);
        EXPECT_NEAR(static_cast<int>(half & 0xFF), static_cast<int>(c / 2), 1) << "red " << k.red;
        EXPECT_EQ(half >> 24, 255u);
    }
}

TEST_F(software_backend, QuadsSampleTheirTexelsAndBlend) {
    auto b = software::software_backend_create(6, 4);
    // A 4 x 2 image: texel (x, y) red 10x + 100y, opaque but for the last.
    std::vector<uint32_t> image;
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x) image.push_back(rgba(10 * x + 100 * y, 0, 0, 255));
    image.back() = rgba(0, 0, 0, 0);
    engine::ImageId id = b->add_image(4, 2, reinterpret_cast<const uint8_t*>(image.data()));
    ASSERT_NE(id, 0u);
    EXPECT_EQ(b->add_image(0, 2, reinterpret_cast<const uint8_t*>(image.data())), 0u);
    Frame f;
    f.passes.push_back(clear(SurfaceName::Screen, kBlue));
    // The right half of the image 1:1 at (1, 1); centres on a left or top
    // edge are in, on a right or bottom edge out.
    f.add_quads(SurfaceName::Screen, id).quads.push_back({1, 1, 3, 3, 0.5f, 0, 1, 1, 0xFFFFFFFFu});
    // A tinted, translucent quad over pixel (5, 0).
    f.add_quads(SurfaceName::Screen, id).quads.push_back({5, 0, 6, 1, 0, 0, 0.25f, 0.5f, rgba(255, 255, 255, 128)});
    b->draw(f);
    Pixels s = read(*b, SurfaceName::Screen);
    EXPECT_EQ(s.at(1, 1), rgba(20, 0, 0, 255));
    EXPECT_EQ(s.at(2, 1), rgba(30, 0, 0, 255));
    EXPECT_EQ(s.at(1, 2), rgba(120, 0, 0, 255));
    EXPECT_EQ(s.at(2, 2), kBlue) << "a transparent texel leaves the target";
    EXPECT_EQ(s.at(3, 1), kBlue);
    EXPECT_EQ(s.at(0, 1), kBlue);
    EXPECT_EQ(s.at(1, 3), kBlue);
    // Texel (0, 0) is black: half black over blue.
    EXPECT_EQ(s.at(5, 0), rgba(0, 0, 127, 255));
}

TEST_F(software_backend, FiltersMatchTheShaderArithmeticTapByTap) {
    // The merged, vectorised filters against every tap read afresh in float.
    // 320 x 240 has taps on a texel's edge in both filters, which read
    // through their maps; 1600 x 900's first tap is one too.
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{320, 240}, {1600, 24}, {97, 61}, {5, 3}, {1, 1}};
    software::FeedbackCache cache;
    for (Filter filter : {Filter::Blur, Filter::PaletteFade})
        for (const Size& s : sizes)
            for (uint32_t alpha : {255u, 153u}) {
                size_t n = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
                std::vector<uint32_t> in = noise(n, static_cast<uint32_t>(n + alpha), alpha == 255);
                std::vector<uint32_t> fast(n), slow(n);
                software::feedback_apply(filter, in.data(), in.data(), fast.data(), s.width, s.height, alpha, cache);
                software::feedback_reference(filter, in.data(), in.data(), slow.data(), s.width, s.height, alpha);
                int worst = 0;
                for (size_t i = 0; i < n; ++i)
                    for (int c = 0; c < 32; c += 8)
                        worst = std::max(worst, std::abs(static_cast<int>((fast[i] >> c) & 0xFF) -
                                                         static_cast<int>((slow[i] >> c) & 0xFF)));
                EXPECT_LE(worst, 1) << (filter == Filter::Blur ? "blur " : "fade ") << s.width << "x" << s.height
                                    << " alpha " << alpha;
            }
    EXPECT_GT(software::feedback_shape(Filter::PaletteFade, 320, 240, cache).mapped_taps, 0);
    EXPECT_GT(software::feedback_shape(Filter::Blur, 1600, 24, cache).mapped_taps, 0);
    software::FeedbackShape hd = software::feedback_shape(Filter::Blur, 1920, 1080, cache);
    EXPECT_EQ(hd.mapped_taps, 0);
    EXPECT_EQ(hd.groups, 32) << "100 taps on 32 distinct texel offsets at 1920x1080";
}

// The filters' vector kernels against their plain path, byte for byte, over
// another surface: noise of every alpha, opaque noise and white (the largest
// sums), at sizes whose taps are all fixed offsets and at ones with mapped taps.
TEST_F(software_backend, FiltersGiveTheSameBytesWithAndWithoutVectorInstructions) {
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{1920, 1080}, {1280, 720}, {320, 240}, {41, 13}};
    software::FeedbackCache cache;
    for (Filter filter : {Filter::Blur, Filter::PaletteFade})
        for (const Size& s : sizes)
            for (int kind = 0; kind < 3; ++kind)
                for (uint32_t alpha : {255u, 153u, 0u}) {
                    size_t n = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
                    std::vector<uint32_t> in = noise(n, static_cast<uint32_t>(n + alpha), kind == 1);
                    if (kind == 2) std::fill(in.begin(), in.end(), 0xFFFFFFFFu);
                    std::vector<uint32_t> under = noise(n, alpha, false), vector(n), narrow(n), plain(n);
                    software::feedback_apply(filter, in.data(), under.data(), vector.data(), s.width, s.height, alpha,
                                             cache);
                    engine::prefer_avx2(false);
                    software::feedback_apply(filter, in.data(), under.data(), narrow.data(), s.width, s.height, alpha,
                                             cache);
                    engine::prefer_avx2(true);
                    engine::allow_avx2(false);
                    software::feedback_apply(filter, in.data(), under.data(), plain.data(), s.width, s.height, alpha,
                                             cache);
                    engine::allow_avx2(true);
                    EXPECT_TRUE(vector == plain) << (filter == Filter::Blur ? "blur " : "fade ") << s.width << "x"
                                                 << s.height << " input " << kind << " alpha " << alpha;
                    EXPECT_TRUE(narrow == plain) << "SSE2, " << (filter == Filter::Blur ? "blur " : "fade ")
                                                 << s.width << "x" << s.height << " input " << kind << " alpha "
                                                 << alpha;
                }
}

TEST_F(software_backend, FeedbackReadsTheSurfaceAsItWas) {
    // At 1280 wide the Blur taps reach two columns either side and no row
    // further. A white pixel on black spreads that far and no further, and
    // a noisy surface filtered in place gives what the filter gives of a copy.
    constexpr int kW = 1280, kH = 8;
    auto b = software::software_backend_create(kW, kH);
    std::vector<uint32_t> px(kW * kH, kBlack);
    px[4 * kW + 600] = 0xFFFFFFFFu;
    write(*b, SurfaceName::Pattern, px, kW, kH);
    Frame f;
    f.passes.push_back(feedback(Filter::Blur));
    b->draw(f);
    Pixels out = read(*b, SurfaceName::Pattern);
    for (int dx = -4; dx <= 4; ++dx) {
        uint32_t v = out.at(600 + dx, 4);
        EXPECT_EQ(v >> 24, 255u);
        if (std::abs(dx) <= 2)
            EXPECT_GT(v & 0xFFu, 0u) << dx;
        else
            EXPECT_EQ(v, kBlack) << dx;
    }
    EXPECT_EQ(out.at(600, 3), kBlack) << "no tap reaches another row at this height";

    std::vector<uint32_t> in = noise(kW * kH, 17, false), expected(kW * kH);
    write(*b, SurfaceName::Pattern, in, kW, kH);
    b->draw(f);
    software::feedback_reference(Filter::Blur, in.data(), in.data(), expected.data(), kW, kH, 255);
    out = read(*b, SurfaceName::Pattern);
    int worst = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 32; c += 8)
                worst = std::max(worst, std::abs(static_cast<int>((out.at(x, y) >> c) & 0xFF) -
                                                 static_cast<int>((expected[y * kW + x] >> c) & 0xFF)));
    EXPECT_LE(worst, 1);
}

// Shapes, quads and every filter, at a size with taps on texel edges: the
// screen's bytes and then the pattern's.
std::vector<uint8_t> draw_everything(unsigned threads) {
    constexpr int kW = 320, kH = 240;
    engine::parallel_set_threads(threads);
    auto b = software::software_backend_create(kW, kH);
    std::vector<uint32_t> sprite = noise(32 * 32, 5, false);
    engine::ImageId id = b->add_image(32, 32, reinterpret_cast<const uint8_t*>(sprite.data()));
    Frame f;
    for (uint32_t c = 0; c < 256; ++c) f.strip[c] = rgba(c, c / 3, 255 - c, 255);
    f.passes.push_back(make(SurfaceName::Pattern, kW, kH));
    f.passes.push_back(make(SurfaceName::Strip, 256, 1));
    f.passes.push_back(pass(PassKind::PaintStrip, SurfaceName::Strip));
    std::mt19937 rng(3);
    auto at = [&](int hi) { return static_cast<float>(rng() % static_cast<uint32_t>(hi * 8)) / 8.0f; };
    engine::ShapeBatch& s = f.add_shapes(SurfaceName::Pattern);
    s.opaque = true;  // every colour below has alpha 255
    for (int i = 0; i < 30000; ++i) {
        auto kind = static_cast<engine::ShapeKind>(i % 5);
        float x = at(kW), y = at(kH);
        s.shapes.push_back({x, y, kind == engine::ShapeKind::Ellipse || kind == engine::ShapeKind::Disc ? 3.0f : x + 4,
                            y + 2, static_cast<uint32_t>(rng() | 0xFF000000u), kind});
    }
    for (Filter filter : {Filter::Blur, Filter::PaletteFade}) f.passes.push_back(feedback(filter, 0.8f));
    engine::ShapeBatch& t = f.add_shapes(SurfaceName::Pattern);
    for (int i = 0; i < 2000; ++i)
        t.shapes.push_back({at(kW), at(kH), at(kW), at(kH), static_cast<uint32_t>(rng() >> 1), engine::ShapeKind::Line});
    f.passes.push_back(draw_surface(SurfaceName::Pattern, SurfaceName::Screen, Filter::PaletteLookup, 0.9f, 37));
    f.passes.push_back(draw_surface(SurfaceName::Pattern, SurfaceName::Screen, Filter::None, 0.5f));
    f.passes.push_back(draw_surface(SurfaceName::Pattern, SurfaceName::Screen, Filter::None, 1));
    engine::QuadBatch& q = f.add_quads(SurfaceName::Screen, id);
    for (int i = 0; i < 50; ++i) {
        float x = at(kW), y = at(kH), size = 32.0f * static_cast<float>(1 + i % 5) / 5.0f;
        q.quads.push_back({x, y, x + size, y + size, 0, 0, 1, 1, 0x1AFFFFFFu});
    }
    b->draw(f);
    Pixels screen = read(*b, SurfaceName::Screen), pattern = read(*b, SurfaceName::Pattern);
    screen.rgba.insert(screen.rgba.end(), pattern.rgba.begin(), pattern.rgba.end());
    return screen.rgba;
}

TEST_F(software_backend, SameBytesOnOneTwoAndAllThreads) {
    std::vector<uint8_t> one = draw_everything(1);
    EXPECT_EQ(draw_everything(2), one) << "two threads";
    EXPECT_EQ(draw_everything(0), one) << "every thread";
}

// A processor without AVX2 takes the SSE2 path (as the page does), and with
// the vector paths off the plain one: the same bytes.
TEST_F(software_backend, SameBytesWithAndWithoutVectorInstructions) {
    std::vector<uint8_t> vector = draw_everything(0);
    engine::prefer_avx2(false);
    std::vector<uint8_t> sse2 = draw_everything(0);
    engine::prefer_avx2(true);
    engine::allow_avx2(false);
    std::vector<uint8_t> plain = draw_everything(0);
    engine::allow_avx2(true);
    EXPECT_TRUE(plain == vector);
    EXPECT_TRUE(sse2 == plain) << "SSE2";
}

}  // namespace
