// Frames drawn through the OpenGL back end (gl/gl_backend.h), headless, and
// read back pixel by pixel.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/frame.h"
#include "gl/gl_backend.h"
#include "gl/programs.h"
#include "headless/egl_context.h"
#include "recording_backend.h"

namespace {

using engine::Filter;
using engine::Frame;
using engine::Pass;
using engine::PassKind;
using engine::ShapeKind;
using engine::SurfaceName;

using Rgba = std::array<int, 4>;

constexpr int kScreenW = 64, kScreenH = 48;

constexpr uint32_t rgba(int r, int g, int b, int a = 255) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}
Rgba unpack(uint32_t v) { return {int(v & 255), int(v >> 8 & 255), int(v >> 16 & 255), int(v >> 24)}; }

const uint32_t kBlack = rgba(0, 0, 0), kRed = rgba(255, 0, 0), kGreen = rgba(0, 255, 0), kBlue = rgba(0, 0, 255);

// Entry c of the test palette; every entry tells its column apart.
uint32_t strip_entry(int c) { return rgba(c, 255 - c, (c * 37) & 255); }

struct Picture {
    std::vector<uint8_t> px;
    int width = 0, height = 0;
    Rgba at(int x, int y) const {
        size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
        return {px[i], px[i + 1], px[i + 2], px[i + 3]};
    }
};

// ---- frames described pass by pass ------------------------------------------

void make(Frame& f, SurfaceName s, int w, int h) {
    Pass p;
    p.kind = PassKind::MakeSurface;
    p.target = s;
    p.width = w;
    p.height = h;
    f.passes.push_back(p);
}
void clear(Frame& f, SurfaceName s, uint32_t colour) {
    Pass p;
    p.kind = PassKind::Clear;
    p.target = s;
    p.rgba = colour;
    f.passes.push_back(p);
}
void rect(Frame& f, SurfaceName s, float x0, float y0, float x1, float y1, uint32_t colour) {
    f.add_shapes(s).shapes.push_back({x0, y0, x1, y1, colour, ShapeKind::Rect});
}
void draw_surface(Frame& f, SurfaceName from, SurfaceName to, Filter filter = Filter::None, float alpha = 1,
                  float crot = 0) {
    Pass p;
    p.kind = PassKind::DrawSurface;
    p.source = from;
    p.target = to;
    p.filter = filter;
    p.alpha = alpha;
    p.crot = crot;
    f.passes.push_back(p);
}
void feedback(Frame& f, SurfaceName s, Filter filter, float alpha = 1) {
    Pass p;
    p.kind = PassKind::Feedback;
    p.target = s;
    p.filter = filter;
    p.alpha = alpha;
    f.passes.push_back(p);
}
void paint_strip(Frame& f, SurfaceName s) {
    Pass p;
    p.kind = PassKind::PaintStrip;
    p.target = s;
    f.passes.push_back(p);
}
Frame new_frame() {
    Frame f;
    for (int c = 0; c < 256; ++c) f.strip[static_cast<size_t>(c)] = strip_entry(c);
    return f;
}

class GlBackendFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Mesa hands out fresh texture names unless told to reuse them, as
        // other drivers do; reuse lets a stale binding of a freed texture show.
        setenv("force_gl_names_reuse", "true", 0);
        context_ = headless::egl_open(error_);
    }
    static void TearDownTestSuite() {
        headless::egl_close(context_);
        context_ = nullptr;
    }
    void SetUp() override {
        if (!context_) GTEST_SKIP() << "no headless OpenGL: " << error_;
        std::string error;
        backend_ = gl::gl_backend_create(kScreenW, kScreenH, error);
        ASSERT_TRUE(backend_) << error;
    }
    void TearDown() override { backend_.reset(); }  // while the context is current

    Picture read(SurfaceName s) {
        Picture p;
        backend_->read_pixels(s, p.px, p.width, p.height);
        return p;
    }
    engine::Backend& backend() { return *backend_; }

    static inline headless::EglContext* context_ = nullptr;
    static inline std::string error_;
    std::unique_ptr<engine::Backend> backend_;
};
using gl_backend = GlBackendFixture;  // named after the file, for `ctest -R gl_backend`

// ---- passes ----------------------------------------------------------------------

