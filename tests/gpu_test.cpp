// How the GL back end draws on the GPU (here llvmpipe, headless): where shapes
// land, painter's order and blending, self-draws, writes clipped to their
// surface, and vertex streams of every size, each read back pixel by pixel
// through engine::Backend.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backend_fixture.h"
#include "engine/backend.h"
#include "engine/frame.h"
#include "image/png_write.h"
#include "recording_backend.h"

namespace {

using engine::Filter;
using engine::Frame;
using engine::Pass;
using engine::PassKind;
using engine::Shape;
using engine::ShapeKind;
using engine::SurfaceName;

using Rgba = std::array<int, 4>;
using Pixel = std::pair<int, int>;  // x, y

constexpr int kScreen = 64;
constexpr uint32_t kWhite = 0xFFFFFFFFu, kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u;
const Rgba kBlackPx{0, 0, 0, 255}, kRedPx{255, 0, 0, 255}, kGreenPx{0, 255, 0, 255}, kBluePx{0, 0, 255, 255};

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    Rgba at(int x, int y) const {
        size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
    // Every pixel that differs from `background`.
    std::set<Pixel> marked(const Rgba& background) const {
        std::set<Pixel> out;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (at(x, y) != background) out.insert({x, y});
        return out;
    }
};

std::set<Pixel> block(int x0, int y0, int x1, int y1) {  // [x0, x1) x [y0, y1)
    std::set<Pixel> out;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) out.insert({x, y});
    return out;
}

void expect_near(const Rgba& got, const Rgba& want, int tolerance, const char* what) {
    for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << what << ", channel " << c;
}

Shape line(float x1, float y1, float x2, float y2, uint32_t rgba) { return {x1, y1, x2, y2, rgba, ShapeKind::Line}; }
Shape rect(float x0, float y0, float x1, float y1, uint32_t rgba) { return {x0, y0, x1, y1, rgba, ShapeKind::Rect}; }
Shape point(float x, float y, uint32_t rgba) { return {x, y, 0, 0, rgba, ShapeKind::Point}; }

Pass pass(PassKind kind, SurfaceName target) {
    Pass p;
    p.kind = kind;
    p.target = target;
    return p;
}

// A frame that makes the pattern `width` x `height` and clears it opaque black.
Frame pattern_frame(int width, int height) {
    Frame f;
    Pass made = pass(PassKind::MakeSurface, SurfaceName::Pattern);
    made.width = width;
    made.height = height;
    f.passes.push_back(made);
    Pass cleared = pass(PassKind::Clear, SurfaceName::Pattern);
    cleared.rgba = 0xFF000000u;
    f.passes.push_back(cleared);
    return f;
}

std::vector<uint8_t> noise(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (uint8_t& v : px) v = static_cast<uint8_t>(rng() & 0xFF);
    return px;
}

class GpuFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        backend_ = testing_support::make_backend("gl", kScreen, kScreen, why);
        if (!backend_) GTEST_SKIP() << why;
    }
    void TearDown() override { backend_.reset(); }  // while the context is current

    Picture read(SurfaceName s) {
        Picture p;
        backend_->read_pixels(s, p.rgba, p.width, p.height);
        return p;
    }
    engine::Backend& backend() { return *backend_; }

    std::unique_ptr<engine::Backend> backend_;
};
// Named after the file so that `ctest -R gpu` picks these tests.
using gpu = GpuFixture;

// ---- where things land --------------------------------------------------------

TEST_F(gpu, LinesPointsAndRectanglesLandOnTheirPixels) {
    struct Placement {
        const char* what;
        Shape shape;
        std::set<Pixel> pixels;
    };
    const Placement cases[] = {
        // Lines move one pixel down and right; the first point's pixel is drawn, the last one's is not.
        {"horizontal line (0,0)-(10,0)", line(0, 0, 10, 0, kWhite), block(1, 1, 11, 2)},
        {"vertical line (5,2)-(5,12)", line(5, 2, 5, 12, kWhite), block(6, 3, 7, 13)},
        {"backward line (10,3)-(2,3)", line(10, 3, 2, 3, kWhite), block(4, 4, 12, 5)},
        {"point (3,4)", point(3, 4, kWhite), block(4, 5, 5, 6)},
        {"point (3.7,4.2) floors", point(3.7f, 4.2f, kWhite), block(4, 5, 5, 6)},
        // Rectangles use the coordinates as given: [x1, x2) x [y1, y2).
        {"filled rectangle (2,3)-(7,9)", rect(2, 3, 7, 9, kWhite), block(2, 3, 7, 9)},
        {"full-surface rectangle", rect(0, 0, 16, 16, kWhite), block(0, 0, 16, 16)},
    };
    for (const Placement& p : cases) {
        Frame f = pattern_frame(16, 16);
        f.add_shapes(SurfaceName::Pattern).shapes.push_back(p.shape);
        backend().draw(f);
        Picture pic = read(SurfaceName::Pattern);
        EXPECT_EQ(pic.marked(kBlackPx), p.pixels) << p.what;
        EXPECT_EQ(pic.at(p.pixels.begin()->first, p.pixels.begin()->second), (Rgba{255, 255, 255, 255})) << p.what;
    }
}

