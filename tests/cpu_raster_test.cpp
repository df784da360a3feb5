// The CPU rasteriser against llvmpipe: every shape batch here is turned into
// vertices the one way both back ends share (engine/shapes.h), drawn once by
// the driver (through the GL back end, drawing a frame) and once by
// the rasteriser as the software back end calls it, onto the same background,
// and the two pictures must be the same to the byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/colour.h"
#include "engine/cpu_features.h"
#include "engine/draw.h"
#include "engine/parallel.h"
#include "engine/shapes.h"
#include "engine/frame.h"
#include "gl/gl_backend.h"
#include "headless/egl_context.h"
#include "software/cpu_raster.h"
#include "software/pixel_ops.h"

namespace {

using namespace engine;
using software::RasterChunk;
using software::RasterScratch;
using software::TargetView;

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// Where two pictures first differ by more than `tolerance` in a channel, and
// how many pixels do; empty when none does.
std::string difference(const Picture& a, const Picture& b, int tolerance = 0) {
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) return "sizes differ";
    size_t count = 0, first = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        bool differs = false;
        for (size_t c = 0; c < 4; ++c) differs = differs || std::abs(a.rgba[i + c] - b.rgba[i + c]) > tolerance;
        if (differs && count++ == 0) first = i / 4;
    }
    if (count == 0) return "";
    char text[128];
    std::snprintf(text, sizeof text, "%zu pixels differ, the first at (%zu, %zu)", count,
                  first % static_cast<size_t>(a.width), first / static_cast<size_t>(a.width));
    return text;
}

// A background with every pixel different, so that a pixel drawn or left
// alone by mistake shows.
std::vector<uint8_t> background(int width, int height) {
    std::vector<uint8_t> px;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            px.insert(px.end(), {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5),
                                 static_cast<uint8_t>((x + y) * 3), 255});
    return px;
}

double random_colour(std::mt19937& rng) {
    return make_colour_rgb(static_cast<double>(rng() % 256), static_cast<double>(rng() % 256),
                           static_cast<double>(rng() % 256));
}

// A shape batch filled as the program fills one: shapes in the current
// colour, the batch opaque while every colour is.
struct Shapes {
    ShapeBatch batch;
    uint32_t rgba = colour_to_rgba8(kWhite, 1);
    Shapes() { batch.opaque = true; }

    void colour(double c, double alpha = 1) {
        rgba = colour_to_rgba8(c, alpha);
        batch.opaque = batch.opaque && (rgba >> 24) == 0xFFu;
    }
    void put(double a, double b, double c, double d, ShapeKind kind) {
        batch.shapes.push_back({static_cast<float>(a), static_cast<float>(b), static_cast<float>(c),
                                static_cast<float>(d), rgba, kind});
    }
    void line(double x1, double y1, double x2, double y2) { put(x1, y1, x2, y2, ShapeKind::Line); }
    void point(double x, double y) { put(x, y, 0, 0, ShapeKind::Point); }
    void rect(double x1, double y1, double x2, double y2) { put(x1, y1, x2, y2, ShapeKind::Rect); }
    void rect_outline(double x1, double y1, double x2, double y2) {
        line(x1, y1, x2, y1);
        line(x2, y1, x2, y2);
        line(x2, y2, x1, y2);
        line(x1, y2, x1, y1);
    }
    // Within the box (x1, y1)-(x2, y2).
    void ellipse(double x1, double y1, double x2, double y2, bool outline) {
        put((x1 + x2) * 0.5, (y1 + y2) * 0.5, std::fabs(x2 - x1) * 0.5, std::fabs(y2 - y1) * 0.5,
            outline ? ShapeKind::Ellipse : ShapeKind::Disc);
    }
    void circle(double x, double y, double r, bool outline) { ellipse(x - r, y - r, x + r, y + r, outline); }
};

using Draw = std::function<void(Shapes&)>;

ShapeBatch make(const Draw& draw, int precision = kCirclePrecision) {
    Shapes s;
    s.batch.circle_precision = precision;
    draw(s);
    return std::move(s.batch);
}

// What the CPU rasteriser draws of the batch over the background, as the
// software back end draws it.
Picture by_cpu(int width, int height, const ShapeBatch& b, RasterScratch& scratch, int scale = 1) {
    Picture p{width, height, background(width, height)};
    software::raster_shapes(b, scale, 0, b.shapes.size(),
                            {reinterpret_cast<uint32_t*>(p.rgba.data()), width, height}, scratch);
    return p;
}
Picture by_cpu(int width, int height, const ShapeBatch& b, int scale = 1) {
    RasterScratch scratch;
    return by_cpu(width, height, b, scratch, scale);
}

class CpuRasterFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        context_ = headless::egl_open(error_);
        if (context_) gl_ = gl::gl_backend_create(64, 64, error_).release();
    }
    static void TearDownTestSuite() {
        delete gl_;
        headless::egl_close(context_);
        gl_ = nullptr;
        context_ = nullptr;
    }
    void SetUp() override {
        if (!gl_) GTEST_SKIP() << "no headless OpenGL: " << error_;
    }
    void TearDown() override {
        parallel_set_threads(0);
        allow_avx2(true);
    }

    // The batch drawn by the driver, as the GL back end draws a frame's shapes,
    // onto a surface holding the background.
    Picture by_driver(int width, int height, const ShapeBatch& shapes, int scale = 1) {
        std::vector<uint8_t> under = background(width, height);
        gl_->write_pixels(SurfaceName::Pattern, under.data(), width, height);
        Frame f;
        f.scale = scale;
        ShapeBatch& b = f.add_shapes(SurfaceName::Pattern);
        for (size_t i = 0; i < shapes.shapes.size(); ++i) b.shapes.push_back(shapes.shapes[i]);
        b.circle_precision = shapes.circle_precision;
        b.opaque = shapes.opaque;
        gl_->draw(f);
        Picture p{width, height, {}};
        gl_->read_pixels(SurfaceName::Pattern, p.rgba, p.width, p.height);
        return p;
    }

    // Draws both ways and requires the same picture.
    void expect_same(const char* what, int width, int height, const ShapeBatch& b) {
        EXPECT_EQ(difference(by_driver(width, height, b), by_cpu(width, height, b)), "") << what;
    }
    void expect_same(const char* what, int width, int height, const Draw& draw) {
        expect_same(what, width, height, make(draw));
    }

    static inline headless::EglContext* context_ = nullptr;
    static inline engine::Backend* gl_ = nullptr;
    static inline std::string error_;
};
using cpu_raster = CpuRasterFixture;

struct Case {
    const char* what;
    Draw draw;
    int precision = kCirclePrecision;
};

// ---- single primitives ------------------------------------------------------------

TEST_F(cpu_raster, LinesMatchTheDriver) {
    const Case cases[] = {
        // The conventions gpu_test pins down, and their neighbours.
        {"horizontal (0,0)-(10,0)", [](Shapes& c) { c.line(0, 0, 10, 0); }},
        {"vertical (5,2)-(5,12)", [](Shapes& c) { c.line(5, 2, 5, 12); }},
        {"backward (10,3)-(2,3)", [](Shapes& c) { c.line(10, 3, 2, 3); }},
        {"upward (7,12)-(7,1)", [](Shapes& c) { c.line(7, 12, 7, 1); }},
        {"diagonal down-right", [](Shapes& c) { c.line(2, 2, 12, 12); }},
        {"diagonal up-left", [](Shapes& c) { c.line(12, 12, 2, 2); }},
        {"diagonal up-right", [](Shapes& c) { c.line(2, 12, 12, 2); }},
        {"diagonal down-left", [](Shapes& c) { c.line(12, 2, 2, 12); }},
        {"shallow", [](Shapes& c) { c.line(1, 3, 14, 6); }},
        {"steep", [](Shapes& c) { c.line(3, 1, 6, 14); }},
        {"steep backward", [](Shapes& c) { c.line(6, 14, 3, 1); }},
        {"sub-pixel ends", [](Shapes& c) { c.line(1.25, 2.75, 9.5, 4.125); }},
        {"sub-pixel steep", [](Shapes& c) { c.line(4.3, 1.7, 5.1, 11.9); }},
        // Half-pixel inputs put the ends on the corners of pixel diamonds.
        {"ends on diamond corners", [](Shapes& c) { c.line(0.5, 2.5, 8.5, 6.5); }},
        {"corners, backward", [](Shapes& c) { c.line(8.5, 6.5, 0.5, 2.5); }},
        {"corners, diagonal", [](Shapes& c) { c.line(9.5, 0.5, 1.5, 8.5); }},
        {"backward on a row edge, just past a centre", [](Shapes& c) { c.line(9.001, 2.5, 2, 2.5); }},
        {"diagonal ending on a diamond's left corner", [](Shapes& c) { c.line(9.5, 2, 8.5, 3); }},
        // Within a 1/512 of the left or top edge, where snapping rounds ties
        // across zero (inputs less the 1.5 the drawing calls add).
        {"vertical at x = 1/512", [](Shapes& c) { c.line(1 / 512.0 - 1.5, 2, 1 / 512.0 - 1.5, 9); }},
        {"vertical at x = -1/512", [](Shapes& c) { c.line(-1 / 512.0 - 1.5, 9, -1 / 512.0 - 1.5, 2); }},
        {"horizontal at y = 1/512", [](Shapes& c) { c.line(9, 1 / 512.0 - 1.5, 2, 1 / 512.0 - 1.5); }},
        {"steep across x = 0", [](Shapes& c) { c.line(-3 / 512.0 - 1.5, 1, 5 / 512.0 - 1.5, 11); }},
        {"zero length", [](Shapes& c) { c.line(4, 4, 4, 4); }},
        {"zero length off centre", [](Shapes& c) { c.line(4.3, 4.8, 4.3, 4.8); }},
        {"one pixel", [](Shapes& c) { c.line(4, 4, 5, 4); }},
        {"under a pixel", [](Shapes& c) { c.line(4.1, 4.2, 4.6, 4.4); }},
        {"off the top left", [](Shapes& c) { c.line(-3, -2, 5, 6); }},
        {"off the bottom right", [](Shapes& c) { c.line(10, 12, 25, 19); }},
        {"across the whole surface", [](Shapes& c) { c.line(-20, 5, 40, 9); }},
        {"wholly outside", [](Shapes& c) { c.line(-10, -10, -2, -5); }},
        {"long and shallow", [](Shapes& c) { c.line(-1, 0, 15, 15); }},
        {"point (3.7,4.2)", [](Shapes& c) { c.point(3.7, 4.2); }},
        {"rectangle outline", [](Shapes& c) { c.rect_outline(2, 3, 11, 9); }},
        {"ellipse outline", [](Shapes& c) { c.ellipse(1.3, 2.1, 13.7, 10.4, true); }},
    };
    for (const Case& k : cases) expect_same(k.what, 16, 16, k.draw);
}

