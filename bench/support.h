// What the benchmarks share.
//
// Every figure is reported beside a floor measured in the same process, in
// the same run and, where it can be, in alternation with the figure: these
// machines are noisy, so the ratio of the two says more than either alone.
// bench/report.sh turns the rows into the table of docs/PERFORMANCE.md.
#pragma once
#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/platform.h"
#include "control/world.h"
#include "engine/backend.h"
#include "engine/frame.h"
#include "engine/input.h"
#include "particles/particles.h"

namespace bench {

// ---- runs and rows ----------------------------------------------------------

// BENCH_QUICK=1 asks for a shorter run: fewer iterations and fewer sizes.
bool quick();

using Clock = std::chrono::steady_clock;
inline double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}
inline double ms_between(Clock::time_point a, Clock::time_point b) { return seconds_between(a, b) * 1e3; }

double median(std::vector<double> v);

// Times `figure` and `floor` one after the other, in pairs, so that both see
// the machine in the same state: at least `min_pairs`, then more until
// `budget_s` is spent or `max_pairs` are done. Samples are in milliseconds.
struct Pairs {
    std::vector<double> figure_ms, floor_ms;
};
template <typename Figure, typename Floor>
Pairs time_pairs(Figure&& figure, Floor&& floor, double budget_s, int min_pairs, int max_pairs) {
    Pairs out;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < max_pairs; ++i) {
        if (i >= min_pairs && seconds_between(start, Clock::now()) >= budget_s) break;
        Clock::time_point t0 = Clock::now();
        figure();
        Clock::time_point t1 = Clock::now();
        floor();
        Clock::time_point t2 = Clock::now();
        out.figure_ms.push_back(ms_between(t0, t1));
        out.floor_ms.push_back(ms_between(t1, t2));
    }
    return out;
}

// Memory the system could still give, from /proc/meminfo; 0 when unknown.
double available_bytes();
// A field of /proc/self/status in kB ("VmHWM:", "VmRSS:"); 0 when missing.
double status_kb(const char* field);

enum class Goal {
    None,           // reported for information
    RatioAtMost,    // ratio ≤ target
    FigureAtMost,   // figure ≤ target, in the figure's unit
    FigureAtLeast,  // figure ≥ target, in the figure's unit (rates)
};

// One line of the table. `rate` marks figures where more is better (steps per
// second): their ratio is floor / figure, so a ratio above 1 always means
// "this many times the floor's cost".
struct Row {
    std::string title;
    std::string unit;
    double figure = 0;
    double floor = 0;
    bool rate = false;
    Goal goal = Goal::None;
    double target = 0;
};

// Puts the row into the benchmark's label and counters.
void report(benchmark::State& state, const Row& row);

// "10k", "1M": a count as the titles write it.
std::string count_text(double n);

// Names the run in the JSON's context: quick or full, the cores and engine
// threads, and with `with_gl` the OpenGL renderer of a headless context.
void describe_run(bool with_gl);

// ---- the program in this process ------------------------------------------------

inline constexpr int kScreenWidth = 1920, kScreenHeight = 1080;

// The platform, back end and renderer as app/run.cpp makes them headless at
// 1920x1080: a headless OpenGL context, then the back end the program would
// pick with --renderer auto (software when the driver draws on the CPU). The
// environment variable WHORL_BENCH_RENDERER=gl or =software forces one.
struct Program {
    app::Platform* platform = nullptr;
    std::unique_ptr<engine::Backend> backend;
    std::string renderer_name;  // the GL driver's, empty without GL
    std::string why;            // why this back end
};
// Null with `error` set when neither back end can be made.
std::unique_ptr<Program> program_open(std::string& error);
void program_close(std::unique_ptr<Program>& p);

// ---- worlds ---------------------------------------------------------------------

// A world as the program starts it, on a fixed seed, with the shipped palettes.
void start_world(control::World& w, uint64_t seed);
// Adds `n` particles with the current settings at random points, heading in
// random whole degrees.
void populate(control::World& w, size_t n, uint64_t seed);

