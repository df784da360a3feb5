// Drawing the particles' trail pieces onto the 1920x1080 pattern surface:
// particles::particles_draw for each style, end dots off and on, timed from
// the first drawing call until glFinish returns (building the vertices, the
// flush and the driver's work included).
//
// Floor: the very same primitives, recorded once, built into one static
// vertex buffer and drawn with one call per primitive kind on the same
// context into the same surface, then glFinish. Frames of the two are timed
// alternately, as many pairs as a small time budget allows.
//
// Each case runs in a child process of its own (this program with --case):
// a case of a million particles leaves buffers of gigabytes in the driver,
// and what one case leaves must not slow or break the next.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/support.h"
#include "particles/draw.h"

namespace {

struct Style {
    const char* name;
    double style, joint;
};

const Style kStyles[] = {{"line", 0, 0},     {"line + end dots", 0, 1},   {"circle", 1, 0},
                         {"circle + end dots", 1, 1}, {"circline", 2, 0}, {"circline + end dots", 2, 1}};

// Vertices a particle makes in a style (circle precision 16), for the memory check.
size_t vertices_per_particle(const Style& st) {
    size_t lines = st.style == 0 ? 1 : st.style == 1 ? 16 : 17;
    size_t tris = st.joint == 1 ? 32 : 0;
    return 2 * lines + 3 * tris;
}

struct CaseResult {
    double figure_ms = 0, floor_ms = 0, lines = 0, triangles = 0, samples = 0;
};

// The measurement itself, in the child. Returns an empty string or why not.
std::string measure(size_t n, const Style& style, double budget_s, CaseResult& out) {
    // The batch, the driver's stream, the floor's buffer and its recording
    // each hold every vertex once.
    double need = 4.0 * static_cast<double>(n * vertices_per_particle(style) * sizeof(engine::ColorVertex));
    double have = bench::available_bytes();
    if (have > 0 && need > 0.9 * have) {
        char why[128];
        std::snprintf(why, sizeof why, "needs about %.1f GB of memory, %.1f GB available", need / 1e9, have / 1e9);
        return why;
    }
    bench::Gl* g = bench::gl();
    if (!g) return "no headless OpenGL: " + bench::gl_error();
    engine::Gpu& gpu = *g->gpu;
    engine::Canvas& canvas = g->canvas;
    engine::draw_set_circle_precision(canvas, 16);  // as the renderer sets it for a run

    // Particles spread over the room, each with one step of trail behind it.
    control::World w;
    bench::start_world(w, 3);
    bench::populate(w, n, 11);
    control::step_simulation(w, bench::input_at(0, 0));
    particles::DrawSettings s{0, w.g.colrot, w.g.crot, style.style, style.joint};
    particles::ColourTables tables = control::colour_tables(w);

    engine::SurfaceId surf = engine::surface_create(gpu, bench::kScreenWidth, bench::kScreenHeight);
    bench::StaticBatch floor;
    {
        bench::Recorded rec;
        engine::Canvas recorder;
        engine::draw_set_circle_precision(recorder, 16);
        bench::record_into(recorder, rec);
        particles::particles_draw(w.parts, s, tables, recorder);
        engine::canvas_flush(recorder);
        // The program's batch keeps its memory from frame to frame; so does this one from the start.
        canvas.batch.lines.reserve(rec.lines.size());
        canvas.batch.tris.reserve(rec.tris.size());
        canvas.batch.runs.reserve(rec.runs);
        std::string error;
        if (!bench::static_batch_build(floor, rec, engine::surface_get_texture(gpu, surf), bench::kScreenWidth,
                                       bench::kScreenHeight, error))
            return error;
    }

    auto figure_frame = [&] {
        engine::surface_set_target(gpu, surf);
        particles::particles_draw(w.parts, s, tables, canvas);
        engine::surface_reset_target(gpu);  // flushes the batch to the driver
        glFinish();
    };
    auto floor_frame = [&] {
        bench::static_batch_draw(floor);
        glFinish();
    };
    // A first frame of each, not counted: the driver compiles its code for
    // the state and grows its buffers. Where a frame takes seconds, the
    // floor's tells so and the figure goes without; one pair is then enough,
    // elsewhere three at least, for a median that one disturbed frame cannot move.
    bench::Clock::time_point t0 = bench::Clock::now();
    floor_frame();
    bool slow = bench::seconds_between(t0, bench::Clock::now()) > 1.5;
    if (!slow) figure_frame();
    int min_pairs = slow ? 1 : 3;
    bench::Pairs pairs = bench::time_pairs(figure_frame, floor_frame, budget_s, min_pairs, 15);
    out.figure_ms = bench::median(pairs.figure_ms);
    out.floor_ms = bench::median(pairs.floor_ms);
    out.lines = floor.lines / 2;
    out.triangles = floor.tris / 3;
    out.samples = static_cast<double>(pairs.figure_ms.size());
    return {};
}

int run_case(int argc, char** argv) {
    if (argc < 5) return 2;
    size_t n = std::strtoul(argv[2], nullptr, 10);
    int style = std::atoi(argv[3]);
    double budget_s = std::atof(argv[4]);
    if (style < 0 || style >= static_cast<int>(std::size(kStyles))) return 2;
    CaseResult r;
    std::string why = measure(n, kStyles[style], budget_s, r);
    if (!why.empty()) {
        std::printf("skip %s\n", why.c_str());
        return 0;
    }
    std::printf("%.17g %.17g %.17g %.17g %.17g\n", r.figure_ms, r.floor_ms, r.lines, r.triangles, r.samples);
    return 0;
}

void run(benchmark::State& state, size_t n, int style, double budget_s) {
    std::string out;
    bench::ChildRun child;
    for (auto _ : state) {
        child = bench::run_child({bench::self_path(), "--case", std::to_string(n), std::to_string(style),
                                  std::to_string(budget_s)},
                                 out);
        state.SetIterationTime(child.seconds);
    }
    if (child.exit_code != 0) {
        std::string why = child.exit_code > 128 ? "the case died of signal " + std::to_string(child.exit_code - 128)
                                                : "the case exited with " + std::to_string(child.exit_code);
        state.SkipWithError(why.c_str());
        return;
    }
    if (out.compare(0, 5, "skip ") == 0) {
        out.erase(0, 5);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        state.SkipWithError(out.c_str());
        return;
    }
    CaseResult r;
    if (std::sscanf(out.c_str(), "%lf %lf %lf %lf %lf", &r.figure_ms, &r.floor_ms, &r.lines, &r.triangles,
                    &r.samples) != 5) {
        state.SkipWithError("the case printed nothing to read");
        return;
    }
    const Style& st = kStyles[style];
    bench::Row row;
    std::string size = n >= 1000000 ? std::to_string(n / 1000000) + "M" : std::to_string(n / 1000) + "k";
    row.title = std::string("drawing ") + st.name + ", " + size + " particles";
    row.unit = "ms/frame";
    row.figure = r.figure_ms;
    row.floor = r.floor_ms;
    row.goal = bench::Goal::RatioAtMost;
    // Plain lines are held to 1.25x; outlines of ellipses and filled end discs to 1.5x.
    row.target = (st.style == 0 && st.joint == 0) ? 1.25 : 1.5;
    bench::report(state, row);
    state.counters["lines"] = r.lines;
    state.counters["triangles"] = r.triangles;
    state.counters["samples"] = r.samples;
    state.counters["case_peak_MB"] = static_cast<double>(child.max_rss_kb) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--case") == 0) return run_case(argc, argv);
    benchmark::Initialize(&argc, argv);
    bench::describe_run(true);
    bool q = bench::quick();
    const double budget_s = q ? 0.5 : 2.0;
    for (size_t n : {size_t{10000}, size_t{100000}, size_t{1000000}}) {
        for (int i = 0; i < static_cast<int>(std::size(kStyles)); ++i) {
            const Style& st = kStyles[i];
            // A short run keeps 1M for plain lines only: the other styles make
            // 17 to 49 primitives a particle and take seconds a frame here.
            if (q && n >= 1000000 && !(st.style == 0 && st.joint == 0)) continue;
            std::string name = "draw/" + std::to_string(n) + "/" + st.name;
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { run(s, n, i, budget_s); })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
