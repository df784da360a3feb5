// Post-processing at 1920x1080: the Blur and Palette feedback passes
// (render::feedback_pass: the pattern surface drawn onto itself through
// shader0, 101 reads a pixel, or shader1, 17 reads) and the palette screen
// pass (shader4, 2 reads, the pattern surface drawn onto the screen), each
// timed until glFinish returns.
//
// Floor: a bare full-screen pass with the same number of nearest texture
// reads, written out one by one, from the pattern's texture into a target of
// the same size, blending off, on the same context. Frames of the two are
// timed alternately.
#include "bench/support.h"
#include "engine/colour.h"
#include "render/passes.h"

namespace {

enum class Pass { Blur, PaletteFeedback, PaletteScreen };

struct Scene {
    bool ready = false;
    std::string error;
    control::World w;
    render::Passes passes;
    engine::SurfaceId surf = 0, strip = 0;
    GLuint floor_target = 0;
};

Scene& scene() {
    static Scene s;
    if (s.ready || !s.error.empty()) return s;
    bench::Gl* g = bench::gl();
    if (!g) {
        s.error = "no headless OpenGL: " + bench::gl_error();
        return s;
    }
    engine::Gpu& gpu = *g->gpu;
    bench::start_world(s.w, 5);
    if (!render::passes_init(s.passes, gpu, s.error)) return s;
    s.surf = engine::surface_create(gpu, bench::kScreenWidth, bench::kScreenHeight);
    s.strip = engine::surface_create(gpu, 256, 1);
    render::paint_palette_strip(gpu, s.strip, s.w.ctl);
    render::sync_palette_shader(s.passes, gpu, g->canvas, s.strip, s.w);
    // A picture to filter: noise, so no pixel is cheaper than another.
    GLuint noise = bench::noise_texture(bench::kScreenWidth, bench::kScreenHeight, 9);
    std::vector<uint8_t> px(static_cast<size_t>(bench::kScreenWidth) * bench::kScreenHeight * 4);
    glBindTexture(GL_TEXTURE_2D, noise);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glDeleteTextures(1, &noise);
    engine::surface_write_pixels(gpu, s.surf, 0, 0, bench::kScreenWidth, bench::kScreenHeight, px.data());
    s.floor_target = bench::noise_texture(bench::kScreenWidth, bench::kScreenHeight, 10);
    s.ready = true;
    return s;
}

void run(benchmark::State& state, Pass pass, double budget_s) {
    Scene& sc = scene();
    if (!sc.ready) {
        state.SkipWithError(sc.error.c_str());
        return;
    }
    bench::Gl& g = *bench::gl();
    engine::Gpu& gpu = *g.gpu;
    engine::Canvas& canvas = g.canvas;
    int reads = pass == Pass::Blur ? 101 : pass == Pass::PaletteFeedback ? 17 : 2;

    bench::BarePass floor;
    std::string error;
    if (!bench::bare_pass_build(floor, reads, sc.floor_target, bench::kScreenWidth, bench::kScreenHeight, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    GLuint source = engine::surface_get_texture(gpu, sc.surf);

    // As the frame does it (render/frame.cpp): the feedback pass with the
    // pattern surface as the target; the screen pass onto the screen.
    auto figure_frame = [&] {
        engine::gpu_begin_frame(gpu);
        engine::draw_set_alpha(canvas, 1);
        if (pass == Pass::PaletteScreen) {
            render::begin_palette_screen_pass(sc.passes, gpu, canvas, sc.strip, sc.w);
            engine::draw_set_colour(canvas, engine::kWhite);
            engine::draw_surface(gpu, canvas, sc.surf, 0, 0);
            engine::shader_reset(gpu, canvas);
        } else {
            engine::surface_set_target(gpu, sc.surf);
            render::feedback_pass(sc.passes, gpu, canvas, sc.surf, pass == Pass::Blur ? 1 : 2);
            engine::surface_reset_target(gpu);
        }
        engine::canvas_flush(canvas);
        glFinish();
    };
    auto floor_frame = [&] {
        bench::bare_pass_draw(floor, source);
        glFinish();
    };
    bench::Pairs pairs;
    for (auto _ : state) {
        // The first of each compiles the shader's code for this state: not counted.
        figure_frame();
        floor_frame();
        pairs = bench::time_pairs(figure_frame, floor_frame, budget_s, 3, 40);
        state.SetIterationTime(bench::median(pairs.figure_ms) / 1e3);
    }
    bench::Row row;
    row.title = pass == Pass::Blur              ? "Blur feedback pass (101 reads), 1920x1080"
                : pass == Pass::PaletteFeedback ? "Palette feedback pass (17 reads), 1920x1080"
                                                : "palette screen pass (2 reads), 1920x1080";
    row.unit = "ms/frame";
    row.figure = bench::median(pairs.figure_ms);
    row.floor = bench::median(pairs.floor_ms);
    row.goal = bench::Goal::RatioAtMost;
    row.target = 1.2;
    bench::report(state, row);
    state.counters["samples"] = static_cast<double>(pairs.figure_ms.size());
    bench::bare_pass_free(floor);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::describe_run(true);
    const double budget_s = bench::quick() ? 0.5 : 2.0;
    const std::pair<const char*, Pass> passes[] = {
        {"post/blur", Pass::Blur}, {"post/palette_feedback", Pass::PaletteFeedback},
        {"post/palette_screen", Pass::PaletteScreen}};
    for (const auto& [name, pass] : passes) {
        Pass p = pass;
        benchmark::RegisterBenchmark(name, [=](benchmark::State& s) { run(s, p, budget_s); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