TEST_F(cpu_raster, LineEndsOnEveryQuarterPixelMatchTheDriver) {
    // A line in each 12-pixel cell: from every quarter-pixel start, in sixteen
    // directions, to an end that is on the quarter grid too.
    struct Dir {
        double dx, dy;
    };
    const Dir dirs[] = {{2.5, 0},     {-2.5, 0},     {0, 2.5},      {0, -2.5},    {2, 2},       {-2, -2},
                        {2, -2},      {-2, 2},       {2.5, 1.25},   {-2.5, 1.25}, {2.5, -1.25}, {-2.5, -1.25},
                        {1.25, 2.5},  {-1.25, 2.5},  {1.25, -2.5},  {-1.25, -2.5}};
    for (double length : {1.0, 0.5}) {
        auto draw = [&](Shapes& c) {
            int cell = 0;
            for (int fy = 0; fy < 4; ++fy)
                for (int fx = 0; fx < 4; ++fx)
                    for (const Dir& d : dirs) {
                        double x = (cell % 16) * 12 + 6 + fx * 0.25, y = (cell / 16) * 12 + 6 + fy * 0.25;
                        c.colour(1000.0 * cell + 1);
                        c.line(x, y, x + d.dx * length, y + d.dy * length);
                        ++cell;
                    }
        };
        expect_same("quarter-pixel ends", 192, 192, draw);
    }
    // Slopes that move a shifted end off the grid: one end on a quarter pixel,
    // the other anywhere.
    const Dir odd[] = {{2.9, 0.7}, {-2.9, 0.7}, {2.9, -0.7}, {-2.9, -0.7}, {0.7, 2.9}, {-0.7, 2.9},
                       {0.7, -2.9}, {-0.7, -2.9}, {1.9, 1.3}, {-1.3, -1.9}, {2.3, -2.2}, {-2.2, 2.3}};
    auto draw = [&](Shapes& c) {
        int cell = 0;
        for (bool from_grid : {true, false})
            for (int fy = 0; fy < 4; ++fy)
                for (int fx = 0; fx < 4; ++fx)
                    for (const Dir& d : odd) {
                        double x = (cell % 16) * 12 + 6 + fx * 0.25, y = (cell / 16) * 12 + 6 + fy * 0.25;
                        c.colour(1000.0 * cell + 1);
                        if (from_grid)
                            c.line(x, y, x + d.dx, y + d.dy);
                        else
                            c.line(x + d.dx, y + d.dy, x, y);
                        ++cell;
                    }
    };
    expect_same("one end on a quarter pixel", 192, 288, draw);
}

TEST_F(cpu_raster, LinesThatTellTheEndRulesApartMatchTheDriver) {
    // For each rule on whether an end moves to a pixel boundary, a line whose
    // pixels change when the rule is broken (found by search, in window
    // coordinates of 1/1024 pixel): an end on a diamond's corner, or on the
    // centre line across the major axis.
    struct Witness {
        const char* what;
        int x1, y1, x2, y2;
    };
    const Witness witnesses[] = {
        {"x-major forward, start on a corner", 20992, 30720, 24976, 31203},
        {"x-major forward, start on the centre line", 20992, 31232, 31392, 35911},
        {"x-major forward, end on a corner", 13744, 28305, 20992, 30720},
        {"x-major forward, end on the centre line", 10144, 41280, 20992, 30976},
        {"x-major backward, start on a corner, going down", 20992, 30720, 13424, 33795},
        {"x-major backward, start on a corner, going up", 20992, 30720, 18480, 28447},
        {"x-major backward, start on the centre line", 20992, 31488, 14512, 35595},
        {"x-major backward, end on a corner", 23600, 30793, 20992, 30720},
        {"x-major backward, end on the centre line", 23440, 30648, 20992, 31104},
        {"y-major downward, start on a corner, going right", 30720, 20992, 32290, 25056},
        {"y-major downward, start on a corner, going left", 30720, 20992, 21440, 30592},
        {"y-major downward, start on the centre line", 31360, 20992, 30258, 26288},
        {"y-major downward, end on a corner", 29100, 16128, 30720, 20992},
        {"y-major downward, end on the centre line", 30112, 10592, 30976, 20992},
        {"y-major upward, start on a corner", 30720, 20992, 30404, 19456},
        {"y-major upward, end on a corner", 30005, 26160, 30720, 20992},
        {"y-major upward, end on the centre line", 31655, 25296, 31488, 20992},
    };
    for (const Witness& w : witnesses) {
        auto window = [](int v) { return v / 1024.0 - 1.5; };  // less what draw_line adds
        auto draw = [&](Shapes& c) { c.line(window(w.x1), window(w.y1), window(w.x2), window(w.y2)); };
        expect_same(w.what, 64, 64, draw);
    }
}

TEST_F(cpu_raster, LinesAlongTheTopAndLeftEdgesMatchTheDriver) {
    // Ends on the 1/512 grid within a pixel of the top or left edge, where
    // snapping rounds ties across zero.
    std::mt19937 rng(5);
    auto near_zero = [&]() { return static_cast<double>(static_cast<int>(rng() % 1025) - 512) / 512.0 - 1.5; };
    auto along = [&]() { return static_cast<double>(rng() % 2048) / 512.0; };
    for (int batch = 0; batch < 8; ++batch) {
        std::vector<double> ends;
        for (int i = 0; i < 24; ++i) {
            double at = 8.0 * i + 2;
            ends.insert(ends.end(), {near_zero(), at + along(), near_zero(), at + along() + 2});  // steep, by the left
            ends.insert(ends.end(), {at + along(), near_zero(), at + along() + 2, near_zero()});  // shallow, by the top
        }
        auto draw = [&](Shapes& c) {
            for (size_t i = 0; i < ends.size(); i += 4) {
                c.colour(5000.0 * static_cast<double>(i) + 3);
                c.line(ends[i], ends[i + 1], ends[i + 2], ends[i + 3]);
            }
        };
        expect_same("by the edges", 192, 192, draw);
    }
}

