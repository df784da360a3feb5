// The OpenGL renderer (gl/gpu.h), drawn headless and read back pixel by pixel.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "canvas_draw.h"
#include "engine/colour.h"
#include "engine/draw.h"
#include "gl/gpu.h"
#include "headless/egl_context.h"
#include "image/png_write.h"

namespace {

using namespace engine;
using namespace testing_support;

using Rgba = std::array<int, 4>;
using Pixel = std::pair<int, int>;  // x, y

constexpr int kScreen = 64;
constexpr double kGreen = 255.0 * 256, kBlue = 255.0 * 65536;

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
    for (size_t c = 0; c < 4; ++c)
        EXPECT_NEAR(got[c], want[c], tolerance) << what << ", channel " << c;
}

const Rgba kBlack{0, 0, 0, 255}, kRedPx{255, 0, 0, 255}, kGreenPx{0, 255, 0, 255}, kBluePx{0, 0, 255, 255};

class GpuFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        context_ = headless::egl_open(error_);
        if (context_) gpu_ = gpu_create(canvas_, kScreen, kScreen, error_);
    }
    static void TearDownTestSuite() {
        gpu_destroy(gpu_);
        headless::egl_close(context_);
        gpu_ = nullptr;
        context_ = nullptr;
    }
    void SetUp() override {
        if (!gpu_) GTEST_SKIP() << "no headless OpenGL: " << error_;
        gpu_begin_frame(*gpu_);
        draw_set_colour(canvas_, 0);
        draw_set_alpha(canvas_, 1);
        draw_clear_alpha(*gpu_, canvas_, 0, 1);
    }

    // A fresh surface, cleared opaque black and made the target.
    SurfaceId target(int width, int height) {
        SurfaceId s = surface_create(renderer(), width, height);
        EXPECT_NE(s, 0u);
        EXPECT_TRUE(surface_set_target(renderer(), s));
        draw_clear_alpha(renderer(), canvas_, 0, 1);
        return s;
    }
public:
    Picture read(SurfaceId s) {
        Picture p{surface_width(renderer(), s), surface_height(renderer(), s), {}};
        surface_read_pixels(renderer(), s, p.rgba);
        return p;
    }
    Picture read_screen() {
        Picture p{gpu_screen_width(renderer()), gpu_screen_height(renderer()), {}};
        gpu_read_screen(renderer(), p.rgba);
        return p;
    }
protected:
    Gpu& renderer() { return *gpu_; }
    Canvas& canvas() { return canvas_; }

    static inline headless::EglContext* context_ = nullptr;
    static inline Gpu* gpu_ = nullptr;
    static inline Canvas canvas_;
    static inline std::string error_;
};
// Named after the file so that `ctest -R gpu` picks these tests.
using gpu = GpuFixture;

// ---- where things land --------------------------------------------------------

struct Placement {
    const char* what;
    void (*draw)(Canvas&);
    std::set<Pixel> pixels;
};

TEST_F(gpu, LinesPointsAndRectanglesLandOnTheirPixels) {
    const Placement cases[] = {
        // Lines move one pixel down and right; the first point's pixel is drawn, the last one's is not.
        {"horizontal line (0,0)-(10,0)", [](Canvas& c) { draw_line(c, 0, 0, 10, 0); }, block(1, 1, 11, 2)},
        {"vertical line (5,2)-(5,12)", [](Canvas& c) { draw_line(c, 5, 2, 5, 12); }, block(6, 3, 7, 13)},
        {"backward line (10,3)-(2,3)", [](Canvas& c) { draw_line(c, 10, 3, 2, 3); }, block(4, 4, 12, 5)},
        {"point (3,4)", [](Canvas& c) { draw_point(c, 3, 4); }, block(4, 5, 5, 6)},
        {"point (3.7,4.2) floors", [](Canvas& c) { draw_point(c, 3.7, 4.2); }, block(4, 5, 5, 6)},
        // Shapes use the coordinates as given: [x1, x2) x [y1, y2).
        {"filled rectangle (2,3)-(7,9)", [](Canvas& c) { draw_rectangle(c, 2, 3, 7, 9, false); },
         block(2, 3, 7, 9)},
        {"full-surface rectangle", [](Canvas& c) { draw_rectangle(c, 0, 0, 16, 16, false); }, block(0, 0, 16, 16)},
    };
    for (const Placement& p : cases) {
        SurfaceId s = target(16, 16);
        draw_set_colour(canvas(), kWhite);
        p.draw(canvas());
        Picture pic = read(s);
        EXPECT_EQ(pic.marked(kBlack), p.pixels) << p.what;
        EXPECT_EQ(pic.at(p.pixels.begin()->first, p.pixels.begin()->second), (Rgba{255, 255, 255, 255})) << p.what;
        surface_free(renderer(), s);
    }
}

