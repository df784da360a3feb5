// The whole program headless at 1920x1080 in this process, stepped as
// app/run.cpp steps it: control::step_simulation, control::frame_prepare,
// render::describe_frame and the back end's draw, HUD included, with the back
// end the program would pick on this machine (software on llvmpipe).
//
// The particles are made through the keys, as a user makes them: key 0 sets
// the generators, then space is held while the mouse visits a grid of 20 x 20
// points over the room (one point a step), each step releasing a fan of one
// particle a generator there. Those steps are the simulation alone, so that
// a million take seconds. At 10k (lines only: the window's case), 100k and
// 1M, each post-processing mode (Q) and each style (S) in turn: one or two
// steps not counted, then rounds of up to five timed steps (as many as fit in
// a fifth of a second) alternate with rounds of the floor. At 10k, lines and
// None also run on two engine threads and on all, in turns, for their ratio.
//
// Floor: the least one step's work costs at that count on this machine, on
// every core: bench::traffic_pass over a copy of the particle arrays, and
// bench::FrameFloor over the frame the program just described (the plainest
// CPU loops for its clears, shapes, filters and copies). The JSON keeps the
// program's split (simulation, describing, drawing, and each pass drawn on
// its own) beside the floor's.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "bench/support.h"
#include "control/frame_state.h"
#include "engine/compare.h"
#include "engine/parallel.h"
#include "fonts/font_atlas.h"
#include "render/frame.h"
#include "render/hud.h"

namespace {

const char* const kModes[] = {"None", "Blur", "Palette"};
const char* const kStyles[] = {"line", "circle", "circline"};

struct Split {
    double sim = 0, describe = 0, draw = 0;
};

struct Bench {
    bool ready = false;
    std::string error;
    std::unique_ptr<bench::Program> program;
    render::Renderer renderer;
    control::World w;
    engine::Frame frame;
    size_t grid_step = 0;
    double start_rss_mb = 0;  // resident once the program has started, before any particle