TEST_F(cpu_raster, TrianglesMatchTheDriver) {
    const Case cases[] = {
        {"rectangle (2,3)-(7,9)", [](Shapes& c) { c.rect(2, 3, 7, 9); }},
        {"half-pixel rectangle", [](Shapes& c) { c.rect(2.5, 3.5, 7.5, 9.5); }},
        {"fractional rectangle", [](Shapes& c) { c.rect(1.3, 2.7, 9.9, 6.1); }},
        {"whole surface", [](Shapes& c) { c.rect(0, 0, 16, 16); }},
        {"past the edges", [](Shapes& c) { c.rect(-5, -3, 9, 30); }},
        {"thin sliver", [](Shapes& c) { c.rect(1, 4.4, 15, 4.6); }},
        {"thin steep sliver", [](Shapes& c) { c.rect(7.45, 1, 7.55, 15); }},
        {"filled ellipse", [](Shapes& c) { c.ellipse(1.3, 2.1, 13.7, 10.4, false); }},
        {"disc precision 24", [](Shapes& c) { c.circle(8.2, 7.9, 5, false); }, 24},
    };
    for (const Case& k : cases) expect_same(k.what, 16, 16, make(k.draw, k.precision));
}

TEST_F(cpu_raster, EndDiscsOnEveryQuarterPixelMatchTheDriver) {
    // The two small discs a particle may draw: radius 2, precision 16, one to
    // an 8-pixel cell, centred on every quarter pixel and on odd fractions.
    const double fractions[] = {0, 0.25, 0.5, 0.75, 0.1, 0.37, 0.62, 0.999};
    auto draw = [&](Shapes& c) {
        int cell = 0;
        for (double fy : fractions)
            for (double fx : fractions) {
                c.colour(997.0 * cell + 5);
                c.circle((cell % 8) * 8 + 4 + fx, (cell / 8) * 8 + 4 + fy, 2, false);
                ++cell;
            }
    };
    expect_same("discs", 64, 64, draw);
}

TEST_F(cpu_raster, SmallShapesFiledAsMasksMatchTheDriver) {
    // Shapes whose pixels fit a small box are worked out once as a mask (and
    // translucent ones only when none of their pixels is covered twice); the
    // larger ones are set up in every band. Each kind at random sizes and
    // sub-pixel places (half on the quarter grid) over the whole target and
    // past its edges, across the edges of the 16-row bands, overlapping in
    // random colours, at scales 1 and 2, opaque and translucent, on the AVX2
    // path and the plain one. Outlines and discs are made straight from the
    // shape, their sides eight at a time and the rest one by one: other
    // counts of sides, slivers whose sides are steeper than their cells, and
    // sizes about the largest mask go through each of those paths.
    struct MaskCase {
        const char* what;
        ShapeKind kind;
        double r_min, r_max;  // radii, or a rectangle's sides
        bool on_band_edges;   // centres within a pixel of a band's first row
        int precision = kCirclePrecision;
    };
    const MaskCase cases[] = {
        {"end dots", ShapeKind::Disc, 2, 2, false},
        {"end dots on band edges", ShapeKind::Disc, 2, 2, true},
        {"small discs", ShapeKind::Disc, 0.2, 5, false},
        {"small ellipses", ShapeKind::Ellipse, 0.2, 5, false},
        {"small ellipses on band edges", ShapeKind::Ellipse, 0.5, 3, true},
        {"large ellipses", ShapeKind::Ellipse, 5, 30, false},
        {"large discs", ShapeKind::Disc, 5, 30, false},
        {"rectangles", ShapeKind::Rect, 0.3, 12, false},
        {"points", ShapeKind::Point, 0, 0, false},
        {"small ellipses of 12 sides", ShapeKind::Ellipse, 0.2, 5, false, 12},
        {"small ellipses of 5 sides", ShapeKind::Ellipse, 0.2, 5, false, 5},
        {"small discs of 24 sides", ShapeKind::Disc, 0.2, 5, false, 24},
        {"slivers of ellipses", ShapeKind::Ellipse, 0.001, 5, false},
        {"ellipses about the largest mask", ShapeKind::Ellipse, 4.5, 6, false},
        {"discs about the largest mask", ShapeKind::Disc, 4.5, 6, false},
    };
    constexpr int kWidth = 96, kHeight = 80;
    for (bool avx2 : {true, false})
        for (int scale : {1, 2})
            for (double alpha : {1.0, 0.5})
                for (const MaskCase& k : cases) {
                    allow_avx2(avx2);
                    std::mt19937 rng(static_cast<unsigned>(scale * 100 + static_cast<int>(k.kind)));
                    auto uniform = [&](double lo, double hi) {
                        return std::uniform_real_distribution<double>(lo, hi)(rng);
                    };
                    ShapeBatch b = make([&](Shapes& c) {
                        for (int i = 0; i < 300; ++i) {
                            c.colour(random_colour(rng), alpha);
                            double x = uniform(-6, kWidth + 6) / scale, y = uniform(-6, kHeight + 6) / scale;
                            if (k.on_band_edges) y = (16.0 * (i % 6) + uniform(-1, 1)) / scale;
                            double rx = uniform(k.r_min, k.r_max), ry = uniform(k.r_min, k.r_max);
                            if (i % 2) {  // on the quarter grid, where ends and edges meet pixel centres
                                for (double* v : {&x, &y, &rx, &ry}) *v = std::round(*v * 4) / 4;
                            }
                            if (k.kind == ShapeKind::Rect)
                                c.rect(x, y, x + rx, y + ry);
                            else
                                c.put(x, y, rx, ry, k.kind);
                        }
                    });
                    b.circle_precision = k.precision;
                    EXPECT_EQ(difference(by_driver(kWidth, kHeight, b, scale), by_cpu(kWidth, kHeight, b, scale)), "")
                        << k.what << " at scale " << scale << ", alpha " << alpha << (avx2 ? ", AVX2" : ", plain");
                }
}