TEST_F(gl_backend, PassesDrawInTheirOrder) {
    struct Case {
        const char* what;
        void (*describe)(Frame&);
        Rgba pattern_at_2_2, screen_at_2_2, screen_at_40_40;
    };
    const Case cases[] = {
        {"clear, shapes, then the pattern onto the screen, then shapes on the screen",
         [](Frame& f) {
             clear(f, SurfaceName::Pattern, kRed);
             rect(f, SurfaceName::Pattern, 0, 0, 4, 4, kGreen);
             clear(f, SurfaceName::Screen, kBlue);
             draw_surface(f, SurfaceName::Pattern, SurfaceName::Screen);
             rect(f, SurfaceName::Screen, 0, 0, 3, 3, kBlue);
         },
         unpack(kGreen), unpack(kBlue), unpack(kBlue)},  // the 32x32 pattern does not reach (40, 40)
        {"shapes before the clear are wiped; the screen's shapes lie under the pattern",
         [](Frame& f) {
             rect(f, SurfaceName::Pattern, 0, 0, 4, 4, kGreen);
             clear(f, SurfaceName::Pattern, kRed);
             rect(f, SurfaceName::Screen, 0, 0, 64, 48, kGreen);
             draw_surface(f, SurfaceName::Pattern, SurfaceName::Screen);
         },
         unpack(kRed), unpack(kRed), unpack(kGreen)},
        {"the pattern at half alpha blends over the screen",
         [](Frame& f) {
             clear(f, SurfaceName::Pattern, kRed);
             clear(f, SurfaceName::Screen, kBlue);
             draw_surface(f, SurfaceName::Pattern, SurfaceName::Screen, Filter::None, 0.5f);
         },
         unpack(kRed), Rgba{128, 0, 127, 255}, unpack(kBlue)},
    };
    for (const Case& c : cases) {
        Frame f = new_frame();
        make(f, SurfaceName::Pattern, 32, 32);
        c.describe(f);
        backend().draw(f);
        EXPECT_EQ(read(SurfaceName::Pattern).at(2, 2), c.pattern_at_2_2) << c.what;
        Picture screen = read(SurfaceName::Screen);
        for (size_t ch = 0; ch < 4; ++ch) EXPECT_NEAR(screen.at(2, 2)[ch], c.screen_at_2_2[ch], 1) << c.what;
        EXPECT_EQ(screen.at(40, 40), c.screen_at_40_40) << c.what;
    }
}

TEST_F(gl_backend, LostSurfaceIsSkippedUntilMadeAnew) {
    Frame f = new_frame();
    make(f, SurfaceName::Pattern, 16, 16);
    clear(f, SurfaceName::Pattern, kRed);
    backend().draw(f);
    ASSERT_TRUE(backend().surface_exists(SurfaceName::Pattern));

    backend().lose_surface(SurfaceName::Pattern);
    backend().lose_surface(SurfaceName::Screen);  // the screen is never lost
    EXPECT_FALSE(backend().surface_exists(SurfaceName::Pattern));
    EXPECT_TRUE(backend().surface_exists(SurfaceName::Screen));
    Picture gone = read(SurfaceName::Pattern);
    EXPECT_TRUE(gone.px.empty());
    EXPECT_EQ(gone.width, 0);

    // Every pass naming the lost pattern is skipped; the rest are drawn.
    Frame g = new_frame();
    clear(g, SurfaceName::Screen, kBlue);
    clear(g, SurfaceName::Pattern, kGreen);
    rect(g, SurfaceName::Pattern, 0, 0, 8, 8, kGreen);
    feedback(g, SurfaceName::Pattern, Filter::Blur);
    draw_surface(g, SurfaceName::Pattern, SurfaceName::Screen);
    rect(g, SurfaceName::Screen, 10, 10, 12, 12, kRed);
    backend().draw(g);
    EXPECT_FALSE(backend().surface_exists(SurfaceName::Pattern));
    Picture screen = read(SurfaceName::Screen);
    EXPECT_EQ(screen.at(2, 2), unpack(kBlue));
    EXPECT_EQ(screen.at(11, 11), unpack(kRed));

    // MakeSurface brings it back, transparent black at the new size.
    Frame h = new_frame();
    make(h, SurfaceName::Pattern, 8, 4);
    backend().draw(h);
    ASSERT_TRUE(backend().surface_exists(SurfaceName::Pattern));
    Picture fresh = read(SurfaceName::Pattern);
    EXPECT_EQ(fresh.width, 8);
    EXPECT_EQ(fresh.height, 4);
    EXPECT_EQ(fresh.px, std::vector<uint8_t>(8 * 4 * 4, 0));

    // Made again over a live surface, the old pixels go too.
    Frame k = new_frame();
    clear(k, SurfaceName::Pattern, kRed);
    make(k, SurfaceName::Pattern, 8, 4);
    backend().draw(k);
    EXPECT_EQ(read(SurfaceName::Pattern).px, std::vector<uint8_t>(8 * 4 * 4, 0));
}

