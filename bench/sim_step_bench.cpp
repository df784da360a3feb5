// The simulation step at a million particles, on one thread and on every
// core (and at a hundred thousand on every core), beside a floor: one pass over the particle arrays that reads and
// writes what a step reads and writes, on the same threads.
//
// Two scenes, because the cost of a heading depends on the directions met:
//  - whole_degrees: directions in whole degrees, as the generators, the nudge
//    and bouncing make them.
//  - any_degrees: directions of any value (as a pull or a redirector leaves
//    them), ten redirectors and an eraser held at the centre.
// Headings come from the step's own sine and cosine (engine/trig.h), two at a
// time, and cost the same for any angle; the redirectors add an arc tangent,
// a distance and two more headings for each particle over them.
// Both with wander on, the retroactive settings on and bouncing edges.
//
// Also: the memory the particle arrays hold at a million (resident pages,
// from the kernel), and the worst time to add 5000 particles on the way to
// two million, which a std::vector doubling would make spike.
//
//   build/bench/sim_step_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>

#include "control/step_events.h"
#include "control/world.h"
#include "engine/parallel.h"

namespace {

constexpr size_t kParticles = 1'000'000;
constexpr double kCentreX = 960, kCentreY = 540;

engine::StepInput at(double x, double y) {
    engine::StepInput in;
    in.mouse_x = x;
    in.mouse_y = y;
    return in;
}

void make_scene(control::World& w, bool any_degrees, size_t particles) {
    control::RunConfig config;
    config.display_width = 1920;
    config.display_height = 1080;
    config.seed = 1;
    config.palettes_dir = std::string(WHORL_SOURCE_DIR) + "/data/Palettes";
    control::startup(w, config);
    engine::StepInput wander = at(kCentreX, kCentreY);
    wander.pressed['K'] = wander.held['K'] = true;
    control::step_simulation(w, wander);
    if (any_degrees) {
        for (int j = 0; j < 10; ++j) {
            double a = 2 * std::numbers::pi * j / 10;
            engine::StepInput in = at(kCentreX + 400 * std::cos(a), kCentreY + 300 * std::sin(a));
            in.pressed['L'] = in.held['L'] = true;
            control::step_simulation(w, in);
        }
    }
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> ux(0, w.room_width - 1), uy(0, w.room_height - 1), ud(0, 360);
    particles::Birth birth = control::birth_now(w);
    particles::particles_reserve(w.parts, particles);
    for (size_t k = 0; k < particles; ++k) {
        size_t i = particles::particle_create(w.parts, ux(rng), uy(rng), birth, w.rng);
        double d = ud(rng);
        w.parts.direction[i] = any_degrees ? d : std::floor(d);
    }
}

volatile double g_zero = 0;

// Reads every field and writes all but coln, as a step with the retroactive
// settings and wander on does, and changes nothing.
void floor_pass(particles::Particles& p) {
    const double zero = g_zero;
    engine::parallel_for(p.count(), particles::kChunk, [&](size_t begin, size_t end, size_t) {
        double *x = p.x.data(), *y = p.y.data(), *xp = p.xprevious.data(), *yp = p.yprevious.data();
        double *speed = p.speed.data(), *dir = p.direction.data(), *ang = p.ang.data();
        uint8_t *jit = p.jitter.data(), *ci = p.colour_index.data();
        const uint8_t *coln = p.coln.data(), *dead = p.dead.data();
        for (size_t i = begin; i < end; ++i) {
            xp[i] = x[i];
            yp[i] = y[i];
            double z = zero * (speed[i] + ang[i] + static_cast<double>(dead[i] + coln[i]));
            x[i] += z;
            y[i] += z;
            dir[i] += z;
            speed[i] += z;
            ang[i] += z;
            jit[i] = static_cast<uint8_t>(jit[i] + static_cast<uint8_t>(z));
            ci[i] = static_cast<uint8_t>(ci[i] + static_cast<uint8_t>(z));
        }
    });
}

// Bytes of a column's mapping that are in memory.
template <typename T>
double resident_bytes(const engine::Column<T>& c) {
    const engine::column_memory::Block& b = c.block;
    if (!b.map) return 0;
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in(b.mapped / page);
    if (mincore(b.map, b.mapped, in.data()) != 0) return -1;
    return static_cast<double>(std::count_if(in.begin(), in.end(), [](unsigned char v) { return v & 1; })) *
           static_cast<double>(page);
}

double resident_bytes(const particles::Particles& p) {
    return resident_bytes(p.x) + resident_bytes(p.y) + resident_bytes(p.xprevious) + resident_bytes(p.yprevious) +
           resident_bytes(p.speed) + resident_bytes(p.direction) + resident_bytes(p.ang) + resident_bytes(p.jitter) +
           resident_bytes(p.coln) + resident_bytes(p.colour_index) + resident_bytes(p.dead);
}

void run(benchmark::State& state, bool any_degrees, unsigned threads, size_t particles) {
    engine::parallel_set_threads(threads);
    control::World w;
    make_scene(w, any_degrees, particles);
    particles::Particles floor_arrays = w.parts;
    engine::StepInput in = at(kCentreX, kCentreY);
    if (any_degrees) in.held[engine::kVkShift] = true;
    for (int i = 0; i < 2; ++i) control::step_simulation(w, in);

    double step_ns = 0, floor_ns = 0, steps = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        double n = static_cast<double>(w.parts.count());
        Clock::time_point t0 = Clock::now();
        control::step_simulation(w, in);
        Clock::time_point t1 = Clock::now();
        floor_pass(floor_arrays);
        Clock::time_point t2 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        step_ns += std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
        floor_ns +=
            std::chrono::duration<double, std::nano>(t2 - t1).count() / static_cast<double>(floor_arrays.count());
        steps += 1;
    }
    state.counters["ns_per_particle_step"] = step_ns / steps;
    state.counters["floor_ns"] = floor_ns / steps;
    state.counters["ratio"] = step_ns / floor_ns;
    state.counters["threads"] = engine::parallel_threads();
    state.counters["particles"] = static_cast<double>(w.parts.count());
    state.counters["array_bytes_per_particle"] = resident_bytes(w.parts) / static_cast<double>(w.parts.count());
    engine::parallel_set_threads(0);
}