TEST_F(cpu_raster, ShortLinesFiledAsTheirPixelsMatchTheDriver) {
    // A line of up to nine cells whose pixels lie on the target is filed as
    // those pixels, worked out eight lines at a time in lanes whatever lies
    // between them, or by the set-up itself where the lanes leave it (by the
    // target's edges); a longer one, or one whose sides are
    // steeper than its cells, is set up again in each band. Each kind at random lengths, directions and places (half on
    // the quarter grid), across the bands' edges, in runs broken at random by
    // other shapes or each after an ellipse, opaque and translucent, on the
    // AVX2 path and the plain one.
    struct LineCase {
        const char* what;
        double lo, hi;  // lengths
        bool diagonal;  // within a hundredth of a pixel of 45 degrees
        bool by_edges;  // within three pixels of the target's edges
        bool between;   // each line after an ellipse outline, as circline trails draw them
    };
    const LineCase cases[] = {
        {"under a pixel", 0, 1, false, false, false},
        {"a few pixels", 1, 5, false, false, false},
        {"about the longest walk", 7.5, 10.5, false, false, false},
        {"longer", 10, 20, false, false, false},
        {"near diagonals", 0.5, 9, true, false, false},
        {"by the target's edges", 0, 9, false, true, false},
        {"between ellipses", 0, 9, false, false, true},
        {"between ellipses by the target's edges", 0, 9.5, false, true, true},
    };
    constexpr int kWidth = 96, kHeight = 80;
    for (bool avx2 : {true, false})
        for (double alpha : {1.0, 0.5})
            for (const LineCase& k : cases) {
                allow_avx2(avx2);
                std::mt19937 rng(static_cast<unsigned>(k.lo * 10 + k.hi));
                auto uniform = [&](double lo, double hi) {
                    return std::uniform_real_distribution<double>(lo, hi)(rng);
                };
                auto edge = [&](double size) { return rng() % 2 ? uniform(-3, 3) : size + uniform(-3, 3); };
                ShapeBatch b = make([&](Shapes& c) {
                    for (int i = 0; i < 400; ++i) {
                        c.colour(random_colour(rng), alpha);
                        double x = uniform(-6, kWidth + 6), y = uniform(-6, kHeight + 6);
                        if (k.by_edges) (rng() % 2 ? x : y) = rng() % 2 ? edge(kWidth) : edge(kHeight);
                        double length = uniform(k.lo, k.hi), turn = uniform(0, 2 * M_PI);
                        double dx = length * std::cos(turn), dy = length * std::sin(turn);
                        if (k.diagonal) dy = std::copysign(std::fabs(dx) + uniform(-0.01, 0.01), dy);
                        if (i % 2) {  // on the quarter grid, where ends and edges meet pixel centres
                            for (double* v : {&x, &y, &dx, &dy}) *v = std::round(*v * 4) / 4;
                        }
                        if (k.between) c.ellipse(x - 2, y - 1.5, x + 2, y + 1.5, true);
                        c.line(x, y, x + dx, y + dy);
                        if (rng() % 7 == 0) c.point(uniform(0, kWidth), uniform(0, kHeight));
                    }
                });
                EXPECT_EQ(difference(by_driver(kWidth, kHeight, b), by_cpu(kWidth, kHeight, b)), "")
                    << k.what << ", alpha " << alpha << (avx2 ? ", AVX2" : ", plain");
            }
}

// ---- whole batches ------------------------------------------------------------------