TEST_F(gpu, ScreenAndSurfacesReadBackTopRowFirst) {
    // Top two rows red on the screen.
    draw_set_colour(canvas(), kRed);
    draw_rectangle(canvas(), 0, 0, kScreen, 2, false);
    EXPECT_NE(gpu_end_frame(renderer()), 0u);
    Picture screen = read_screen();
    EXPECT_EQ(screen.marked(kBlack), block(0, 0, kScreen, 2));

    // Pixels written top row first come back the same, and a texture drawn
    // from them keeps its top row (v = 0) on top.
    const std::vector<uint8_t> two_rows = {255, 0, 0, 255, 255, 0, 0, 255,   // row 0 red
                                           0, 0, 255, 255, 0, 0, 255, 255};  // row 1 blue
    SurfaceId s = target(2, 2);
    surface_write_pixels(renderer(), s, 0, 0, 2, 2, two_rows.data());
    EXPECT_EQ(read(s).rgba, two_rows);

    TextureId tex = texture_create(renderer(), 2, 2, two_rows.data());
    SurfaceId big = target(4, 4);
    draw_textured_quad(canvas(), tex, 0, 0, 4, 4, 0, 0, 1, 1, kWhite, 1);
    Picture pic = read(big);
    EXPECT_EQ(pic.at(1, 0), kRedPx);
    EXPECT_EQ(pic.at(2, 1), kRedPx);
    EXPECT_EQ(pic.at(1, 2), kBluePx);
    EXPECT_EQ(pic.at(3, 3), kBluePx);
    texture_free(renderer(), tex);
    surface_free(renderer(), s);
    surface_free(renderer(), big);
}

TEST_F(gpu, WrittenBlocksAreClippedToTheScreenAndToSurfaces) {
    // A 4x4 block whose pixel (x, y) is (60x, 60y, 7), written two left and one up of the corner.
    std::vector<uint8_t> blk;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) blk.insert(blk.end(), {uint8_t(60 * x), uint8_t(60 * y), 7, 255});
    SurfaceId surface = target(8, 8);
    struct Case {
        const char* what;
        void (*write)(Gpu&, SurfaceId, int, int, const std::vector<uint8_t>&);
        Picture (*read)(GpuFixture&, SurfaceId);
    };
    const Case cases[] = {
        {"screen", [](Gpu& g, SurfaceId, int x, int y, const std::vector<uint8_t>& px) {
             gpu_write_screen(g, x, y, 4, 4, px.data()); },
         [](GpuFixture& f, SurfaceId) { return f.read_screen(); }},
        {"surface", [](Gpu& g, SurfaceId s, int x, int y, const std::vector<uint8_t>& px) {
             surface_write_pixels(g, s, x, y, 4, 4, px.data()); },
         [](GpuFixture& f, SurfaceId s) { return f.read(s); }},
    };
    for (const Case& c : cases) {
        c.write(renderer(), surface, -2, -1, blk);
        c.write(renderer(), surface, 100, 0, blk);  // wholly outside: nothing
        Picture pic = c.read(*this, surface);
        EXPECT_EQ(pic.marked(kBlack), block(0, 0, 2, 3)) << c.what;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(pic.at(x, y), (Rgba{60 * (x + 2), 60 * (y + 1), 7, 255})) << c.what << " " << x << "," << y;
    }
    surface_free(renderer(), surface);
}

