// The CPU rasteriser against llvmpipe on the 1920x1080 pattern surface: the
// same recorded batch flushed through the driver (CpuRaster::Never) or the CPU
// rasteriser (CpuRaster::Always), timed until glFinish returns, so the
// driver's work, the read back and the upload are all in.
//
//   raster_bench                      every case
//   raster_bench --benchmark_filter=Crossover
//
// Cases: a million random 4-pixel lines, a million 16-segment ellipse
// outlines, a million lines with their two end discs (radius 2, precision
// 16), each through the driver and through the CPU on one thread and on all;
// the rasteriser alone into a plain pixel array; and batch sizes around the
// crossover, with the CPU copy of the target stale (read back each time) or
// current.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/colour.h"
#include "engine/cpu_raster.h"
#include "engine/draw.h"
#include "engine/gpu.h"
#include "engine/parallel.h"
#include "engine/platform.h"

namespace {

using namespace engine;

constexpr int kWidth = 1920, kHeight = 1080;

struct Context {
    Platform* platform = nullptr;
    Canvas canvas;
    Gpu* gpu = nullptr;
    SurfaceId surface = 0;
    std::string error;
};

Context& context() {
    static Context c;
    static bool opened = false;
    if (!opened) {
        opened = true;
        c.platform = platform_open({.headless = true, .width = kWidth, .height = kHeight}, c.error);
        if (c.platform) c.gpu = gpu_create(c.canvas, kWidth, kHeight, c.error);
        if (c.gpu) c.surface = surface_create(*c.gpu, kWidth, kHeight);
        draw_set_circle_precision(c.canvas, 16);
    }
    return c;
}

enum class Shape { Lines, Ellipses, LinesAndDiscs };

// A batch recorded once: `count` trail pieces at random places on the surface,
// each 4 pixels long in a random direction, in a handful of colours.
DrawBatch record(Shape shape, size_t count) {
    DrawBatch out;
    Canvas c;
    c.flush = [](void* user, DrawBatch& b) { std::swap(*static_cast<DrawBatch*>(user), b); };
    c.flush_user = &out;
    draw_set_circle_precision(c, 16);
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> x(0, kWidth), y(0, kHeight), angle(0, 6.283185307179586);
    const double colours[] = {kWhite, kRed, make_colour_rgb(0, 200, 80), make_colour_rgb(40, 90, 250)};
    if (shape == Shape::Lines) canvas_reserve_lines(c, count);
    for (size_t i = 0; i < count; ++i) {
        double x0 = x(rng), y0 = y(rng), a = angle(rng);
        double x1 = x0 + 4 * std::cos(a), y1 = y0 + 4 * std::sin(a);
        draw_set_colour(c, colours[i % 4]);
        if (shape == Shape::Ellipses) {
            draw_ellipse(c, x0, y0, x1, y1, true);
        } else {
            draw_line(c, x0, y0, x1, y1);
            if (shape == Shape::LinesAndDiscs) {
                draw_circle(c, x0, y0, 2, false);
                draw_circle(c, x1, y1, 2, false);
            }
        }
    }
    canvas_flush(c);
    return out;
}

const DrawBatch& recorded(Shape shape, size_t count) {
    struct Entry {
        Shape shape;
        size_t count;
        std::unique_ptr<DrawBatch> batch;
    };
    static std::vector<Entry> cache;
    for (Entry& e : cache)
        if (e.shape == shape && e.count == count) return *e.batch;
    // Keep one big recording at a time: the disc batch alone is 1.5 GB.
    cache.clear();
    cache.push_back({shape, count, std::make_unique<DrawBatch>(record(shape, count))});
    return *cache.back().batch;
}

// Flushes the recorded batch (flush_batch leaves it as it is) and waits for the driver.
void flush_and_finish(Context& c, const DrawBatch& batch) {
    c.canvas.flush(c.canvas.flush_user, const_cast<DrawBatch&>(batch));
    glFinish();
}

void set_counters(benchmark::State& state, const DrawBatch& b) {
    state.counters["lines"] = static_cast<double>(b.lines.size() / 2);
    state.counters["triangles"] = static_cast<double>(b.tris.size() / 3);
}

// mode: 0 the driver, 1 the CPU on one thread, 2 the CPU on every thread.
void BM_Flush(benchmark::State& state, Shape shape, int mode) {
    Context& c = context();
    if (!c.gpu) {
        state.SkipWithError(("no headless OpenGL: " + c.error).c_str());
        return;
    }
    const DrawBatch& batch = recorded(shape, static_cast<size_t>(state.range(0)));
    parallel_set_threads(mode == 1 ? 1 : 0);
    gpu_set_cpu_raster(*c.gpu, mode == 0 ? CpuRaster::Never : CpuRaster::Always);
    surface_set_target(*c.gpu, c.surface);
    draw_clear_alpha(*c.gpu, c.canvas, 0, 1);
    flush_and_finish(c, batch);  // warm: buffers sized, copy of the target made
    for (auto _ : state) flush_and_finish(c, batch);
    set_counters(state, batch);
    state.counters["threads"] = mode == 0 ? 0.0 : static_cast<double>(parallel_threads());
    surface_reset_target(*c.gpu);
    gpu_set_cpu_raster(*c.gpu, CpuRaster::Auto);
    parallel_set_threads(0);
}

// The rasteriser alone, into a plain pixel array: no read back, no upload.
void BM_RasterOnly(benchmark::State& state, Shape shape, bool one_thread) {
    const DrawBatch& batch = recorded(shape, static_cast<size_t>(state.range(0)));
    parallel_set_threads(one_thread ? 1 : 0);
    std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight, 0xFF000000u);
    RasterScratch scratch;
    raster_batch(batch, {pixels.data(), kWidth, kHeight}, scratch);
    for (auto _ : state) {
        bool drawn = raster_batch(batch, {pixels.data(), kWidth, kHeight}, scratch);
        benchmark::DoNotOptimize(drawn);
    }
    set_counters(state, batch);
    state.counters["threads"] = static_cast<double>(parallel_threads());
    parallel_set_threads(0);
}

