// The whole program headless at 1920x1080, driven step by step as a script
// drives it: each step is control::step_simulation, render::draw_frame and
// gpu_end_frame, as app/run.cpp does them.
//
// The scene: centre generation on with 12 generators (key 0 nine times),
// first paced at 60 steps a second as the window paces it, while a frame's
// work fits. Then, to reach a million particles in a few hundred steps rather
// than 83k, key 0 is pressed until there are 2500 generators (1250 in a quick
// run; those steps are not drawn) and space is held at the mouse as well:
// 5000 new particles a step.
// At each milestone generation pauses (G, space up) and rounds of a few
// steps, the last one waited for, alternate with rounds of the floor.
//
// Floors: 60 steps a second for the paced run. For the others, StepFloor:
// the least the step's work costs on this machine at that count. Peak
// memory: the process's resident high-water mark, everything counted,
// against the bytes of the particle arrays alone; the floors' own memory is
// kept out of it.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "bench/support.h"
#include "engine/frame_clock.h"
#include "particles/draw.h"
#include "render/frame.h"

namespace {

constexpr double kMouseX = 480, kMouseY = 270;

struct Program {
    bool ready = false;
    std::string error;
    render::Renderer r;
    control::World w;
    engine::StepInput held;  // what stays down between steps
    double start_rss = 0;  // resident after the renderer's start, before any particle
    double peak_bytes = 0, live = 0;  // at the last milestone

    void step(engine::StepInput in) {
        bench::Gl& g = *bench::gl();
        for (int k = 0; k < engine::kKeyCount; ++k) in.held[k] = in.held[k] || held.held[k];
        in.mouse_x = kMouseX;
        in.mouse_y = kMouseY;
        control::step_simulation(w, in);
        render::draw_frame(r, w);
        engine::gpu_end_frame(*g.gpu);
        engine::platform_present(*g.platform, 0, bench::kScreenWidth, bench::kScreenHeight);
    }
    void press(int key) {
        engine::StepInput in;
        bench::press(in, key);
        step(in);
    }
    // A step of the simulation alone, for setting up: nothing is timed there,
    // and drawing leaves the world as it was.
    void press_unseen(int key) {
        engine::StepInput in;
        bench::press(in, key);
        in.mouse_x = kMouseX;
        in.mouse_y = kMouseY;
        control::step_simulation(w, in);
    }
};

double status_kb(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    size_t len = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, len, field) == 0) return std::atof(line.c_str() + len + 1);
    return 0;
}