engine::StepInput input_at(double mouse_x, double mouse_y);
inline void hold(engine::StepInput& in, int key) { in.held[key] = true; }
inline void press(engine::StepInput& in, int key) { in.held[key] = in.pressed[key] = true; }

// ---- the memory-traffic floor of a step -------------------------------------------

// Bytes of the particle arrays a step reads and writes, per particle: every
// field is read (the previous positions too, by write-allocate) and all but
// `coln` and `dead` are written.
inline constexpr size_t kStepBytesRead = 7 * 8 + 4;
inline constexpr size_t kStepBytesWritten = 7 * 8 + 2;
inline constexpr size_t kStepBytes = kStepBytesRead + kStepBytesWritten;
// The bytes one particle's arrays hold.
inline constexpr size_t kParticleBytes = 7 * 8 + 4;

// One plain pass over the arrays that reads and writes those bytes, cut into
// chunks over the engine's threads as a parallel step would be. It leaves the
// values as they were, so it may run again and again.
void traffic_pass(particles::Particles& p);

// ---- floors of a frame's passes, on the CPU -----------------------------------------

// The plainest CPU loops for what a frame's passes ask, over the engine's
// threads, into plain RGBA arrays of the surfaces' sizes: the least the
// passes cost on the CPU. No painter's order, no exact pixel rules, no
// blending: a floor, not a renderer.
//  - Clear: a fill.
//  - Shapes: each line stepped pixel by pixel (as many pixels as its longer
//    side), an ellipse as `circle_precision` such lines, a disc or rectangle
//    as rows of its bounding box, a point as one pixel.
//  - Feedback: the filter's own taps (engine/filters.h) as nearest reads at
//    the whole-pixel offsets they reach on the surface, weighted, less the
//    bias, over the divisor.
//  - DrawSurface: a copy, or two reads a pixel through the palette lookup.
//  - PaintStrip: 256 stores.
//  - Quads (the HUD's glyphs and the redirectors) are left out: a few hundred
//    small quads.
struct FrameFloor {
    std::vector<uint32_t> surfaces[engine::kSurfaceCount];
    std::vector<uint32_t> scratch;
    int width[engine::kSurfaceCount] = {}, height[engine::kSurfaceCount] = {};
    std::vector<double> pass_ms;  // the last run, pass by pass of the frame

    // Runs every pass of the frame once; returns milliseconds. The screen and
    // the pattern take kScreenWidth x kScreenHeight at the frame's scale, the
    // strip 256x1, until a MakeSurface pass says otherwise.
    double run(const engine::Frame& frame);
    // The floor's part for one kind of pass in the last run, in milliseconds.
    double kind_ms(const engine::Frame& frame, engine::PassKind kind) const;
};

// A shape batch drawn by the plainest loop above, into `pixels` (width x height).
void cpu_shapes_draw(const engine::ShapeBatch& batch, uint32_t* pixels, int width, int height);

// ---- child processes ------------------------------------------------------------

struct ChildRun {
    int exit_code = -1;
    double seconds = 0;   // from spawn to exit
    long max_rss_kb = 0;  // the child's peak resident memory
    double cpu_seconds = 0;
};
// Runs a program with its output thrown away, or with its standard output
// kept in `out`. A child killed by a signal has exit code 128 + the signal.
ChildRun run_child(const std::vector<std::string>& argv);
ChildRun run_child(const std::vector<std::string>& argv, std::string& out);

// A child left running: started with extra environment variables ("NAME=value")
// and its standard error in a file (or thrown away when `stderr_file` is empty).
struct Child {
    pid_t pid = -1;
    Clock::time_point started;
};
Child spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                  const std::string& stderr_file);
// Waits for the child; with `timeout_s` > 0 sends it SIGTERM after that long,
// then SIGKILL two seconds later.
ChildRun wait_child(Child& child, double timeout_s = 0);
// The child's user plus system time so far, all threads, from /proc; -1 when gone.
double child_cpu_seconds(pid_t pid);

// The path of the running executable, for running itself as a child.
std::string self_path();

}  // namespace bench