TEST_F(gl_backend, StripIsPaintedSoColumnCOfEveryRowIsEntryC) {
    Frame f = new_frame();
    make(f, SurfaceName::Strip, 256, 2);
    clear(f, SurfaceName::Strip, kRed);  // as the recovery does: every pixel must be painted over
    paint_strip(f, SurfaceName::Strip);
    backend().draw(f);
    Picture strip = read(SurfaceName::Strip);
    ASSERT_EQ(strip.width, 256);
    ASSERT_EQ(strip.height, 2);
    for (int y = 0; y < 2; ++y)
        for (int c = 0; c < 256; ++c) ASSERT_EQ(strip.at(c, y), unpack(strip_entry(c))) << "row " << y << " column " << c;
}

// ---- the filters --------------------------------------------------------------------

// The pattern all of red `red`, looked up through the strip at `crot`, drawn to the screen.
void lookup_frame(Frame& f, int red, float crot) {
    make(f, SurfaceName::Pattern, 8, 8);
    clear(f, SurfaceName::Pattern, rgba(red, 0, 0));
    clear(f, SurfaceName::Screen, kBlack);
    draw_surface(f, SurfaceName::Pattern, SurfaceName::Screen, Filter::PaletteLookup, 1, crot);
}

TEST_F(gl_backend, PaletteLookupReadsTheStripColumnOfRedTurnedByCrot) {
    Frame f = new_frame();
    make(f, SurfaceName::Strip, 256, 1);
    paint_strip(f, SurfaceName::Strip);
    backend().draw(f);

    // The column is (red + crot) / 255 of the strip's width, wrapping only past 1.00001.
    struct Case {
        int red;
        float crot;
        int column;
    };
    const Case cases[] = {
        {255, 0, 255},     // exactly 1: the right edge, no wrap
        {255, 0.5f, 0},    // just past 1: wraps to the left edge
        {0, 0, 0},
        {64, 0, 64},
        {64, 100, 164},
        {64, 100, 164},    // the same crot again
        {200, 100, 45},    // 300 / 255 wraps to 0.176
        {100, 10.5f, 110},
        {255, 0, 255},     // back to no turn
    };
    for (const Case& c : cases) {
        Frame g = new_frame();
        lookup_frame(g, c.red, c.crot);
        backend().draw(g);
        Picture screen = read(SurfaceName::Screen);
        EXPECT_EQ(screen.at(3, 3), unpack(strip_entry(c.column))) << "red " << c.red << " crot " << c.crot;
        EXPECT_EQ(screen.at(20, 20), unpack(kBlack)) << "outside the pattern";
    }
}

TEST_F(gl_backend, PaletteLookupFollowsAStripMadeAnew) {
    Frame f = new_frame();
    make(f, SurfaceName::Strip, 256, 1);
    paint_strip(f, SurfaceName::Strip);
    lookup_frame(f, 64, 0);
    backend().draw(f);
    ASSERT_EQ(read(SurfaceName::Screen).at(3, 3), unpack(strip_entry(64)));

    // The strip is lost and made anew (the driver may hand out the old
    // texture's name again) with other colours: the lookup must read those.
    backend().lose_surface(SurfaceName::Strip);
    Frame g = new_frame();
    for (int c = 0; c < 256; ++c) g.strip[static_cast<size_t>(c)] = rgba(255 - c, c, 200);
    make(g, SurfaceName::Strip, 256, 2);
    paint_strip(g, SurfaceName::Strip);
    lookup_frame(g, 64, 0);
    backend().draw(g);
    EXPECT_EQ(read(SurfaceName::Screen).at(3, 3), (Rgba{255 - 64, 64, 200, 255}));
}

