// The GL back end held to the filter table (engine/filters.h): every row has
// a program, and a pass through it gives what the software back end gives
// within one level, onto itself and onto another surface. A new row the GL
// back end cannot draw fails here, at creation or in its pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "backend_fixture.h"
#include "engine/backend.h"
#include "engine/filters.h"
#include "engine/frame.h"
#include "gl/programs.h"

namespace {

using engine::Filter;
using engine::Frame;
using engine::Pass;
using engine::PassKind;
using engine::SurfaceName;

std::vector<uint8_t> noise(int width, int height, uint32_t seed, bool opaque) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(opaque && i % 4 == 3 ? 255 : rng() & 0xFF);
    return px;
}

// The largest difference in any channel; -1 when the sizes differ.
int worst_difference(engine::Backend& a, engine::Backend& b, SurfaceName s) {
    std::vector<uint8_t> pa, pb;
    int wa = 0, ha = 0, wb = 0, hb = 0;
    a.read_pixels(s, pa, wa, ha);
    b.read_pixels(s, pb, wb, hb);
    if (wa != wb || ha != hb || pa.size() != pb.size()) return -1;
    int worst = 0;
    for (size_t i = 0; i < pa.size(); ++i) worst = std::max(worst, std::abs(pa[i] - pb[i]));
    return worst;
}

struct Backends {
    std::unique_ptr<engine::Backend> gl, sw;
    std::vector<engine::Backend*> both() const { return {gl.get(), sw.get()}; }
};

// Both back ends at `width` x `height` with a palette strip; gl null and
// `why` set when headless GL cannot be had or the GL back end refuses.
Backends make(int width, int height, std::string& why) {
    Backends b{testing_support::make_backend("gl", width, height, why),
               testing_support::make_backend("software", width, height, why)};
    if (!b.gl) return b;
    Frame strip;
    for (uint32_t c = 0; c < 256; ++c) strip.strip[c] = c | (255 - c) << 8 | ((c * 7) & 0xFF) << 16 | 0xFF000000u;
    Pass made;
    made.kind = PassKind::MakeSurface;
    made.target = SurfaceName::Strip;
    made.width = 256;
    made.height = 1;
    strip.passes.push_back(made);
    Pass paint;
    paint.kind = PassKind::PaintStrip;
    paint.target = SurfaceName::Strip;
    strip.passes.push_back(paint);
    for (engine::Backend* k : b.both()) k->draw(strip);
    return b;
}

// The pattern (translucent noise) and the screen (opaque noise) as every pass finds them.
struct Start {
    int width, height;
    std::vector<uint8_t> pattern = noise(width, height, 7, false), screen = noise(width, height, 8, true);
    void set_up(const Backends& b) const {
        for (engine::Backend* k : b.both()) {
            k->write_pixels(SurfaceName::Pattern, pattern.data(), width, height);
            k->write_pixels(SurfaceName::Screen, screen.data(), width, height);
        }
    }
};

Pass through(PassKind kind, Filter filter, float alpha) {
    Pass p;
    p.kind = kind;
    p.target = kind == PassKind::Feedback ? SurfaceName::Pattern : SurfaceName::Screen;
    p.source = SurfaceName::Pattern;
    p.filter = filter;
    p.alpha = alpha;
    p.crot = 77;
    return p;
}

// 1280 x 720 puts the taps of both feedback filters a pixel or two out, some on texel edges.
constexpr int kW = 1280, kH = 720;

TEST(gl_filters, EveryRowOfTheTableDrawsAsTheSoftwareBackEndDoes) {
    std::string why;
    Backends b = make(kW, kH, why);
    if (!b.gl && why.rfind("no headless OpenGL", 0) == 0) GTEST_SKIP() << why;
    ASSERT_TRUE(b.gl) << why;
    const Start start{kW, kH};
    for (const engine::FilterDef& def : engine::kFilters) {
        for (PassKind kind : {PassKind::Feedback, PassKind::DrawSurface}) {
            for (float alpha : {1.0f, 0.6f}) {
                start.set_up(b);
                Frame f;
                f.passes.push_back(through(kind, def.filter, alpha));
                for (engine::Backend* k : b.both()) k->draw(f);
                SurfaceName out = f.passes.back().target;
                int worst = worst_difference(*b.gl, *b.sw, out);
                EXPECT_GE(worst, 0) << def.name;
                EXPECT_LE(worst, 1) << def.name << (kind == PassKind::Feedback ? " onto itself" : " onto the screen")
                                    << " at alpha " << alpha;
            }
        }
    }
}

TEST(gl_filters, FilterOutsideTheTableIsASkippedPass) {
    std::string why;
    Backends b = make(64, 48, why);
    if (!b.gl) GTEST_SKIP() << why;
    const Start start{64, 48};
    start.set_up(b);
    Frame f;
    auto unknown = static_cast<Filter>(engine::kFilterCount);
    f.passes.push_back(through(PassKind::Feedback, unknown, 1));
    f.passes.push_back(through(PassKind::DrawSurface, unknown, 1));
    b.gl->draw(f);
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    b.gl->read_pixels(SurfaceName::Pattern, px, w, h);
    EXPECT_EQ(px, start.pattern);
    b.gl->read_pixels(SurfaceName::Screen, px, w, h);
    EXPECT_EQ(px, start.screen);
}

// A row of a kind it has no stage for, or taps without a tap, is refused by
// name, which makes the back end's creation fail.
TEST(gl_filters, RowTheGlBackEndCannotDrawIsRefused) {
    const engine::FilterDef rows[] = {
        {Filter::Blur, "no taps", engine::FilterKind::Taps, 0, 6.28f, 0.1f, 0.1f, 1.0f, 0.0f},
        {Filter::Blur, "a kind to come", static_cast<engine::FilterKind>(9)},
    };
    for (const engine::FilterDef& row : rows) {
        std::string error;
        EXPECT_EQ(gl::filter_fragment(row, error), "") << row.name;
        EXPECT_EQ(error.rfind(row.name, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    for (const engine::FilterDef& row : engine::kFilters) {
        std::string error;
        EXPECT_NE(gl::filter_fragment(row, error), "") << error;
    }
}

}  // namespace
