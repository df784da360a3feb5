// The software back end's post-processing at 1920x1080, each pass drawn as a
// one-pass frame: the Blur feedback (100 taps), the Palette feedback (16
// taps), both on the pattern surface, and the palette lookup of the pattern
// onto the screen. The pattern is noise of every alpha, so every pixel blends.
//
// Floor: a plain pass over the engine's threads that reads and writes the
// bytes the pass must: for a feedback, the surface read and another written
// (a copy); for the lookup, the pattern and the screen read and the screen
// written. Frames of the two are timed alternately.
#include <algorithm>
#include <cstring>
#include <random>

#include "bench/support.h"
#include "engine/parallel.h"
#include "software/software_backend.h"

namespace {

constexpr int kW = bench::kScreenWidth, kH = bench::kScreenHeight;
constexpr size_t kPixels = static_cast<size_t>(kW) * kH;

enum class Which { Blur, PaletteFade, Lookup };

std::vector<uint32_t> noise(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> v(kPixels);
    for (uint32_t& px : v) px = static_cast<uint32_t>(rng());
    return v;
}

// Reads `a` (and `b`, when given) and writes `out`, row bands over the threads.
void traffic(const uint32_t* a, const uint32_t* b, uint32_t* out) {
    engine::parallel_for(static_cast<size_t>(kH), 4, [&](size_t y0, size_t y1, size_t) {
        size_t from = y0 * kW, n = (y1 - y0) * kW;
        if (!b) {
            std::memcpy(out + from, a + from, n * 4);
            return;
        }
        for (size_t i = from; i < from + n; ++i) out[i] = a[i] | b[i];
    });
}

void run(benchmark::State& state, Which which, double budget_s) {
    auto backend = software::software_backend_create(kW, kH);
    std::vector<uint32_t> pattern = noise(1), screen = noise(2);
    backend->write_pixels(engine::SurfaceName::Pattern, reinterpret_cast<const uint8_t*>(pattern.data()), kW, kH);
    backend->write_pixels(engine::SurfaceName::Screen, reinterpret_cast<const uint8_t*>(screen.data()), kW, kH);
    engine::Frame setup;
    for (uint32_t c = 0; c < 256; ++c) setup.strip[c] = c * 0x010203u | 0xFF000000u;
    engine::Pass make;
    make.kind = engine::PassKind::MakeSurface;
    make.target = engine::SurfaceName::Strip;
    make.width = 256;
    make.height = 1;
    setup.passes.push_back(make);
    engine::Pass paint;
    paint.kind = engine::PassKind::PaintStrip;
    paint.target = engine::SurfaceName::Strip;
    setup.passes.push_back(paint);
    backend->draw(setup);

    engine::Frame f;
    engine::Pass p;
    if (which == Which::Lookup) {
        p.kind = engine::PassKind::DrawSurface;
        p.target = engine::SurfaceName::Screen;
        p.source = engine::SurfaceName::Pattern;
        p.filter = engine::Filter::PaletteLookup;
        p.crot = 77;
    } else {
        p.kind = engine::PassKind::Feedback;
        p.target = engine::SurfaceName::Pattern;
        p.filter = which == Which::Blur ? engine::Filter::Blur : engine::Filter::PaletteFade;
    }
    f.passes.push_back(p);

    std::vector<uint32_t> a = noise(3), b = noise(4), out(kPixels);
    auto figure = [&] { backend->draw(f); };
    auto floor = [&] { traffic(a.data(), which == Which::Lookup ? b.data() : nullptr, out.data()); };
    bench::Pairs pairs;
    for (auto _ : state) {
        figure();  // plans and buffers are made on the first frame: not counted
        floor();
        pairs = bench::time_pairs(figure, floor, budget_s, 5, 200);
        state.SetIterationTime(bench::median(pairs.figure_ms) / 1e3);
    }
    bench::Row row;
    row.title = which == Which::Blur          ? "software Blur feedback (101 reads), 1920x1080"
                : which == Which::PaletteFade ? "software Palette feedback (17 reads), 1920x1080"
                                              : "software palette lookup onto the screen, 1920x1080";
    row.unit = "ms/frame";
    row.figure = bench::median(pairs.figure_ms);
    row.floor = bench::median(pairs.floor_ms);
    row.goal = bench::Goal::RatioAtMost;
    row.target = 2.0;
    bench::report(state, row);
    state.counters["samples"] = static_cast<double>(pairs.figure_ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::describe_run(false);
    const double budget_s = bench::quick() ? 0.5 : 2.0;
    const std::pair<const char*, Which> passes[] = {{"filters/blur_feedback", Which::Blur},
                                                    {"filters/palette_feedback", Which::PaletteFade},
                                                    {"filters/palette_lookup", Which::Lookup}};
    for (const auto& [name, which] : passes) {
        Which w = which;
        benchmark::RegisterBenchmark(name, [=](benchmark::State& s) { run(s, w, budget_s); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