TEST_F(gpu, ScreenDrawnOntoItselfReadsTheOldPictureAndKeepsItsTexture) {
    std::vector<uint8_t> columns;
    for (int y = 0; y < kScreen; ++y)
        for (int x = 0; x < kScreen; ++x) columns.insert(columns.end(), {uint8_t(x * 3), uint8_t(y), 9, 255});
    gpu_write_screen(renderer(), 0, 0, kScreen, kScreen, columns.data());
    TextureId screen = gpu_screen_texture(renderer());
    ASSERT_NE(screen, 0u);
    texture_free(renderer(), screen);  // refused: the screen's texture goes only with the screen
    EXPECT_EQ(gpu_screen_texture(renderer()), screen);
    draw_textured_quad(canvas(), screen, 4, 0, 4 + kScreen, kScreen, 0, 0, 1, 1, kWhite, 1);
    Picture pic = read_screen();
    for (int y = 0; y < kScreen; ++y)
        for (int x = 0; x < kScreen; ++x) {
            int from = x < 4 ? x : x - 4;
            ASSERT_EQ(pic.at(x, y), (Rgba{from * 3, y, 9, 255})) << x << "," << y;
        }
}

TEST_F(gpu, ScreenshotWritesAnUprightPng) {
    draw_set_colour(canvas(), kGreen);
    draw_rectangle(canvas(), 0, 0, kScreen, 1, false);
    Picture screen = read_screen();
    std::string path = testing::TempDir() + "gpu_test_shot.png";
    std::string error;
    ASSERT_TRUE(png_write_rgba(path, screen.width, screen.height, screen.rgba.data(), error)) << error;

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

    EXPECT_FALSE(png_write_rgba("/nonexistent-dir/x.png", 1, 1, back.data(), error));
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

// ---- painter's order and blending --------------------------------------------

// Red square, a green line across it, a blue square over the line's middle, a
// second green line on top: whatever comes later must show.
void draw_layers(Canvas& c, double alpha) {
    draw_set_alpha(c, alpha);
    draw_set_colour(c, kRed);
    draw_rectangle(c, 2, 2, 14, 14, false);
    draw_set_colour(c, kGreen);
    draw_line(c, 0, 6, 15, 6);  // row 7
    draw_set_colour(c, kBlue);
    draw_rectangle(c, 6, 4, 10, 12, false);
    draw_set_colour(c, kGreen);
    draw_line(c, 7, 0, 7, 15);  // column 8
}

TEST_F(gpu, OpaqueMixedBatchKeepsPaintersOrder) {
    SurfaceId s = target(16, 16);
    // Neighbouring sequence numbers must stay apart across the whole 24-bit range.
    for (uint32_t first_seq : {0u, (1u << 23) + 1, kBatchSeqLimit - 8}) {
        SCOPED_TRACE(first_seq);
        draw_clear_alpha(renderer(), canvas(), 0, 1);
        canvas().batch.next_seq = first_seq;  // as if that many primitives came before
        draw_layers(canvas(), 1);
        ASSERT_TRUE(canvas().batch.opaque);
        ASSERT_EQ(canvas().batch.runs.size(), 4u);  // really mixed in one batch
        Picture pic = read(s);
        EXPECT_EQ(pic.at(3, 3), kRedPx);
        EXPECT_EQ(pic.at(3, 7), kGreenPx);  // line over red
        EXPECT_EQ(pic.at(7, 7), kBluePx);   // blue square over the line
        EXPECT_EQ(pic.at(7, 5), kBluePx);
        EXPECT_EQ(pic.at(8, 5), kGreenPx);  // last line over blue
        EXPECT_EQ(pic.at(8, 7), kGreenPx);
        EXPECT_EQ(pic.at(8, 3), kGreenPx);  // last line over red
        EXPECT_EQ(pic.at(0, 0), kBlack);
    }

    // A second such batch on the same target starts from fresh depth.
    draw_set_colour(canvas(), kRed);
    draw_line(canvas(), 0, 6, 15, 6);
    draw_rectangle(canvas(), 0, 0, 1, 1, false);
    Picture again = read(s);
    EXPECT_EQ(again.at(8, 7), kRedPx);
    EXPECT_EQ(again.at(0, 0), kRedPx);
    surface_free(renderer(), s);
}

TEST_F(gpu, TranslucentMixedBatchBlendsInOrder) {
    SurfaceId s = target(16, 16);
    draw_layers(canvas(), 0.5);
    ASSERT_FALSE(canvas().batch.opaque);
    Picture pic = read(s);
    // Each layer keeps half of what lies beneath (alpha byte 128 = 0.502).
    auto over = [](Rgba under, Rgba colour) {
        Rgba out{};
        for (size_t c = 0; c < 3; ++c) out[c] = (colour[c] * 128 + under[c] * 127 + 127) / 255;
        out[3] = 255;
        return out;
    };
    Rgba red = over(kBlack, kRedPx);
    Rgba red_green = over(red, kGreenPx);
    Rgba red_green_blue = over(red_green, kBluePx);
    expect_near(pic.at(3, 3), red, 1, "red");
    expect_near(pic.at(3, 7), red_green, 1, "green over red");
    expect_near(pic.at(7, 7), red_green_blue, 1, "blue over green over red");
    expect_near(pic.at(8, 7), over(red_green_blue, kGreenPx), 1, "green over all");
    expect_near(pic.at(8, 5), over(over(red, kBluePx), kGreenPx), 1, "green over blue over red");
    surface_free(renderer(), s);
}

TEST_F(gpu, SourceOverBlendsColourAndAlpha) {
    // Onto opaque black, and onto a transparent surface.
    SurfaceId s = target(4, 4);
    draw_set_colour(canvas(), kWhite);
    draw_set_alpha(canvas(), 0.25);  // byte 64
    draw_rectangle(canvas(), 0, 0, 4, 4, false);
    expect_near(read(s).at(1, 1), {64, 64, 64, 255}, 1, "onto black");

    draw_clear_alpha(renderer(), canvas(), 0, 0);
    draw_rectangle(canvas(), 0, 0, 4, 4, false);
    expect_near(read(s).at(1, 1), {64, 64, 64, 64}, 1, "onto nothing");
    surface_free(renderer(), s);
}

TEST_F(gpu, ClearAlphaReplacesTheWholeTarget) {
    SurfaceId s = target(8, 8);
    draw_set_colour(canvas(), kWhite);
    draw_rectangle(canvas(), 0, 0, 4, 4, false);  // still in the batch: must land before the clear
    draw_clear_alpha(renderer(), canvas(), make_colour_rgb(10, 20, 30), 0.5);
    Picture pic = read(s);
    EXPECT_TRUE(pic.marked({10, 20, 30, 128}).empty());
    surface_free(renderer(), s);
}

// ---- surfaces -------------------------------------------------------------------

TEST_F(gpu, SurfaceDrawnOntoItselfReadsTheOldPicture) {
    // Columns of distinct opaque colours, then the surface drawn onto itself four pixels right.
    constexpr int kSize = 16;
    std::vector<uint8_t> columns;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) columns.insert(columns.end(), {uint8_t(x * 15), 0, uint8_t(y), 255});
    SurfaceId s = target(kSize, kSize);
    surface_write_pixels(renderer(), s, 0, 0, kSize, kSize, columns.data());
    draw_surface(renderer(), canvas(), s, 4, 0);
    Picture pic = read(s);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            int from = x < 4 ? x : x - 4;
            ASSERT_EQ(pic.at(x, y), (Rgba{from * 15, 0, y, 255})) << x << "," << y;
        }

    // Drawn elsewhere at half alpha it blends over what is there.
    SurfaceId other = target(kSize, kSize);
    draw_set_alpha(canvas(), 0.5);
    draw_surface(renderer(), canvas(), s, 0, 0);
    expect_near(read(other).at(10, 0), {(90 * 128 + 127) / 255, 0, 0, 255}, 1, "half-alpha surface");
    surface_free(renderer(), s);
    surface_free(renderer(), other);
}