TEST_F(gpu, ScreenReadsBackTopRowFirstAndSavesAnUprightPng) {
    Frame f;
    Pass cleared = pass(PassKind::Clear, SurfaceName::Screen);
    cleared.rgba = 0xFF000000u;
    f.passes.push_back(cleared);
    f.add_shapes(SurfaceName::Screen).shapes.push_back(rect(0, 0, kScreen, 2, kGreen));  // the top two rows
    backend().draw(f);
    testing_support::RecordingPresenter shown;
    backend().present(shown);
    EXPECT_NE(shown.framebuffer, 0u);
    Picture screen = read(SurfaceName::Screen);
    EXPECT_EQ(screen.marked(kBlackPx), block(0, 0, kScreen, 2));

    std::string path = testing::TempDir() + "gpu_test_shot.png";
    std::string error;
    ASSERT_TRUE(engine::png_write_rgba(path, screen.width, screen.height, screen.rgba.data(), error)) << error;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(image.width, static_cast<png_uint_32>(kScreen));
    EXPECT_EQ(back, screen.rgba);
    EXPECT_EQ((Rgba{back[0], back[1], back[2], back[3]}), kGreenPx);
    std::remove(path.c_str());

    EXPECT_FALSE(engine::png_write_rgba("/nonexistent-dir/x.png", 1, 1, back.data(), error));
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

TEST_F(gpu, WritesAreClippedToTheirTarget) {
    // A picture larger than the screen, whose pixel (x, y) is (3x, 3y, 7): the
    // screen keeps its size and takes the part that fits.
    constexpr int kW = kScreen + 16, kH = kScreen + 8;
    std::vector<uint8_t> big;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) big.insert(big.end(), {uint8_t(3 * x), uint8_t(3 * y), 7, 255});
    backend().write_pixels(SurfaceName::Screen, big.data(), kW, kH);
    Picture screen = read(SurfaceName::Screen);
    ASSERT_EQ(screen.width, kScreen);
    for (int y = 0; y < kScreen; ++y)
        for (int x = 0; x < kScreen; ++x) ASSERT_EQ(screen.at(x, y), (Rgba{3 * x, 3 * y, 7, 255})) << x << "," << y;

    // The palette's 256 columns painted into a narrower surface: the first 16.
    Frame f = pattern_frame(16, 3);
    for (uint32_t c = 0; c < 256; ++c) f.strip[c] = c | 0xFF000000u;
    f.passes.push_back(pass(PassKind::PaintStrip, SurfaceName::Pattern));
    backend().draw(f);
    Picture strip = read(SurfaceName::Pattern);
    ASSERT_EQ(strip.width, 16);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(strip.at(x, y), (Rgba{x, 0, 0, 255})) << x << "," << y;
}

TEST_F(gpu, ImpossibleSurfaceIsMissingAndItsPassesAreSkipped) {
    Frame f = pattern_frame(0, 8);
    f.add_shapes(SurfaceName::Pattern).shapes.push_back(rect(0, 0, 4, 4, kRed));
    Pass onto_screen = pass(PassKind::DrawSurface, SurfaceName::Screen);
    onto_screen.source = SurfaceName::Pattern;
    f.passes.push_back(onto_screen);
    backend().draw(f);
    EXPECT_FALSE(backend().surface_exists(SurfaceName::Pattern));
    Picture none = read(SurfaceName::Pattern);
    EXPECT_TRUE(none.rgba.empty());
    EXPECT_EQ(none.width, 0);
    EXPECT_TRUE(read(SurfaceName::Screen).marked(kBlackPx).empty());  // the screen starts opaque black
}

// ---- a surface drawn onto itself -----------------------------------------------