TEST_F(gl_backend, BlurOfAnIsolatedPixelKeepsAHundredthOfItsColour) {
    // At 1280x432 the taps lie two pixels out on both axes, so none reads the
    // centre pixel: what is left there is the pixel's own colour / 100.
    constexpr int kW = 1280, kH = 432, kX = 600, kY = 200;
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4, 0);
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;  // opaque black
    const size_t at = (static_cast<size_t>(kY) * kW + kX) * 4;
    px[at] = 200;
    px[at + 1] = 100;
    backend().write_pixels(SurfaceName::Pattern, px.data(), kW, kH);
    ASSERT_TRUE(backend().surface_exists(SurfaceName::Pattern));

    Frame f = new_frame();
    feedback(f, SurfaceName::Pattern, Filter::Blur);
    backend().draw(f);
    Picture pattern = read(SurfaceName::Pattern);
    ASSERT_EQ(pattern.width, kW);
    EXPECT_EQ(pattern.at(kX, kY), (Rgba{2, 1, 0, 255}));
    EXPECT_EQ(pattern.at(kX + 20, kY), (Rgba{0, 0, 0, 255}));  // beyond every tap
    // Neighbours two to the left and two above read it through their taps.
    EXPECT_GT(pattern.at(kX - 2, kY)[0], 0);
    EXPECT_GT(pattern.at(kX, kY - 2)[0], 0);
}

TEST_F(gl_backend, FeedbackFiltersDimAUniformArea) {
    // Wherever it reads, a tap of a uniform area reads the same grey x: Blur
    // keeps (x + 100 * 0.91x) / 100 = 0.92x, the Palette fade
    // (x + 16 * (0.94x - 0.004)) / 16, no filter x itself.
    struct Case {
        Filter filter;
        int grey, expect;
    };
    const Case cases[] = {
        {Filter::Blur, 100, 92}, {Filter::PaletteFade, 100, 99}, {Filter::PaletteFade, 50, 49},
        {Filter::None, 100, 100},
    };
    for (const Case& c : cases) {
        Frame f = new_frame();
        make(f, SurfaceName::Pattern, 32, 32);
        clear(f, SurfaceName::Pattern, rgba(c.grey, c.grey, c.grey));
        feedback(f, SurfaceName::Pattern, c.filter);
        backend().draw(f);
        EXPECT_EQ(read(SurfaceName::Pattern).at(16, 16), (Rgba{c.expect, c.expect, c.expect, 255}))
            << "filter " << static_cast<int>(c.filter) << " grey " << c.grey;
    }
}

// ---- images, pixels and the finished frame -----------------------------------------

TEST_F(gl_backend, QuadsSampleTheirImageUprightAndUnknownImagesDrawNothing) {
    const std::vector<uint8_t> two_rows = {255, 0, 0, 255, 255, 0, 0, 255,   // row 0 red
                                           0, 0, 255, 255, 0, 0, 255, 255};  // row 1 blue
    engine::ImageId image = backend().add_image(2, 2, two_rows.data());
    ASSERT_NE(image, 0u);
    EXPECT_EQ(backend().add_image(0, 2, two_rows.data()), 0u);

    Frame f = new_frame();
    clear(f, SurfaceName::Screen, kBlack);
    f.add_quads(SurfaceName::Screen, image).quads.push_back({0, 0, 4, 4, 0, 0, 1, 1, rgba(255, 255, 255)});
    f.add_quads(SurfaceName::Screen, image).quads.push_back({8, 0, 12, 4, 0, 0, 1, 1, rgba(255, 255, 255, 128)});
    f.add_quads(SurfaceName::Screen, image + 7).quads.push_back({16, 0, 20, 4, 0, 0, 1, 1, rgba(255, 255, 255)});
    backend().draw(f);
    Picture screen = read(SurfaceName::Screen);
    EXPECT_EQ(screen.at(1, 0), unpack(kRed));
    EXPECT_EQ(screen.at(2, 3), unpack(kBlue));
    EXPECT_NEAR(screen.at(9, 0)[0], 128, 1);  // the tint's alpha blends
    EXPECT_EQ(screen.at(17, 1), unpack(kBlack));
}

