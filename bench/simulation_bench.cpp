// The simulation step alone, no drawing: control::step_simulation with wander
// on, the four retroactive settings on, bouncing edges, ten redirectors and
// an eraser held at the mouse, on one thread and on every core.
//
// Floor: bench::traffic_pass, one plain pass that reads and writes the bytes
// of the particle arrays that a step touches, on the same threads. Each
// iteration runs one step and one floor pass, so both see the same machine.
#include <cmath>
#include <numbers>

#include "bench/support.h"
#include "engine/parallel.h"

namespace {

constexpr double kMouseX = 960, kMouseY = 540;

// The scene of the benchmark, made through the keys as a user would make it.
void make_scene(control::World& w, size_t n) {
    bench::start_world(w, 1);
    engine::StepInput k = bench::input_at(kMouseX, kMouseY);
    bench::press(k, 'K');  // wander on; the retroactive settings and bouncing are on from the start
    control::step_simulation(w, k);
    // Ten redirectors on a ring around the mouse, out of the eraser's reach.
    for (int j = 0; j < 10; ++j) {
        double a = 2 * std::numbers::pi * j / 10;
        engine::StepInput in = bench::input_at(kMouseX + 400 * std::cos(a), kMouseY + 300 * std::sin(a));
        bench::press(in, 'L');
        control::step_simulation(w, in);
    }
    bench::populate(w, n, 7);
}

void run(benchmark::State& state, size_t n, unsigned threads, int warmup) {
    engine::parallel_set_threads(threads);
    control::World w;
    make_scene(w, n);
    particles::Particles floor_arrays = w.parts;
    engine::StepInput erase = bench::input_at(kMouseX, kMouseY);
    bench::hold(erase, engine::kVkShift);

    for (int i = 0; i < warmup; ++i) {
        control::step_simulation(w, erase);
        bench::traffic_pass(floor_arrays);
    }
    std::vector<double> step_ns, floor_ns;
    for (auto _ : state) {
        double count = static_cast<double>(w.parts.count());
        bench::Clock::time_point t0 = bench::Clock::now();
        control::step_simulation(w, erase);
        bench::Clock::time_point t1 = bench::Clock::now();
        bench::traffic_pass(floor_arrays);
        bench::Clock::time_point t2 = bench::Clock::now();
        state.SetIterationTime(bench::seconds_between(t0, t1));
        step_ns.push_back(bench::seconds_between(t0, t1) * 1e9 / count);
        floor_ns.push_back(bench::seconds_between(t1, t2) * 1e9 / static_cast<double>(floor_arrays.count()));
    }
    if (w.wells.count() != 10) state.SkipWithError("the eraser took a redirector");

    bench::Row row;
    unsigned used = engine::parallel_threads();
    std::string size = n >= 1000000 ? std::to_string(n / 1000000) + "M" : std::to_string(n / 1000) + "k";
    row.title = "simulation step, " + size + " particles, " +
                (threads == 1 ? std::string("1 thread") : "all cores (" + std::to_string(used) + " threads)");
    row.unit = "ns/particle-step";
    row.figure = bench::median(step_ns);
    row.floor = bench::median(floor_ns);
    if (n >= 1000000) {
        row.goal = threads == 1 ? bench::Goal::FigureAtMost : bench::Goal::RatioAtMost;
        row.target = threads == 1 ? 15 : 2;
    }
    bench::report(state, row);
    state.counters["particles_end"] = static_cast<double>(w.parts.count());
    state.counters["floor_GBps"] = static_cast<double>(bench::kStepBytes) / row.floor;
    state.counters["threads"] = used;
    engine::parallel_set_threads(0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::describe_run(false);
    bool q = bench::quick();
    struct Size {
        size_t n;
        int iterations;
    };
    const Size sizes[] = {{10000, q ? 100 : 400}, {100000, q ? 20 : 80}, {1000000, q ? 5 : 16}};
    for (const Size& s : sizes) {
        for (unsigned threads : {1u, 0u}) {
            std::string name = "simulation/" + std::to_string(s.n) + (threads == 1 ? "/one_thread" : "/all_cores");
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& st) { run(st, s.n, threads, 2); })
                ->Iterations(s.iterations)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
