// What the benchmarks share.
//
// Every figure is reported beside a floor measured in the same process, in
// the same run and, where it can be, in the same iteration: these machines
// are noisy, so only the ratio of the two means anything. bench/report.sh
// turns the rows into the table of docs/PERFORMANCE.md.
#pragma once
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "control/world.h"
#include "engine/draw.h"
#include "engine/gpu.h"
#include "engine/input.h"
#include "engine/platform.h"
#include "particles/particles.h"

namespace bench {

// ---- runs and rows ----------------------------------------------------------

// BENCH_QUICK=1 asks for a shorter run: fewer iterations and fewer sizes.
bool quick();

using Clock = std::chrono::steady_clock;
inline double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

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
        out.figure_ms.push_back(seconds_between(t0, t1) * 1e3);
        out.floor_ms.push_back(seconds_between(t1, t2) * 1e3);
    }
    return out;
}

// Memory the system could still give, from /proc/meminfo; 0 when unknown.
double available_bytes();

enum class Goal {
    None,          // reported for information
    RatioAtMost,   // ratio ≤ target
    FigureAtMost,  // figure ≤ target, in the figure's unit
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

// ---- a headless context -------------------------------------------------------

inline constexpr int kScreenWidth = 1920, kScreenHeight = 1080;

// The program's own platform and renderer at 1920x1080; the canvas stays put
// because the renderer keeps a pointer to it.
struct Gl {
    engine::Platform* platform = nullptr;
    engine::Canvas canvas;
    engine::Gpu* gpu = nullptr;
    std::string error;
};

// Opened on first use, kept for the whole process; null with `error` set when
// there is no headless OpenGL.
Gl* gl();
// Why gl() gave null.
std::string gl_error();

// Names the run in the JSON's context: quick or full, the engine's threads
// and, with `with_gl`, the OpenGL renderer (which opens the context).
void describe_run(bool with_gl);

// ---- floors drawn with raw OpenGL ---------------------------------------------

// Restores what the engine's back end leaves set for good (blending) and the
// bindings a floor changes.
struct GlStateKeep {
    GLboolean blend = GL_FALSE, depth = GL_FALSE;
    GLint framebuffer = 0, program = 0, vertex_array = 0, array_buffer = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    GlStateKeep();
    ~GlStateKeep();
    GlStateKeep(const GlStateKeep&) = delete;
    GlStateKeep& operator=(const GlStateKeep&) = delete;
};

GLuint link_program(const std::string& vertex, const std::string& fragment, std::string& error);
// A framebuffer object that draws into an existing texture.
GLuint framebuffer_for(GLuint texture);

// What a drawing call produced, captured by a recording back end.
struct Recorded {
    std::vector<engine::ColorVertex> lines, tris;
    size_t runs = 0;
};
// Binds `canvas` to a back end that only records what is flushed.
void record_into(engine::Canvas& canvas, Recorded& out);

// The same primitives built once into one static vertex buffer and drawn with
// one call per primitive kind, opaque, no depth test: the least the driver can
// be asked to do for them.
struct StaticBatch {
    GLuint buffer = 0, vertex_array = 0, program = 0, framebuffer = 0;
    GLint scale = -1;
    GLsizei lines = 0, tris = 0;  // vertices
    int width = 0, height = 0;
};
bool static_batch_build(StaticBatch& s, const Recorded& r, GLuint target_texture, int width, int height,
                        std::string& error);
void static_batch_draw(const StaticBatch& s);
void static_batch_free(StaticBatch& s);

// The same lines drawn by the plainest CPU loop: each line stepped pixel by
// pixel (as many pixels as its longer side) into a plain RGBA array, chunks
// of lines over the engine's threads, then the array uploaded into
// `texture`. No painter's order, no exact pixel rules: a floor for drawing
// lines on the CPU, as a CPU rasteriser may.
void cpu_lines_draw(const Recorded& r, std::vector<uint32_t>& pixels, int width, int height, GLuint texture);

// A bare full-screen pass with `reads` nearest texture reads per pixel,
// written out one by one, from `source` into `target_texture`, blending off.
struct BarePass {
    GLuint program = 0, vertex_array = 0, framebuffer = 0;
    int width = 0, height = 0, reads = 0;
};
bool bare_pass_build(BarePass& p, int reads, GLuint target_texture, int width, int height, std::string& error);
void bare_pass_draw(const BarePass& p, GLuint source);
void bare_pass_free(BarePass& p);

// A texture of the screen's size, filled with noise, for floors to read or write.
GLuint noise_texture(int width, int height, uint64_t seed);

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

// ---- child processes ------------------------------------------------------------

struct ChildRun {
    int exit_code = -1;
    double seconds = 0;      // from spawn to exit
    long max_rss_kb = 0;     // the child's peak resident memory
};
// Runs a program with its output thrown away, or with its standard output
// kept in `out`. A child killed by a signal has exit code 128 + the signal.
ChildRun run_child(const std::vector<std::string>& argv);
ChildRun run_child(const std::vector<std::string>& argv, std::string& out);

// The path of the running executable, for running itself as a child.
std::string self_path();

}  // namespace bench