// Small batches of lines: 0 the driver, 1 the CPU with its copy of the
// target stale (read back each time), 2 with it current.
void BM_Crossover(benchmark::State& state, int mode) {
    Context& c = context();
    if (!c.gpu) {
        state.SkipWithError(("no headless OpenGL: " + c.error).c_str());
        return;
    }
    const DrawBatch& batch = recorded(Shape::Lines, static_cast<size_t>(state.range(0)));
    DrawBatch one;  // a line through the driver makes the copy stale
    one.lines = {batch.lines[0], batch.lines[1]};
    one.runs = {{PrimKind::Lines, 0, 2}};
    one.next_seq = 1;
    surface_set_target(*c.gpu, c.surface);
    gpu_set_cpu_raster(*c.gpu, mode == 0 ? CpuRaster::Never : CpuRaster::Always);
    flush_and_finish(c, batch);
    for (auto _ : state) {
        if (mode == 1) {
            state.PauseTiming();
            gpu_set_cpu_raster(*c.gpu, CpuRaster::Never);
            flush_and_finish(c, one);
            gpu_set_cpu_raster(*c.gpu, CpuRaster::Always);
            state.ResumeTiming();
        }
        flush_and_finish(c, batch);
    }
    set_counters(state, batch);
    surface_reset_target(*c.gpu);
    gpu_set_cpu_raster(*c.gpu, CpuRaster::Auto);
}

// The same, eight batches queued before waiting once: what a batch costs when
// the driver's work may overlap the program's (0 the driver, 2 the CPU, copy current).
void BM_CrossoverQueued(benchmark::State& state, int mode) {
    Context& c = context();
    if (!c.gpu) {
        state.SkipWithError(("no headless OpenGL: " + c.error).c_str());
        return;
    }
    const DrawBatch& batch = recorded(Shape::Lines, static_cast<size_t>(state.range(0)));
    surface_set_target(*c.gpu, c.surface);
    gpu_set_cpu_raster(*c.gpu, mode == 0 ? CpuRaster::Never : CpuRaster::Always);
    flush_and_finish(c, batch);
    for (auto _ : state) {
        for (int i = 0; i < 8; ++i) c.canvas.flush(c.canvas.flush_user, const_cast<DrawBatch&>(batch));
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * 8);
    set_counters(state, batch);
    surface_reset_target(*c.gpu);
    gpu_set_cpu_raster(*c.gpu, CpuRaster::Auto);
}

void register_all() {
    const struct {
        const char* name;
        Shape shape;
        int64_t count;
    } shapes[] = {{"Lines", Shape::Lines, 1000000},
                  {"Ellipses", Shape::Ellipses, 1000000},
                  {"LinesAndDiscs", Shape::LinesAndDiscs, 1000000}};
    const char* modes[] = {"Driver", "Cpu1Thread", "CpuAllThreads"};
    for (const auto& s : shapes) {
        for (int mode = 0; mode < 3; ++mode) {
            std::string name = std::string("Flush/") + s.name + "/" + modes[mode];
            benchmark::RegisterBenchmark(name.c_str(), BM_Flush, s.shape, mode)
                ->Arg(s.count)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(mode == 0 ? 2 : 10)
                ->UseRealTime();
        }
        for (bool one : {true, false}) {
            std::string name = std::string("RasterOnly/") + s.name + (one ? "/1Thread" : "/AllThreads");
            benchmark::RegisterBenchmark(name.c_str(), BM_RasterOnly, s.shape, one)
                ->Arg(s.count)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(10)
                ->UseRealTime();
        }
    }
    const char* crossover[] = {"Driver", "CpuStaleCopy", "CpuCurrentCopy"};
    for (int mode = 0; mode < 3; ++mode) {
        std::string name = std::string("Crossover/") + crossover[mode];
        auto* b = benchmark::RegisterBenchmark(name.c_str(), BM_Crossover, mode);
        for (int64_t n : {1000, 2000, 4000, 8000, 16000, 32000, 64000}) b->Arg(n);
        b->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();
    }
    for (int mode : {0, 2}) {
        std::string name = std::string("CrossoverQueued/") + crossover[mode];
        auto* b = benchmark::RegisterBenchmark(name.c_str(), BM_CrossoverQueued, mode);
        for (int64_t n : {1000, 2000, 4000, 8000, 16000, 32000}) b->Arg(n);
        b->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