// A filter whose taps reach the neighbours, through a self-draw, gives what
// it gives drawing an identical copy onto the same picture: the self-draw
// reads the target as it stood before, not as the draw changes it. At
// 1280 x 480 the taps lie one to two pixels out.
TEST_F(gpu, SelfDrawReadsTheOldPicture) {
    constexpr int kW = 1280, kH = 480;
    std::string why;
    backend_ = testing_support::make_backend("gl", kW, kH, why);
    ASSERT_TRUE(backend_) << why;
    const std::vector<uint8_t> px = noise(kW, kH, 3);
    for (SurfaceName self : {SurfaceName::Screen, SurfaceName::Pattern}) {
        for (Filter filter : {Filter::Blur, Filter::PaletteFade}) {
            SurfaceName other = self == SurfaceName::Screen ? SurfaceName::Pattern : SurfaceName::Screen;
            for (SurfaceName s : {SurfaceName::Screen, SurfaceName::Pattern, SurfaceName::Strip})
                backend().write_pixels(s, px.data(), kW, kH);
            Frame f;
            Pass feedback = pass(PassKind::Feedback, self);
            feedback.filter = filter;
            f.passes.push_back(feedback);
            Pass copy = pass(PassKind::DrawSurface, other);
            copy.source = SurfaceName::Strip;
            copy.filter = filter;
            f.passes.push_back(copy);
            backend().draw(f);
            Picture through_itself = read(self), through_a_copy = read(other);
            EXPECT_NE(through_itself.rgba, px) << "the filter changed nothing";
            EXPECT_EQ(through_itself.rgba, through_a_copy.rgba)
                << "surface " << static_cast<int>(self) << " filter " << static_cast<int>(filter);
        }
    }
}

// ---- painter's order and blending --------------------------------------------

// Red square, a green line across it, a blue square over the line's middle, a
// second green line on top: whatever comes later must show.
void add_layers(engine::ShapeBatch& b, uint32_t alpha) {
    uint32_t a = alpha << 24;
    b.shapes.push_back(rect(2, 2, 14, 14, (kRed & 0xFFFFFFu) | a));
    b.shapes.push_back(line(0, 6, 15, 6, (kGreen & 0xFFFFFFu) | a));  // row 7
    b.shapes.push_back(rect(6, 4, 10, 12, (kBlue & 0xFFFFFFu) | a));
    b.shapes.push_back(line(7, 0, 7, 15, (kGreen & 0xFFFFFFu) | a));  // column 8
    b.opaque = alpha == 255;
}

TEST_F(gpu, OpaqueMixedBatchKeepsPaintersOrder) {
    // Neighbouring sequence numbers must stay apart over the whole range a
    // chunk of 2^20 vertices reaches: the layers first, and after as many
    // lines (off the surface) as leave room for just them in the chunk.
    for (size_t before : {size_t{0}, (size_t{1} << 19) - 8}) {
        SCOPED_TRACE(before);
        Frame f = pattern_frame(16, 16);
        engine::ShapeBatch& b = f.add_shapes(SurfaceName::Pattern);
        for (size_t i = 0; i < before; ++i) b.shapes.push_back(line(-40, -30, -20, -30, kWhite));
        add_layers(b, 255);
        backend().draw(f);
        Picture pic = read(SurfaceName::Pattern);
        EXPECT_EQ(pic.at(3, 3), kRedPx);
        EXPECT_EQ(pic.at(3, 7), kGreenPx);  // line over red
        EXPECT_EQ(pic.at(7, 7), kBluePx);   // blue square over the line
        EXPECT_EQ(pic.at(7, 5), kBluePx);
        EXPECT_EQ(pic.at(8, 5), kGreenPx);  // last line over blue
        EXPECT_EQ(pic.at(8, 7), kGreenPx);
        EXPECT_EQ(pic.at(8, 3), kGreenPx);  // last line over red
        EXPECT_EQ(pic.at(0, 0), kBlackPx);
    }

    // A second such batch on the same target starts from fresh depth.
    Frame g;
    engine::ShapeBatch& b = g.add_shapes(SurfaceName::Pattern);
    b.shapes.push_back(line(0, 6, 15, 6, kRed));
    b.shapes.push_back(rect(0, 0, 1, 1, kRed));
    backend().draw(g);
    Picture again = read(SurfaceName::Pattern);
    EXPECT_EQ(again.at(8, 7), kRedPx);
    EXPECT_EQ(again.at(0, 0), kRedPx);
}