    Split step(const engine::StepInput& in) {
        Split s;
        bench::Clock::time_point t0 = bench::Clock::now();
        control::step_simulation(w, in);
        bench::Clock::time_point t1 = bench::Clock::now();
        control::FramePlan plan =
            control::frame_prepare(w, program->backend->surface_exists(engine::SurfaceName::Pattern));
        render::describe_frame(renderer, w, plan, frame);
        bench::Clock::time_point t2 = bench::Clock::now();
        program->backend->draw(frame);
        bench::Clock::time_point t3 = bench::Clock::now();
        s.sim = bench::ms_between(t0, t1);
        s.describe = bench::ms_between(t1, t2);
        s.draw = bench::ms_between(t2, t3);
        return s;
    }
    // A step of the simulation alone, for setting up: nothing is timed there.
    void unseen(engine::StepInput in) {
        in.mouse_x = w.mouse_x;
        in.mouse_y = w.mouse_y;
        control::step_simulation(w, in);
    }
    void press_unseen(int key) {
        engine::StepInput in;
        bench::press(in, key);
        unseen(in);
    }
    // A GL back end queues its work; reading a pixel back waits for it. The
    // software back end has finished when draw returns.
    void finish() {
        if (std::string(program->backend->name()) == "software") return;
        std::vector<uint8_t> px;
        int width = 0, height = 0;
        program->backend->read_pixels(engine::SurfaceName::Strip, px, width, height);
    }
};

Bench& the_bench() {
    static Bench b;
    if (b.ready || !b.error.empty()) return b;
    b.program = bench::program_open(b.error);
    if (!b.program) {
        if (b.error.empty()) b.error = "no back end";
        return b;
    }
    engine::FontAtlas atlas;
    std::string font_error;
    fonts::fonts_rasterize(render::hud_font_requests(), atlas, font_error);
    render::renderer_init(b.renderer, *b.program->backend, atlas);
    bench::start_world(b.w, 1);
    b.step({});  // the first frame makes the surfaces
    b.start_rss_mb = bench::status_kb("VmRSS:") / 1e3;
    benchmark::AddCustomContext("backend", b.program->backend->name());
    b.ready = true;
    return b;
}

// Grows the room to `target` particles: `segs` generators, space held at the
// grid's next point each step, generation at the centre off.
void grow_to(Bench& b, size_t target, int segs) {
    while (engine::real_lt(b.w.ctl.segs, segs)) b.press_unseen('0');
    while (b.w.parts.count() < target) {
        size_t g = b.grid_step++;
        engine::StepInput in;
        bench::hold(in, engine::kVkSpace);
        double gx = static_cast<double>(g % 20), gy = static_cast<double>((g / 20) % 20);
        b.w.mouse_x = (gx + 0.5) * b.w.room_width / 20;
        b.w.mouse_y = (gy + 0.5) * b.w.room_height / 20;
        b.unseen(in);
    }
}

void set_cell(Bench& b, int mode, int style, bool dots = false) {
    while (!engine::real_eq(b.w.ctl.shade, mode)) b.press_unseen('Q');
    while (!engine::real_eq(b.w.g.style, style)) b.press_unseen('S');
    while (engine::real_eq(b.w.g.joint, 1) != dots) b.press_unseen('J');
}

std::string pass_name(const engine::Pass& p) {
    using engine::PassKind;
    const char* target = p.target == engine::SurfaceName::Screen    ? "screen"
                         : p.target == engine::SurfaceName::Pattern ? "pattern"
                                                                    : "strip";
    switch (p.kind) {
        case PassKind::MakeSurface: return std::string("make_") + target;
        case PassKind::Clear: return std::string("clear_") + target;
        case PassKind::Shapes: return std::string("shapes_") + target;
        case PassKind::Quads: return std::string("quads_") + target;
        case PassKind::Feedback:
            return std::string(p.filter == engine::Filter::Blur ? "feedback_blur_" : "feedback_fade_") + target;
        case PassKind::DrawSurface:
            return std::string(p.filter == engine::Filter::PaletteLookup ? "lookup_to_" : "copy_to_") + target;
        case PassKind::PaintStrip: return "paint_strip";
        case PassKind::Capture: return std::string("capture_") + target;
    }
    return "pass";
}

struct Milestone {
    size_t count;
    int segs;
    double target_line, target_circle;  // steps a second; 0 for none
};

long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Starts the resident high-water mark again from the resident memory now.
void restart_peak() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

void cell(benchmark::State& state, const Milestone& m, int mode, int style, bool dots, int window, int rounds) {
    Bench& b = the_bench();
    if (!b.ready) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    grow_to(b, m.count, m.segs);
    set_cell(b, mode, style, dots);
    // One or two steps not counted (the first after a change of mode may
    // allocate); the second tells how many steps a round can take.
    bench::Clock::time_point w0 = bench::Clock::now();
    b.step({});
    b.finish();
    double first_s = bench::seconds_between(w0, bench::Clock::now());
    if (first_s < 0.5) {
        w0 = bench::Clock::now();
        b.step({});
        b.finish();
        first_s = bench::seconds_between(w0, bench::Clock::now());
    }
    // Rounds of about a fifth of a second, `window` steps at most.
    window = std::clamp(static_cast<int>(0.2 / std::max(first_s, 1e-4)), 1, window);

    particles::Particles copy = b.w.parts;
    bench::FrameFloor floor;
    floor.run(b.frame);  // its arrays are made here, outside the timing
    std::vector<double> step_ms, sim_ms, describe_ms, draw_ms, floor_ms, floor_sim_ms, floor_frame_ms;
    std::map<std::string, std::vector<double>> floor_kind_ms;
    // Page faults over the program's timed steps: memory given back and taken again.
    long faults = 0, faulted_steps = 0;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            Split total;
            long faults0 = minor_faults();
            bench::Clock::time_point t0 = bench::Clock::now();
            for (int i = 0; i < window; ++i) {
                Split s = b.step({});
                total.sim += s.sim;
                total.describe += s.describe;
                total.draw += s.draw;
            }
            b.finish();
            faults += minor_faults() - faults0;
            faulted_steps += window;
            step_ms.push_back(bench::ms_between(t0, bench::Clock::now()) / window);
            sim_ms.push_back(total.sim / window);
            describe_ms.push_back(total.describe / window);
            draw_ms.push_back(total.draw / window);

            bench::Clock::time_point f0 = bench::Clock::now();
            for (int i = 0; i < window; ++i) bench::traffic_pass(copy);
            bench::Clock::time_point f1 = bench::Clock::now();
            std::map<std::string, double> kinds;
            for (int i = 0; i < window; ++i) {
                floor.run(b.frame);
                for (size_t k = 0; k < b.frame.passes.size(); ++k)
                    kinds[pass_name(b.frame.passes[k])] += floor.pass_ms[k] / window;
            }
            bench::Clock::time_point f2 = bench::Clock::now();
            floor_sim_ms.push_back(bench::ms_between(f0, f1) / window);
            floor_frame_ms.push_back(bench::ms_between(f1, f2) / window);
            floor_ms.push_back(floor_sim_ms.back() + floor_frame_ms.back());
            for (const auto& [name, ms] : kinds) floor_kind_ms[name].push_back(ms);
        }
        state.SetIterationTime(bench::median(step_ms) / 1e3);
    }

    // Each pass of the last frame drawn on its own, `window` times, for the split.
    std::map<std::string, std::vector<double>> pass_ms;
    std::vector<engine::Pass> all = b.frame.passes;
    for (int i = 0; i < window; ++i) {
        std::map<std::string, double> sums;
        for (const engine::Pass& p : all) {
            b.frame.passes.assign(1, p);
            bench::Clock::time_point t0 = bench::Clock::now();
            b.program->backend->draw(b.frame);
            b.finish();
            sums[pass_name(p)] += bench::ms_between(t0, bench::Clock::now());
        }
        for (const auto& [name, ms] : sums) pass_ms[name].push_back(ms);
    }
    b.frame.passes = all;

    // Where the step's memory goes: the resident high-water mark of each
    // phase of one more step above the resident memory before it.
    double mem[3] = {};
    {
        auto above = [](auto&& phase) {
            restart_peak();
            double before = bench::status_kb("VmRSS:");
            phase();
            return (bench::status_kb("VmHWM:") - before) / 1e3;
        };
        mem[0] = above([&] { control::step_simulation(b.w, {}); });
        control::FramePlan plan;
        mem[1] = above([&] {
            plan = control::frame_prepare(b.w, b.program->backend->surface_exists(engine::SurfaceName::Pattern));
            render::describe_frame(b.renderer, b.w, plan, b.frame);
        });
        mem[2] = above([&] {
            b.program->backend->draw(b.frame);
            b.finish();
        });
    }

    size_t count = b.w.parts.count();
    bench::Row row;
    row.title = std::string("whole program, ") + kModes[mode] + ", " + kStyles[style] +
                (dots ? " with end dots" : "") + ", " + bench::count_text(static_cast<double>(count)) +
                " particles, " + b.program->backend->name() + " back end" +
                (engine::parallel_threads() == 1 ? ", one thread" : "");
    row.unit = "steps/s";
    row.figure = 1000 / bench::median(step_ms);
    row.floor = 1000 / bench::median(floor_ms);
    row.rate = true;
    row.target = style == 0 && !dots ? m.target_line : m.target_circle;
    row.goal = row.target > 0 ? bench::Goal::FigureAtLeast : bench::Goal::None;
    bench::report(state, row);
    state.counters["particles"] = static_cast<double>(count);
    state.counters["shapes"] = b.frame.shape_count ? static_cast<double>(b.frame.shapes[0].shapes.size()) : 0;
    state.counters["step_ms"] = bench::median(step_ms);
    state.counters["sim_ms"] = bench::median(sim_ms);
    state.counters["describe_ms"] = bench::median(describe_ms);
    state.counters["draw_ms"] = bench::median(draw_ms);
    for (const auto& [name, v] : pass_ms) state.counters["pass_" + name + "_ms"] = bench::median(v);
    state.counters["floor_ms"] = bench::median(floor_ms);
    state.counters["floor_sim_ms"] = bench::median(floor_sim_ms);
    state.counters["floor_frame_ms"] = bench::median(floor_frame_ms);
    for (const auto& [name, v] : floor_kind_ms) state.counters["floor_" + name + "_ms"] = bench::median(v);
    // What the process holds now, above the started program: the particle
    // arrays, the frame's batches, this benchmark's floor (its copy of the
    // arrays and its surfaces) and the rest (the back end's own buffers,
    // and what the allocator keeps).
    double rss = bench::status_kb("VmRSS:") / 1e3;
    double parts_mb = static_cast<double>(count * bench::kParticleBytes) / 1e6;
    double frame_mb = 0;
    for (const engine::ShapeBatch& sb : b.frame.shapes)
        frame_mb += static_cast<double>(sb.shapes.capacity() * sizeof(engine::Shape)) / 1e6;
    for (const engine::QuadBatch& qb : b.frame.quads)
        frame_mb += static_cast<double>(qb.quads.capacity() * sizeof(engine::Quad)) / 1e6;
    double floor_mb = parts_mb + static_cast<double>(floor.scratch.capacity() * 4) / 1e6;
    for (const auto& v : floor.surfaces) floor_mb += static_cast<double>(v.capacity() * 4) / 1e6;
    state.counters["rss_MB"] = rss;
    state.counters["rss_start_MB"] = b.start_rss_mb;
    state.counters["mem_particles_MB"] = parts_mb;
    state.counters["mem_frame_MB"] = frame_mb;
    state.counters["mem_bench_floor_MB"] = floor_mb;
    state.counters["mem_rest_MB"] = rss - b.start_rss_mb - parts_mb - frame_mb - floor_mb;
    state.counters["mem_sim_peak_MB"] = mem[0];
    state.counters["mem_describe_peak_MB"] = mem[1];
    state.counters["mem_draw_peak_MB"] = mem[2];
    state.counters["window"] = window;
    state.counters["page_faults_per_step"] = static_cast<double>(faults) / static_cast<double>(faulted_steps);
    state.counters["samples"] = static_cast<double>(step_ms.size());
}