TEST_F(gl_backend, ShapesBeyondOneChunkKeepTheirOrder) {
    // 600k lines (1.2M vertices) must be drawn in more than one flush; the last
    // line, green, crosses the first ones' white and must win.
    constexpr int kLines = 600000;
    Frame f = new_frame();
    make(f, SurfaceName::Pattern, 64, 64);
    clear(f, SurfaceName::Pattern, kBlack);
    engine::ShapeBatch& b = f.add_shapes(SurfaceName::Pattern);
    for (int i = 0; i < kLines; ++i) {
        float y = static_cast<float>(i % 60);
        b.shapes.push_back({0, y, 8, y, rgba(255, 255, 255), ShapeKind::Line});
    }
    b.shapes.push_back({0, 5, 8, 5, kGreen, ShapeKind::Line});
    backend().draw(f);
    Picture p = read(SurfaceName::Pattern);
    EXPECT_EQ(p.at(3, 6), unpack(kGreen));
    EXPECT_EQ(p.at(3, 7), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(p.at(3, 61), (Rgba{0, 0, 0, 255}));
}

TEST_F(gl_backend, WrittenPixelsReadBackForEverySurface) {
    struct Case {
        SurfaceName surface;
        int width, height;
    };
    const Case cases[] = {{SurfaceName::Screen, kScreenW, kScreenH},
                          {SurfaceName::Pattern, 20, 10},  // missing before: made at the picture's size
                          {SurfaceName::Strip, 256, 1}};
    for (const Case& c : cases) {
        std::vector<uint8_t> px(static_cast<size_t>(c.width) * c.height * 4);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(c.surface));
        backend().write_pixels(c.surface, px.data(), c.width, c.height);
        Picture back = read(c.surface);
        EXPECT_EQ(back.width, c.width);
        EXPECT_EQ(back.height, c.height);
        EXPECT_EQ(back.px, px) << "surface " << static_cast<int>(c.surface);
    }
}

TEST_F(gl_backend, PresentsTheScreensFramebuffer) {
    Frame f = new_frame();
    clear(f, SurfaceName::Screen, kBlack);
    rect(f, SurfaceName::Screen, 0, 0, kScreenW, 1, kGreen);  // the top row
    backend().draw(f);
    testing_support::RecordingPresenter done;
    backend().present(done);
    ASSERT_EQ(done.shown, 1);
    ASSERT_NE(done.framebuffer, 0u);
    EXPECT_EQ(done.pixels, nullptr);
    EXPECT_EQ(done.width, kScreenW);
    EXPECT_EQ(done.height, kScreenH);

    // What the window reads from that framebuffer: row 0 is the top.
    std::vector<uint8_t> px(static_cast<size_t>(kScreenW) * kScreenH * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, done.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kScreenW, kScreenH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_EQ((Rgba{px[0], px[1], px[2], px[3]}), unpack(kGreen));
    size_t second_row = static_cast<size_t>(kScreenW) * 4;
    EXPECT_EQ((Rgba{px[second_row], px[second_row + 1], px[second_row + 2], px[second_row + 3]}), unpack(kBlack));
    EXPECT_STREQ(backend().name(), "gl");
}

// ---- the renderer ------------------------------------------------------------------

TEST(gl_backend_names, SoftwareRenderersAreTold) {
    struct Case {
        const char* name;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"swrast", true},
        {"Software Rasterizer", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(gl::renderer_name_is_software(c.name), c.software) << c.name;
}

TEST_F(gl_backend, CurrentRendererIsNamed) {
    std::string name = gl::renderer_name();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(gl::renderer_is_software(), gl::renderer_name_is_software(name));
    if (name.find("llvmpipe") != std::string::npos) {
        EXPECT_TRUE(gl::renderer_is_software());
    }
}

TEST(gl_backend_alone, ProgramThatDoesNotBuildFailsWithOneLine) {
    std::string error;
    headless::EglContext* context = headless::egl_open(error);
    if (!context) GTEST_SKIP() << "no headless OpenGL: " << error;
    const std::string vertex = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
    const std::string broken = "#version 330 core\nvoid main() { nonsense; }\n";
    const std::string fragment = gl::filter_fragment(engine::kFilters[0], error);
    ASSERT_FALSE(fragment.empty()) << error;
    // Both compile, but the plain copy reads its colour as a vec4.
    const std::string unlinked =
        "#version 330 core\nout vec3 v_vColour;\nvoid main() { gl_Position = vec4(0.0); v_vColour = vec3(1.0); }\n";
    struct Case {
        const std::string &vertex, &fragment;
    };
    const Case cases[] = {{vertex, broken}, {broken, fragment}, {unlinked, fragment}};
    for (const Case& c : cases) {
        error.clear();
        EXPECT_EQ(gl::program_build("palette lookup", c.vertex, c.fragment, error).name, 0u);
        EXPECT_EQ(error.rfind("palette lookup: ", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    EXPECT_NE(gl::program_build("plain copy", vertex, fragment, error).name, 0u) << error;
    headless::egl_close(context);
}

}  // namespace