TEST_F(gpu, TranslucentMixedBatchBlendsInOrder) {
    Frame f = pattern_frame(16, 16);
    add_layers(f.add_shapes(SurfaceName::Pattern), 128);
    backend().draw(f);
    Picture pic = read(SurfaceName::Pattern);
    // Each layer keeps half of what lies beneath (alpha byte 128 = 0.502).
    auto over = [](Rgba under, Rgba colour) {
        Rgba out{};
        for (size_t c = 0; c < 3; ++c) out[c] = (colour[c] * 128 + under[c] * 127 + 127) / 255;
        out[3] = 255;
        return out;
    };
    Rgba red = over(kBlackPx, kRedPx);
    Rgba red_green = over(red, kGreenPx);
    Rgba red_green_blue = over(red_green, kBluePx);
    expect_near(pic.at(3, 3), red, 1, "red");
    expect_near(pic.at(3, 7), red_green, 1, "green over red");
    expect_near(pic.at(7, 7), red_green_blue, 1, "blue over green over red");
    expect_near(pic.at(8, 7), over(red_green_blue, kGreenPx), 1, "green over all");
    expect_near(pic.at(8, 5), over(over(red, kBluePx), kGreenPx), 1, "green over blue over red");
}

TEST_F(gpu, SourceOverBlendsColourAndAlpha) {
    // A quarter-alpha white (byte 64) onto opaque black, and onto a transparent surface.
    struct Case {
        const char* what;
        uint32_t under;
        Rgba expect;
    };
    const Case cases[] = {{"onto black", 0xFF000000u, {64, 64, 64, 255}}, {"onto nothing", 0, {64, 64, 64, 64}}};
    for (const Case& c : cases) {
        Frame f = pattern_frame(4, 4);
        Pass cleared = pass(PassKind::Clear, SurfaceName::Pattern);
        cleared.rgba = c.under;
        f.passes.push_back(cleared);
        engine::ShapeBatch& b = f.add_shapes(SurfaceName::Pattern);
        b.shapes.push_back(rect(0, 0, 4, 4, 0x40FFFFFFu));
        b.opaque = false;
        backend().draw(f);
        expect_near(read(SurfaceName::Pattern).at(1, 1), c.expect, 1, c.what);
    }
}

TEST_F(gpu, ClearReplacesTheWholeTarget) {
    Frame f = pattern_frame(8, 8);
    f.add_shapes(SurfaceName::Pattern).shapes.push_back(rect(0, 0, 4, 4, kWhite));
    Pass cleared = pass(PassKind::Clear, SurfaceName::Pattern);
    cleared.rgba = 10 | 20 << 8 | 30 << 16 | 128u << 24;
    f.passes.push_back(cleared);
    backend().draw(f);
    EXPECT_TRUE(read(SurfaceName::Pattern).marked({10, 20, 30, 128}).empty());
}

// ---- vertex streams ---------------------------------------------------------------

// Batches of every size one after another, over two frames, so the streams
// grow, fill, start afresh and split a batch in chunks: every batch lands whole.
TEST_F(gpu, BatchesOfEverySizeLandWhole) {
    constexpr int kSize = 64;
    const uint8_t white_px[4] = {255, 255, 255, 255};
    engine::ImageId white = backend().add_image(1, 1, white_px);
    ASSERT_NE(white, 0u);
    const size_t line_counts[] = {1, 100000, 3, 600000, 2, 40000};
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        Frame f = pattern_frame(kSize, kSize);
        std::set<Pixel> want;
        int x = 0;
        for (size_t count : line_counts) {
            // Lines 4 pixels long, row by row down a band of their own.
            engine::ShapeBatch& b = f.add_shapes(SurfaceName::Pattern);
            for (size_t i = 0; i < count; ++i) {
                auto y = static_cast<float>(i % (kSize - 1));
                b.shapes.push_back(line(static_cast<float>(x), y, static_cast<float>(x + 4), y, kWhite));
            }
            std::set<Pixel> band = block(x + 1, 1, x + 5, 1 + static_cast<int>(std::min<size_t>(count, kSize - 1)));
            want.insert(band.begin(), band.end());
            x += 6;
        }
        // Quads past a chunk's vertices (six a quad): a white pixel each, row by row over a band.
        engine::QuadBatch& q = f.add_quads(SurfaceName::Pattern, white);
        for (int i = 0; i < 200000; ++i) {
            auto qx = static_cast<float>(x + i % 4), qy = static_cast<float>((i / 4) % kSize);
            q.quads.push_back({qx, qy, qx + 1, qy + 1, 0, 0, 1, 1, kWhite});
        }
        std::set<Pixel> band = block(x, 0, x + 4, kSize);
        want.insert(band.begin(), band.end());
        backend().draw(f);
        EXPECT_EQ(read(SurfaceName::Pattern).marked(kBlackPx), want);
    }
}

}  // namespace