// A scene in None on two engine threads and on all of them, in alternate
// rounds of the same run: more threads must never make a scene slower, so
// the row's ratio (steps a second on two over steps a second on all) is at
// most 1.
void threads_cell(benchmark::State& state, const Milestone& m, int style, int window, int rounds) {
    Bench& b = the_bench();
    if (!b.ready) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    grow_to(b, m.count, m.segs);
    set_cell(b, 0, style);
    std::vector<double> ms[2];
    const unsigned threads[2] = {2, 0};
    // Short turns, many of them, the same steps in all: the machine is
    // shared and its load moves within tens of milliseconds, so turns of
    // 20 steps had two identical settings differ by up to 10% in one run.
    const int steps = 4, turns = rounds * 2 * window;
    for (auto _ : state) {
        for (int r = 0; r < turns; ++r) {
            for (int k = 0; k < 2; ++k) {
                engine::parallel_set_threads(threads[k]);
                b.step({});  // not counted: the pool settles to the count
                bench::Clock::time_point t0 = bench::Clock::now();
                for (int i = 0; i < steps; ++i) b.step({});
                b.finish();
                ms[k].push_back(bench::ms_between(t0, bench::Clock::now()) / steps);
            }
        }
        state.SetIterationTime(bench::median(ms[1]) / 1e3);
    }
    engine::parallel_set_threads(0);
    bench::Row row;
    row.title = std::string("whole program, None, ") + kStyles[style] + ", " +
                bench::count_text(static_cast<double>(b.w.parts.count())) +
                " particles, all " + std::to_string(engine::parallel_threads()) + " threads against two";
    row.unit = "steps/s";
    row.figure = 1000 / bench::median(ms[1]);
    row.floor = 1000 / bench::median(ms[0]);
    row.rate = true;
    row.target = 1;
    row.goal = bench::Goal::RatioAtMost;
    bench::report(state, row);
    state.counters["two_threads_ms"] = bench::median(ms[0]);
    state.counters["all_threads_ms"] = bench::median(ms[1]);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::describe_run(true);
    the_bench();  // opened before the run, so that the JSON's context names the back end
    bool q = bench::quick();
    const int window = q ? 3 : 5;
    const int rounds = q ? 2 : 5;
    // 400 grid steps reach 10k; 360 more with ten times the generators reach
    // 100k, and 360 more again 1M. 10k with lines is the window's case
    // (window_bench), here without the window, for its split.
    // With end dots (J): every mode and style at 100k, lines in None at 1M.
    // A machine of two cores is asked half the rate at 100k.
    const double at_100k = engine::parallel_threads() <= 2 ? 30 : 60;
    const Milestone milestones[] = {{10000, 25, 0, 0}, {100000, 250, at_100k, at_100k}, {1000000, 2500, 60, 30}};
    // Two threads against all, on each scene's size as it comes (1M with
    // lines only, one round: a circle step there takes a tenth of a second).
    auto threads_rows = [&](const Milestone& m) {
        if (engine::parallel_threads() <= 2) return;  // two against two says nothing
        for (int style : {0, 1}) {
            if (m.count >= 1000000 && style != 0) continue;
            int r = m.count >= 1000000 ? 1 : rounds;
            std::string name =
                "program/" + std::to_string(m.count) + "/None/" + kStyles[style] + "/threads_2_vs_all";
            benchmark::RegisterBenchmark(name.c_str(),
                                         [=](benchmark::State& s) { threads_cell(s, m, style, window, r); })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    };
    threads_rows({1000, 25, 0, 0});
    // 1k particles in Blur, the whole step on one thread: at least 1000 a second.
    benchmark::RegisterBenchmark("program/1000/Blur/line/one_thread",
                                 [=](benchmark::State& s) {
                                     engine::parallel_set_threads(1);
                                     cell(s, {1000, 25, 1000, 0}, 1, 0, false, window, rounds);
                                     engine::parallel_set_threads(0);
                                 })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (const Milestone& m : milestones) {
        for (bool dots : {false, true}) {
            for (int mode = 0; mode < 3; ++mode) {
                for (int style = 0; style < 3; ++style) {
                    if (m.count < 100000 && (style != 0 || dots)) continue;
                    if (m.count > 100000 && dots && (mode != 0 || style != 0)) continue;
                    std::string name = "program/" + std::to_string(m.count) + "/" + kModes[mode] + "/" +
                                       kStyles[style] + (dots ? "/dots" : "");
                    benchmark::RegisterBenchmark(
                        name.c_str(), [=](benchmark::State& s) { cell(s, m, mode, style, dots, window, rounds); })
                        ->Iterations(1)
                        ->UseManualTime()
                        ->Unit(benchmark::kMillisecond);
                }
            }
        }
        threads_rows(m);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