TEST_F(cpu_raster, RandomBatchesMatchTheDriver) {
    constexpr int kWidth = 320, kHeight = 240;
    std::mt19937 rng(2024);
    auto position = [&](double lo, double hi, double grid) {
        double v = std::uniform_real_distribution<double>(lo, hi)(rng);
        return grid > 0 ? std::round(v / grid) * grid : v;
    };
    // Short lines of random colours, anywhere on the surface and a little
    // past it; then on the quarter grid, where ties are everywhere.
    for (double grid : {0.0, 0.25}) {
        std::vector<double> ends;
        std::vector<double> colours;
        for (int i = 0; i < 10000; ++i) {
            double x = position(-4, kWidth + 4, grid), y = position(-4, kHeight + 4, grid);
            ends.insert(ends.end(), {x, y, x + position(-4, 4, grid), y + position(-4, 4, grid)});
            colours.push_back(random_colour(rng));
        }
        auto draw = [&](Shapes& c) {
            for (size_t i = 0; i < colours.size(); ++i) {
                c.colour(colours[i]);
                c.line(ends[4 * i], ends[4 * i + 1], ends[4 * i + 2], ends[4 * i + 3]);
            }
        };
        expect_same("random short lines", kWidth, kHeight, draw);
    }
    // Trail pieces as the particles draw them: a line, an ellipse outline or
    // both, with or without the two end discs.
    std::vector<double> pieces;
    for (int i = 0; i < 4000; ++i) {
        double x = position(0, kWidth, 0), y = position(0, kHeight, 0);
        pieces.insert(pieces.end(), {x, y, x + position(-5, 5, 0), y + position(-5, 5, 0), random_colour(rng),
                                     static_cast<double>(rng() % 4)});
    }
    auto trails = [&](Shapes& c) {
        c.point(10, 10);
        for (size_t i = 0; i < pieces.size(); i += 6) {
            const double* p = &pieces[i];
            c.colour(p[4]);
            int style = static_cast<int>(p[5]);
            if (style != 1) c.line(p[0], p[1], p[2], p[3]);
            if (style != 0) c.ellipse(p[0], p[1], p[2], p[3], true);
            if (style == 3) {
                c.circle(p[0], p[1], 2, false);
                c.circle(p[2], p[3], 2, false);
            }
        }
    };
    expect_same("trail pieces", kWidth, kHeight, trails);
}

