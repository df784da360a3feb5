// Peak memory per live particle at a million, everything counted: the real
// program headless at 1920x1080 (`whorlcraft --headless --script`), as it
// runs with --renderer auto (the GL driver loaded, then the back end it
// picks), its peak resident memory from the kernel when it exits.
//
// The empty program (ten steps, no particle) against the program at a
// million particles, made by the keys: key 0 raises the generators to 2500,
// then space is held while the mouse visits a grid of 20 x 20 points, one a
// step, 400 steps of 2500 particles each, every step drawn, in None with
// lines. Then ten steps at that count in the mode and style of the row (Q
// and S). The figure is the difference of the two peaks over the particles;
// the floor is the particle arrays alone, 60 bytes a particle.
//
// Then memory after a burst: the same million, then key C and 300 steps of
// nothing (time for the particle arrays, the frame's shapes and the
// rasteriser's bins to decide the burst is over), the resident memory read
// from the kernel while the program goes on, against the empty program.
//
// No state is written at the end: the JSON of a million particles would
// itself take 200 MB. The count follows from the keys (bouncing edges, no
// eraser: no particle dies); the in-process program_bench reaches the same
// count by the same keys.
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench/support.h"
#include "engine/column.h"

namespace fs = std::filesystem;

namespace {

constexpr int kGenerators = 2500, kGrid = 20;

struct Case {
    const char* name;
    int mode, style;  // presses of Q and S after the growth
    double limit;     // bytes a particle: lines hold one shape each, circlines two
};

void write_script(const std::string& path, bool grow, const Case& c) {
    std::ofstream f(path);
    if (grow) {
        for (int i = 3; i < kGenerators; ++i) f << "press 0\nstep 1\n";
        f << "down space\n";
        for (int g = 0; g < kGrid * kGrid; ++g) {
            double x = (g % kGrid + 0.5) * bench::kScreenWidth / kGrid;
            double y = (g / kGrid + 0.5) * bench::kScreenHeight / kGrid;
            f << "mouse " << x << " " << y << "\nstep 1\n";
        }
        f << "up space\n";
    }
    for (int i = 0; i < c.mode; ++i) f << "press q\nstep 1\n";
    for (int i = 0; i < c.style; ++i) f << "press s\nstep 1\n";
    // A shot at the end: a replay that writes no pixels draws no frame, and
    // what is measured here is the program with every step drawn.
    f << "step 10\nshot " << std::filesystem::path(path).replace_extension(".png").string() << "\n";
}

// The empty program's peak, measured once for every row.
long empty_peak_kb(const std::string& dir) {
    static long kb = -1;
    if (kb >= 0) return kb;
    std::string script = dir + "/empty.txt";
    write_script(script, false, {"", 1, 2, 0});
    bench::ChildRun r = bench::run_child({WHORL_BINARY, "--headless", "--seed", "1", "--script", script});
    kb = r.exit_code == 0 ? r.max_rss_kb : 0;
    return kb;
}

std::string scratch_dir() {
    static std::string dir;
    if (!dir.empty()) return dir;
    char tmpl[] = "/tmp/whorl-memory-bench-XXXXXX";
    if (mkdtemp(tmpl)) dir = tmpl;
    return dir;
}

void peak(benchmark::State& state, const Case& c) {
    std::string dir = scratch_dir();
    if (dir.empty()) {
        for (auto _ : state) state.SetIterationTime(0);
        state.SkipWithError("no scratch folder");
        return;
    }
    std::string script = dir + "/" + std::to_string(c.mode) + std::to_string(c.style) + ".txt";
    write_script(script, true, c);
    const double particles = double{kGenerators} * kGrid * kGrid;
    long empty_kb = 0;
    bench::ChildRun full;
    for (auto _ : state) {
        empty_kb = empty_peak_kb(dir);
        full = bench::run_child({WHORL_BINARY, "--headless", "--seed", "1", "--script", script});
        state.SetIterationTime(full.seconds);
    }
    if (empty_kb <= 0 || full.exit_code != 0) {
        state.SkipWithError(("the program failed: exit " + std::to_string(full.exit_code) + " at 1M" +
                             (empty_kb <= 0 ? ", and empty" : ""))
                                .c_str());
        return;
    }
    double empty_b = static_cast<double>(empty_kb) * 1024, full_b = static_cast<double>(full.max_rss_kb) * 1024;
    bench::Row row;
    row.title = std::string("peak memory per live particle at 1M above the empty program, ") + c.name +
                ", real binary headless";
    row.unit = "bytes";
    row.figure = (full_b - empty_b) / particles;
    row.floor = static_cast<double>(bench::kParticleBytes);
    row.goal = bench::Goal::FigureAtMost;
    row.target = c.limit;
    bench::report(state, row);
    state.counters["empty_peak_MB"] = empty_b / 1e6;
    state.counters["full_peak_MB"] = full_b / 1e6;
    state.counters["full_run_s"] = full.seconds;
    state.counters["full_cpu_s"] = full.cpu_seconds;
}

// The resident memory of a running process, in kB; 0 when it is gone.
long resident_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long kb = 0;
    while (f >> key) {
        if (key == "VmRSS:") {
            f >> kb;
            return kb;
        }
    }
    return 0;
}