TEST_F(gpu, LostSurfaceIsGoneAndItsIdNeverReturns) {
    SurfaceId keep = target(8, 8);
    SurfaceId lost = surface_create(renderer(), 8, 8);
    ASSERT_TRUE(surface_exists(renderer(), lost));
    EXPECT_NE(surface_get_texture(renderer(), lost), 0u);
    surface_lose(renderer(), lost);
    EXPECT_FALSE(surface_exists(renderer(), lost));
    EXPECT_EQ(surface_width(renderer(), lost), 0);
    EXPECT_EQ(surface_get_texture(renderer(), lost), 0u);

    // Setting a missing target fails and leaves drawing where it was.
    EXPECT_FALSE(surface_set_target(renderer(), lost));
    EXPECT_FALSE(surface_set_target(renderer(), 9999));
    draw_set_colour(canvas(), kRed);
    draw_point(canvas(), 0, 0);
    EXPECT_EQ(read(keep).at(1, 1), kRedPx);
    draw_surface(renderer(), canvas(), lost, 0, 0);  // does nothing
    std::vector<uint8_t> none{1};
    surface_read_pixels(renderer(), lost, none);
    EXPECT_TRUE(none.empty());

    SurfaceId fresh = surface_create(renderer(), 8, 8);
    EXPECT_NE(fresh, lost);
    EXPECT_NE(fresh, keep);
    EXPECT_EQ(surface_create(renderer(), 0, 8), 0u);
    surface_free(renderer(), keep);
    surface_free(renderer(), fresh);
}