TEST_F(cpu_raster, LaterPrimitivesWinWhereTheyOverlap) {
    // Red square, a green line across it, a blue square over the line, a
    // second green line on top: one mixed batch.
    auto layers = [](Shapes& c) {
        c.colour(kRed);
        c.rect(2, 2, 14, 14);
        c.colour(make_colour_rgb(0, 255, 0));
        c.line(0, 6, 15, 6);  // row 7
        c.colour(make_colour_rgb(0, 0, 255));
        c.rect(6, 4, 10, 12);
        c.colour(make_colour_rgb(0, 255, 0));
        c.line(7, 0, 7, 15);  // column 8
    };
    expect_same("layers", 16, 16, layers);
    Picture pic = by_cpu(16, 16, make(layers));
    auto at = [&](int x, int y) {
        size_t i = (static_cast<size_t>(y) * 16 + static_cast<size_t>(x)) * 4;
        return std::vector<int>{pic.rgba[i], pic.rgba[i + 1], pic.rgba[i + 2], pic.rgba[i + 3]};
    };
    EXPECT_EQ(at(3, 3), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(at(3, 7), (std::vector<int>{0, 255, 0, 255}));  // line over red
    EXPECT_EQ(at(7, 7), (std::vector<int>{0, 0, 255, 255}));  // blue square over the line
    EXPECT_EQ(at(8, 7), (std::vector<int>{0, 255, 0, 255}));  // last line over blue

    // Heavy overdraw across band edges: thousands of lines and discs crossing
    // one small area, each later one over the earlier.
    std::mt19937 rng(7);
    std::vector<double> shapes;
    for (int i = 0; i < 4000; ++i)
        shapes.insert(shapes.end(), {std::uniform_real_distribution<double>(20, 44)(rng),
                                     std::uniform_real_distribution<double>(8, 56)(rng),
                                     std::uniform_real_distribution<double>(-6, 6)(rng),
                                     std::uniform_real_distribution<double>(-6, 6)(rng), random_colour(rng)});
    auto crowd = [&](Shapes& c) {
        for (size_t i = 0; i < shapes.size(); i += 5) {
            const double* p = &shapes[i];
            c.colour(p[4]);
            if (i % 3 == 0)
                c.circle(p[0], p[1], 2, false);
            else
                c.line(p[0], p[1], p[0] + p[2], p[1] + p[3]);
        }
    };
    expect_same("crowd", 64, 64, crowd);
}

TEST_F(cpu_raster, ThreadCountDoesNotChangeThePicture) {
    std::mt19937 rng(99);
    std::vector<double> pieces;
    for (int i = 0; i < 20000; ++i)
        pieces.insert(pieces.end(), {std::uniform_real_distribution<double>(-3, 259)(rng),
                                     std::uniform_real_distribution<double>(-3, 259)(rng),
                                     std::uniform_real_distribution<double>(-4, 4)(rng),
                                     std::uniform_real_distribution<double>(-4, 4)(rng), random_colour(rng)});
    ShapeBatch batch = make([&](Shapes& c) {
        for (size_t i = 0; i < pieces.size(); i += 5) {
            const double* p = &pieces[i];
            c.colour(p[4]);
            c.line(p[0], p[1], p[0] + p[2], p[1] + p[3]);
            if (i % 4 == 0) c.circle(p[0], p[1], 2, false);
        }
    });
    Picture driver = by_driver(256, 256, batch);
    for (unsigned threads : {1u, 2u, 8u}) {
        parallel_set_threads(threads);
        Picture cpu = by_cpu(256, 256, batch);
        EXPECT_EQ(difference(driver, cpu), "") << threads << " threads";
    }
}

// ---- what is left out ----------------------------------------------------------------

TEST_F(cpu_raster, TranslucentShapesBlendAsTheDriverBlends) {
    expect_same("translucent over opaque", 16, 16, [](Shapes& c) {
        c.colour(kRed);
        c.rect(1, 1, 11, 11);
        c.colour(make_colour_rgb(0, 0, 255), 0.5);
        c.rect(2, 2, 12, 12);
        c.line(0, 5, 15, 9);
        c.circle(8, 8, 3, false);
    });
}

TEST_F(cpu_raster, ShapesFarOffTheTargetOrNotFiniteAreLeftOut) {
    // What the driver clips away entirely, and what no set-up can hold, draw
    // nothing; the shapes beside them are drawn as ever.
    auto beside = [](Shapes& c) { c.line(1, 1, 9, 2); };
    ShapeBatch alone = make(beside);
    Picture expected = by_driver(16, 16, alone);
    EXPECT_EQ(difference(expected, by_cpu(16, 16, alone)), "");
    const Case cases[] = {
        {"far away and off the target", [](Shapes& c) { c.line(-20000, -20000, -19990, -19990); }},
        {"not a number", [](Shapes& c) { c.line(NAN, 1, 6, 1); }},
        {"infinite", [](Shapes& c) { c.rect(0, 0, INFINITY, 8); }},
        {"beyond what the set-up holds", [](Shapes& c) { c.line(-1e6, 3, 5, 8); }},
    };
    for (const Case& k : cases) {
        ShapeBatch b = make([&](Shapes& c) {
            k.draw(c);
            beside(c);
        });
        EXPECT_EQ(difference(expected, by_cpu(16, 16, b)), "") << k.what;
    }
    expect_same("far away and off the target", 16, 16, cases[0].draw);
}

// ---- shape batches ----------------------------------------------------------------------

// Shapes of every kind at random, in random colours of alpha `alpha`.
ShapeBatch random_shapes(std::mt19937& rng, size_t count, int width, int height, uint32_t alpha,
                         const std::vector<ShapeKind>& kinds) {
    ShapeBatch b;
    b.opaque = alpha == 255;
    auto at = [&](double lo, double hi) { return static_cast<float>(std::uniform_real_distribution<double>(lo, hi)(rng)); };
    for (size_t i = 0; i < count; ++i) {
        Shape s{};
        s.kind = kinds.empty() ? static_cast<ShapeKind>(rng() % 5) : kinds[rng() % kinds.size()];
        s.rgba = (rng() & 0xFFFFFFu) | alpha << 24;
        s.a = at(-4, width + 4);
        s.b = at(-4, height + 4);
        switch (s.kind) {
            case ShapeKind::Line:
            case ShapeKind::Rect: s.c = s.a + at(-5, 5), s.d = s.b + at(-5, 5); break;
            case ShapeKind::Ellipse:
            case ShapeKind::Disc: s.c = at(0.5, 4), s.d = at(0.5, 4); break;
            case ShapeKind::Point: break;
        }
        b.shapes.push_back(s);
    }
    return b;
}

TEST_F(cpu_raster, ShapeBatchesMatchTheDriver) {
    struct ShapeCase {
        const char* what;
        size_t count;
        uint32_t alpha;
        std::vector<ShapeKind> kinds;  // none: every kind
        int precision;
        int tolerance;
    };
    // The long batches are past 2^19 vertices, where the batch was once cut
    // into several passes. Translucent shapes blend one primitive at a time,
    // each product rounded as the driver rounds it: the same bytes too, as
    // measured, though within one level would do.
    const ShapeCase cases[] = {
        {"every kind", 20000, 255, {}, 16, 0},
        {"every kind at precision 24", 5000, 255, {}, 24, 0},
        {"lines past 2^19 vertices", 400000, 255, {ShapeKind::Line}, 16, 0},
        {"ellipses and discs past 2^19 vertices", 30000, 255, {ShapeKind::Ellipse, ShapeKind::Disc}, 16, 0},
        {"translucent, every kind", 20000, 100, {}, 16, 0},
        {"translucent ellipses and discs past 2^19 vertices", 30000, 100, {ShapeKind::Ellipse, ShapeKind::Disc},
         16, 0},
    };
    std::mt19937 rng(31);
    for (const ShapeCase& k : cases) {
        ShapeBatch b = random_shapes(rng, k.count, 200, 150, k.alpha, k.kinds);
        b.circle_precision = k.precision;
        EXPECT_EQ(difference(by_driver(200, 150, b), by_cpu(200, 150, b), k.tolerance), "") << k.what;
    }
}

TEST(cpu_raster_alone, ShapeBinsStayBoundedWhateverTheBatch) {
    // Two million lines piled onto a small target: what the bins hold at once
    // is bounded by a pass, not by the batch.
    std::mt19937 rng(8);
    ShapeBatch b = random_shapes(rng, 2000000, 64, 64, 255, {ShapeKind::Line});
    std::vector<uint32_t> pixels(64 * 64, 0);
    RasterScratch scratch;
    software::raster_shapes(b, 1, 0, b.shapes.size(), {pixels.data(), 64, 64}, scratch);
    size_t held = 0;
    for (const RasterChunk& c : scratch.chunks)
        held += c.refs.capacity() * sizeof(uint16_t) + c.band_start.capacity() * sizeof(uint32_t) +
                c.masks.capacity() * sizeof(uint16_t);
    EXPECT_LT(held, size_t{24} << 20) << "the whole batch filed at once would be "
                                      << b.shapes.size() * 28 << " bytes";
    size_t drawn = 0;
    for (uint32_t p : pixels) drawn += p != 0;
    EXPECT_GT(drawn, size_t{64 * 60}) << "and every line is drawn";
}

TEST(cpu_raster_alone, ABatchOfManyRoundsKeepsPaintersOrder) {
    // Past a few hundred thousand shapes a batch is binned and drawn in
    // rounds, the next round binned while the bands draw this one. Drawn whole
    // it must give what it gives drawn in slices short enough to be one round
    // each: a round drawn out of turn, or bins of one round read as another's,
    // shows on a small target where every pixel is covered many times.
    std::mt19937 rng(12);
    for (uint32_t alpha : {255u, 160u}) {
        ShapeBatch b = random_shapes(rng, 700000, 48, 40, alpha, {});
        std::vector<uint32_t> sliced(48 * 40, 0xFF000000u);
        RasterScratch scratch;
        for (size_t from = 0; from < b.shapes.size(); from += 50000)
            software::raster_shapes(b, 1, from, from + 50000, {sliced.data(), 48, 40}, scratch);
        for (unsigned threads : {1u, 4u}) {
            parallel_set_threads(threads);
            std::vector<uint32_t> whole(48 * 40, 0xFF000000u);
            software::raster_shapes(b, 1, 0, b.shapes.size(), {whole.data(), 48, 40}, scratch);
            EXPECT_EQ(whole, sliced) << "alpha " << alpha << ", " << threads << " threads";
        }
        parallel_set_threads(0);
    }
}

// ---- the rasteriser alone -------------------------------------------------------------

TEST(cpu_raster_alone, ShortcutsDrawWhatTheGenericPathDraws) {
    // Small discs and outlines have shortcuts (eight in lanes, a shape a
    // lane) that must fill the pixels the generic fill does, shape by shape
    // (an outline's sides eight at a time): each kind on a grid of 8-pixel cells,
    // one shape a cell in a colour of its own, over a target as wide as the
    // driver's exact range, where floats round coarsest, on the AVX2 path and
    // the plain one. Centres anywhere, on the 1/512 grid (where snapping ties)
    // and on the quarter grid; radii the end dots' 2 and others up to past
    // where the shortcut hands over, at 32 sides too, whose discs take more
    // rows and columns.
    struct Kind {
        const char* what;
        ShapeKind kind;
        double r_min, r_max;
        int precision = kCirclePrecision;
    };
    const Kind kinds[] = {
        {"end dots", ShapeKind::Disc, 2, 2},
        {"small discs", ShapeKind::Disc, 0.2, 4.5},
        {"small outlines", ShapeKind::Ellipse, 0.2, 7.5},
        {"small discs of 32 sides", ShapeKind::Disc, 0.2, 4.5, 32},
    };
    constexpr int kWidth = 8192, kHeight = 40, kCells = kWidth / 8 * (kHeight / 8), kBatches = 24;
    std::vector<uint32_t> fast(static_cast<size_t>(kWidth) * kHeight), generic(fast.size());
    for (const Kind& k : kinds)
        for (bool avx2 : {true, false}) {
            allow_avx2(avx2);
            std::mt19937 rng(77);
            auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
            size_t differing = 0;
            for (int batch = 0; batch < kBatches && differing == 0; ++batch) {
                ShapeBatch b;
                b.opaque = true;
                b.circle_precision = k.precision;
                for (int i = 0; i < kCells; ++i) {
                    double x = (i % (kWidth / 8)) * 8 + uniform(2, 6), y = (i / (kWidth / 8)) * 8 + uniform(2, 6);
                    if (i % 3 == 1) x = std::round(x * 512) / 512, y = std::round(y * 512) / 512;
                    if (i % 3 == 2) x = std::round(x * 4) / 4, y = std::round(y * 4) / 4;
                    double rx = uniform(k.r_min, k.r_max), ry = uniform(k.r_min, k.r_max);
                    b.shapes.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(rx),
                                        static_cast<float>(ry), 0xFF000000u | static_cast<uint32_t>(i + 1), k.kind});
                }
                for (bool shortcuts : {true, false}) {
                    std::vector<uint32_t>& px = shortcuts ? fast : generic;
                    std::fill(px.begin(), px.end(), 0u);
                    software::raster_allow_shortcuts(shortcuts);
                    RasterScratch scratch;
                    software::raster_shapes(b, 1, 0, b.shapes.size(), {px.data(), kWidth, kHeight}, scratch);
                }
                software::raster_allow_shortcuts(true);
                for (size_t i = 0; i < fast.size(); ++i) differing += fast[i] != generic[i];
            }
            EXPECT_EQ(differing, 0u) << k.what << (avx2 ? ", AVX2" : ", plain");
        }
    allow_avx2(true);
}

TEST(cpu_raster_alone, OpaqueShapesReplaceAndTranslucentOnesBlend) {
    constexpr uint32_t kUnder = 0x11223344u;
    struct Line {
        const char* what;
        uint32_t rgba;
        uint32_t expected;
    };
    const Line lines[] = {
        {"opaque", 0xFF0000FFu, 0xFF0000FFu},
        {"translucent", 0x800000FFu, software::blend_over(kUnder, 0x800000FFu)},
    };
    for (const Line& k : lines) {
        ShapeBatch b;
        b.opaque = (k.rgba >> 24) == 0xFFu;
        b.shapes.push_back({0, 0, 5, 0, k.rgba, ShapeKind::Line});  // pixels 1 to 5 of row 1
        std::vector<uint32_t> pixels(8 * 8, kUnder);
        RasterScratch scratch;
        software::raster_shapes(b, 1, 0, b.shapes.size(), {pixels.data(), 8, 8}, scratch);
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(pixels[static_cast<size_t>(i)], i / 8 == 1 && i % 8 >= 1 && i % 8 < 6 ? k.expected : kUnder)
                << k.what << " at " << i % 8 << ", " << i / 8;
    }
}

}  // namespace