void settled(benchmark::State& state) {
    std::string dir = scratch_dir();
    if (dir.empty()) {
        for (auto _ : state) state.SetIterationTime(0);
        state.SkipWithError("no scratch folder");
        return;
    }
    std::string script = dir + "/burst.txt", marker = dir + "/settled.json";
    write_script(script, true, {"", 0, 0, 0});
    {
        std::ofstream f(script, std::ios::app);
        f << "press c\nstep 300\ndump " << marker << "\nstep 200\n";
    }
    long empty_kb = 0, settled_kb = 0;
    bench::ChildRun full;
    for (auto _ : state) {
        empty_kb = empty_peak_kb(dir);
        fs::remove(marker);
        bench::Child child = bench::spawn_child({WHORL_BINARY, "--headless", "--seed", "1", "--script", script}, {}, "");
        // The dump is written after the settling steps; the 200 steps after it
        // hold still while the memory is read.
        while (child.pid > 0 && !fs::exists(marker) && resident_kb(child.pid) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        settled_kb = resident_kb(child.pid);
        full = bench::wait_child(child, 600);
        state.SetIterationTime(full.seconds);
    }
    if (empty_kb <= 0 || settled_kb <= 0 || full.exit_code != 0) {
        state.SkipWithError(("the program failed: exit " + std::to_string(full.exit_code)).c_str());
        return;
    }
    double empty_mb = static_cast<double>(empty_kb) / 1024, settled_mb = static_cast<double>(settled_kb) / 1024;
    bench::Row row;
    row.title = "memory kept after a burst of 1M particles and key C, above the empty program, real binary headless";
    row.unit = "MB";
    row.figure = settled_mb - empty_mb;
    // What the emptied particle arrays keep: each of their eleven columns its floor.
    row.floor = 11.0 * static_cast<double>(engine::kSettleFloorBytes) / (1 << 20);
    row.goal = bench::Goal::FigureAtMost;
    row.target = 32;
    bench::report(state, row);
    state.counters["empty_peak_MB"] = empty_mb;
    state.counters["burst_peak_MB"] = static_cast<double>(full.max_rss_kb) / 1024;
    state.counters["settled_MB"] = settled_mb;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::describe_run(false);
    // Blur with circlines is the heaviest case: two shapes a particle and a filtered pattern.
    static const Case cases[] = {{"Blur, circline", 1, 2, 128}, {"None, line", 0, 0, 96}};
    for (const Case& c : cases) {
        if (bench::quick() && c.mode == 0) continue;
        std::string name = std::string("memory/1M/") + (c.mode ? "Blur_circline" : "None_line");
        benchmark::RegisterBenchmark(name.c_str(), [&c](benchmark::State& s) { peak(s, c); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("memory/1M/burst_then_clear", settled)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!scratch_dir().empty()) fs::remove_all(scratch_dir());
    return 0;
}