void growth(benchmark::State& state) {
    double worst_ms = 0, median_ms = 0;
    for (auto _ : state) {
        particles::Particles p;
        engine::Random rng;
        engine::random_seed(rng, 1);
        particles::Birth birth{4, 20, 0, {0, 1}};
        std::vector<double> ms;
        using Clock = std::chrono::steady_clock;
        while (p.count() < 2'000'000) {
            Clock::time_point t0 = Clock::now();
            for (int k = 0; k < 5000; ++k) particles::particle_create(p, 1, 2, birth, rng);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        worst_ms = std::max(worst_ms, ms.back());
        median_ms = ms[ms.size() / 2];
    }
    state.counters["worst_batch_ms"] = worst_ms;
    state.counters["median_batch_ms"] = median_ms;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (bool any : {false, true}) {
        for (unsigned threads : {1u, 0u}) {
            std::string name = std::string("sim_step/") + (any ? "any_degrees" : "whole_degrees") +
                               (threads == 1 ? "/one_thread" : "/all_cores");
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& st) { run(st, any, threads, kParticles); })
                ->Iterations(12)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    // A tenth as many: the pool's start and the serial parts weigh more here.
    for (bool any : {false, true}) {
        std::string name = std::string("sim_step/") + (any ? "any_degrees" : "whole_degrees") + "/all_cores_100k";
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& st) { run(st, any, 0, kParticles / 10); })
            ->Iterations(60)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("sim_step/growth_to_2M_by_5000", growth)->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