// ---- shaders --------------------------------------------------------------------

const char* const kTestVertex = R"(#version 330 core
in vec2 in_Position;
in vec4 in_Colour;
in vec2 in_TextureCoord;
uniform mat4 u_projection;
out vec2 v_uv;
void main() { gl_Position = u_projection * vec4(in_Position, 0.0, 1.0); v_uv = in_TextureCoord; }
)";

// Red from a uniform, green from a second texture, blue from the drawn one.
const char* const kTestFragment = R"(#version 330 core
uniform float u_level;
uniform sampler2D u_extra;
uniform sampler2D gm_BaseTexture;
in vec2 v_uv;
out vec4 colour;
void main() {
    colour = vec4(u_level, texture(u_extra, vec2(0.5)).g, texture(gm_BaseTexture, v_uv).b, 1.0);
}
)";

TEST_F(gpu, ShaderUniformsAndStagesPersistWithTheProgram) {
    std::string error;
    ShaderId shader = shader_create(renderer(), kTestVertex, kTestFragment, error);
    ASSERT_NE(shader, 0u) << error;
    int level = shader_get_uniform(renderer(), shader, "u_level");
    int extra = shader_get_sampler_index(renderer(), shader, "u_extra");
    EXPECT_GE(level, 0);
    EXPECT_EQ(extra, 1);  // stages from 1 up
    EXPECT_EQ(shader_get_uniform(renderer(), shader, "u_missing"), -1);
    EXPECT_EQ(shader_get_sampler_index(renderer(), shader, "u_missing"), -1);

    const uint8_t green_px[4] = {0, 200, 0, 255};
    TextureId green = texture_create(renderer(), 1, 1, green_px);
    SurfaceId source = target(4, 4);
    draw_clear_alpha(renderer(), canvas(), make_colour_rgb(0, 0, 100), 1);
    SurfaceId out = target(4, 4);

    shader_set(renderer(), canvas(), shader);
    shader_set_uniform_f(renderer(), canvas(), shader, level, 0.5f);
    texture_set_stage(renderer(), canvas(), shader, extra, green);
    draw_surface(renderer(), canvas(), source, 0, 0);
    shader_reset(renderer(), canvas());
    expect_near(read(out).at(2, 2), {128, 200, 100, 255}, 1, "through the shader");

    // Plain drawing in between; setting the shader again brings back its values.
    draw_set_colour(canvas(), kWhite);
    draw_rectangle(canvas(), 0, 0, 4, 4, false);
    EXPECT_EQ(read(out).at(2, 2), (Rgba{255, 255, 255, 255}));
    shader_set(renderer(), canvas(), shader);
    draw_surface(renderer(), canvas(), source, 0, 0);
    shader_reset(renderer(), canvas());
    expect_near(read(out).at(2, 2), {128, 200, 100, 255}, 1, "again, nothing set anew");

    texture_free(renderer(), green);
    surface_free(renderer(), source);
    surface_free(renderer(), out);
}

TEST_F(gpu, BrokenShaderFailsWithOneLine) {
    std::string error;
    EXPECT_EQ(shader_create(renderer(), kTestVertex, "#version 330 core\nvoid main() { nonsense; }\n", error), 0u);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

// ---- many lines -----------------------------------------------------------------

TEST_F(gpu, ManyShortLinesMakeOneBatchAndAllLand) {
    // 100k one-pixel-apart lines across a 256-wide surface: one run, every row drawn.
    constexpr int kLines = 100000, kSize = 256;
    SurfaceId s = target(kSize, kSize);
    draw_set_colour(canvas(), kWhite);
    canvas_reserve_lines(canvas(), kLines);
    for (int i = 0; i < kLines; ++i) {
        double y = i % (kSize - 1);
        draw_line(canvas(), 0, y, 4, y);
    }
    EXPECT_EQ(canvas().batch.runs.size(), 1u);
    Picture pic = read(s);
    EXPECT_EQ(pic.marked(kBlack), block(1, 1, 5, kSize));
    surface_free(renderer(), s);
}

}  // namespace