// Lets go of what the floors allocated, then starts the high-water mark
// again from here, so that it reports the program's own peak.
void forget_floor_memory() {
    malloc_trim(0);
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

Program& program() {
    static Program p;
    if (p.ready || !p.error.empty()) return p;
    bench::Gl* g = bench::gl();
    if (!g) {
        p.error = "no headless OpenGL: " + bench::gl_error();
        return p;
    }
    if (!render::renderer_init(p.r, *g->gpu, g->canvas, p.error)) return p;
    bench::start_world(p.w, 1);
    render::renderer_start_run(p.r, p.w);
    p.start_rss = status_kb("VmRSS:") * 1024;
    p.ready = true;
    return p;
}

// The least one step's work can cost with the world as it stands: the
// traffic pass over a copy of the particle arrays (all cores); the frame's
// lines, the cheaper of a static vertex buffer through the driver and the
// plainest CPU loop plus one upload (the back end may draw either way); and
// a clear plus a bare one-read full-screen pass into the screen's size.
// Each piece is run `times` times back to back before one glFinish, so the
// driver may overlap them as it overlaps the program's frames; the floor is
// the sum of the pieces.
struct StepFloor {
    particles::Particles copy;
    bench::Recorded recorded;
    std::vector<uint32_t> pixels;
    bench::StaticBatch lines;
    bench::BarePass pass;
    GLuint pass_target = 0;
    GLuint pattern = 0;
    double sim_ms = 0, passes_ms = 0;
    double driver_lines_ms = 0, cpu_lines_ms = 0, lines_ms = 0;  // the lines' floor is the cheaper of the two

    void build(Program& p) {
        bench::Gl& g = *bench::gl();
        copy = p.w.parts;
        pattern = engine::surface_get_texture(*g.gpu, p.r.surf);
        engine::Canvas recorder;
        engine::draw_set_circle_precision(recorder, 16);
        bench::record_into(recorder, recorded);
        particles::DrawSettings s{p.w.ctl.shade, p.w.g.colrot, p.w.g.crot, p.w.g.style, p.w.g.joint};
        particles::particles_draw(p.w.parts, s, control::colour_tables(p.w), recorder);
        engine::canvas_flush(recorder);
        std::string error;
        bench::static_batch_build(lines, recorded, pattern, bench::kScreenWidth, bench::kScreenHeight, error);
        pass_target = bench::noise_texture(bench::kScreenWidth, bench::kScreenHeight, 2);
        bench::bare_pass_build(pass, 1, pass_target, bench::kScreenWidth, bench::kScreenHeight, error);
    }
    void free() {
        bench::static_batch_free(lines);
        bench::bare_pass_free(pass);
        glDeleteTextures(1, &pass_target);
        copy = particles::Particles{};
        recorded = bench::Recorded{};
        pixels = std::vector<uint32_t>{};
        forget_floor_memory();
    }
    void measure(int times) {
        glFinish();
        bench::Clock::time_point t0 = bench::Clock::now();
        for (int i = 0; i < times; ++i) bench::traffic_pass(copy);
        bench::Clock::time_point t1 = bench::Clock::now();
        for (int i = 0; i < times; ++i) bench::static_batch_draw(lines);
        glFinish();
        bench::Clock::time_point t1b = bench::Clock::now();
        for (int i = 0; i < times; ++i)
            bench::cpu_lines_draw(recorded, pixels, bench::kScreenWidth, bench::kScreenHeight, pass_target);
        glFinish();
        bench::Clock::time_point t2 = bench::Clock::now();
        for (int i = 0; i < times; ++i) {
            {
                bench::GlStateKeep keep;
                glBindFramebuffer(GL_FRAMEBUFFER, pass.framebuffer);
                glClearColor(0, 0, 0, 1);
                glClear(GL_COLOR_BUFFER_BIT);
            }
            bench::bare_pass_draw(pass, pattern);
        }
        glFinish();
        bench::Clock::time_point t3 = bench::Clock::now();
        sim_ms = bench::seconds_between(t0, t1) * 1e3 / times;
        driver_lines_ms = bench::seconds_between(t1, t1b) * 1e3 / times;
        cpu_lines_ms = bench::seconds_between(t1b, t2) * 1e3 / times;
        lines_ms = std::min(driver_lines_ms, cpu_lines_ms);
        passes_ms = bench::seconds_between(t2, t3) * 1e3 / times;
    }
    double total_ms() const { return sim_ms + lines_ms + passes_ms; }
};

std::string count_text(double n) {
    char text[32];
    if (n >= 1e6) std::snprintf(text, sizeof text, "%.3gM", n / 1e6);
    else std::snprintf(text, sizeof text, "%.0fk", n / 1e3);
    return text;
}

bool generating(const Program& p) { return p.w.g.generate == 1; }

void paced(benchmark::State& state, int steps) {
    Program& p = program();
    if (!p.ready) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    if (!generating(p)) p.press('G');
    for (int i = 0; i < 9; ++i) p.press('0');  // 3 generators to 12
    double work_ms = 0;
    double rate = 0;
    for (auto _ : state) {
        // A few unpaced steps tell how long a frame's work takes now.
        std::vector<double> ms;
        for (int i = 0; i < 10; ++i) {
            bench::Clock::time_point t0 = bench::Clock::now();
            p.step({});
            ms.push_back(bench::seconds_between(t0, bench::Clock::now()) * 1e3);
        }
        work_ms = bench::median(ms);
        engine::FrameClock clock = engine::frame_clock_start(60);
        bench::Clock::time_point t0 = bench::Clock::now();
        for (int i = 0; i < steps; ++i) {
            p.step({});
            engine::frame_clock_wait(clock);
        }
        double s = bench::seconds_between(t0, bench::Clock::now());
        rate = steps / s;
        state.SetIterationTime(s / steps);
    }
    bench::Row row;
    char title[160];
    std::snprintf(title, sizeof title, "paced at 60/s, 12 generators, %zu particles at the end, frame work %.1f ms",
                  p.w.parts.count(), work_ms);
    row.title = title;
    row.unit = "steps/s";
    row.figure = rate;
    row.floor = 60;
    row.rate = true;
    row.goal = bench::Goal::RatioAtMost;
    row.target = 1.01;
    bench::report(state, row);
    state.counters["frame_work_ms"] = work_ms;
}

// Generation on: space held at the mouse and the centre generators, or both off.
void set_generating(Program& p, bool on) {
    engine::StepInput in;
    if (generating(p) != on) bench::press(in, 'G');  // G switches it
    if (on) bench::hold(in, engine::kVkSpace);
    p.held.held[engine::kVkSpace] = on;
    p.step(in);
}

void grow_to(benchmark::State& state, size_t milestone, int fast_segs, int window, int rounds, bool last) {
    Program& p = program();
    if (!p.ready) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    if (p.w.ctl.segs < fast_segs) {
        // Generation off while key 0 is pressed, and those steps not drawn,
        // so that thousands of presses take seconds.
        if (generating(p)) p.press('G');
        while (p.w.ctl.segs < fast_segs) p.press_unseen('0');
    }
    set_generating(p, true);
    while (p.w.parts.count() < milestone) p.step({});
    // Generation pauses for the timed steps, so that they all see one count.
    set_generating(p, false);
    glFinish();
    // The peak so far, read before the floor allocates anything.
    double peak = status_kb("VmHWM:") * 1024;

    StepFloor floor;
    floor.build(p);
    std::vector<double> step_ms, sim_ms, lines_ms, driver_ms, cpu_ms, passes_ms, floor_ms;
    for (auto _ : state) {
        // Rounds of the program's steps (the last one waited for) and of the floor, alternately.
        for (int r = 0; r < rounds; ++r) {
            bench::Clock::time_point t0 = bench::Clock::now();
            for (int i = 0; i < window; ++i) p.step({});
            glFinish();
            step_ms.push_back(bench::seconds_between(t0, bench::Clock::now()) * 1e3 / window);
            floor.measure(window);
            sim_ms.push_back(floor.sim_ms);
            lines_ms.push_back(floor.lines_ms);
            driver_ms.push_back(floor.driver_lines_ms);
            cpu_ms.push_back(floor.cpu_lines_ms);
            passes_ms.push_back(floor.passes_ms);
            floor_ms.push_back(floor.total_ms());
        }
        state.SetIterationTime(bench::median(step_ms) / 1e3);
    }
    floor.free();

    size_t count = p.w.parts.count();
    bench::Row row;
    row.title = "whole program, " + count_text(static_cast<double>(count)) + " particles";
    row.unit = "steps/s";
    row.figure = 1000 / bench::median(step_ms);
    row.floor = 1000 / bench::median(floor_ms);
    row.rate = true;
    bench::report(state, row);
    state.counters["particles"] = static_cast<double>(count);
    state.counters["floor_sim_ms"] = bench::median(sim_ms);
    state.counters["floor_lines_ms"] = bench::median(lines_ms);
    state.counters["floor_lines_driver_ms"] = bench::median(driver_ms);
    state.counters["floor_lines_cpu_ms"] = bench::median(cpu_ms);
    state.counters["floor_passes_ms"] = bench::median(passes_ms);
    state.counters["peak_rss_MB"] = peak / 1e6;
    if (last) {
        p.peak_bytes = peak;
        p.live = static_cast<double>(particles::particles_alive_count(p.w.parts));
    }
}

void memory(benchmark::State& state) {
    Program& p = program();
    if (!p.ready || p.live == 0) {
        state.SkipWithError("the growing run did not finish");
        return;
    }
    for (auto _ : state) state.SetIterationTime(0);
    std::string title = "peak memory per live particle at ";
    title += count_text(p.live);
    title += ", everything counted";
    // The floor is the particle arrays alone.
    bench::Row row{title, "bytes", p.peak_bytes / p.live, static_cast<double>(bench::kParticleBytes)};
    if (p.live >= 1e6) {
        row.goal = bench::Goal::FigureAtMost;
        row.target = 96;
    }
    bench::report(state, row);
    state.counters["peak_MB"] = p.peak_bytes / 1e6;
    state.counters["start_MB"] = p.start_rss / 1e6;
    state.counters["growth_per_particle"] = (p.peak_bytes - p.start_rss) / p.live;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::describe_run(true);
    bool q = bench::quick();
    const int fast_segs = q ? 1250 : 2500;
    const int window = q ? 3 : 4;
    const int rounds = q ? 2 : 3;
    benchmark::RegisterBenchmark("program/paced_60", [=](benchmark::State& s) { paced(s, q ? 60 : 180); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    std::vector<size_t> milestones = {100000, 250000, 500000, 1000000};
    if (q) milestones = {100000, 250000};
    for (size_t i = 0; i < milestones.size(); ++i) {
        size_t m = milestones[i];
        bool last = i + 1 == milestones.size();
        std::string name = "program/growing/" + std::to_string(m);
        benchmark::RegisterBenchmark(name.c_str(),
                                     [=](benchmark::State& s) { grow_to(s, m, fast_segs, window, rounds, last); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("program/peak_memory", memory)->Iterations(1)->UseManualTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
