// Start-up: the real program, headless at 1920x1080, from launch until it
// has drawn one frame, written it and exited (`whorlcraft --headless --script`
// of `step 1` and a `shot`: a run that writes no pixels would draw none), wall
// time from spawn to exit.
//
// Floor: this same executable started with --bare-context, a bare program
// that makes the same EGL context through the engine's platform layer,
// clears one 1920x1080 framebuffer, waits for it and exits; timed the same
// way. Both pay the loader, the driver's start and the exit, so the ratio
// shows what the program adds on top: its shaders, palettes, surfaces and
// the first frame. Runs of the two alternate.
#include <epoxy/gl.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "bench/support.h"

namespace {

int bare_context() {
    app::PlatformOptions po;
    po.headless = true;
    po.width = bench::kScreenWidth;
    po.height = bench::kScreenHeight;
    std::string error;
    app::Platform* platform = app::platform_open(po, error);
    if (!platform) return 1;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, bench::kScreenWidth, bench::kScreenHeight, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glViewport(0, 0, bench::kScreenWidth, bench::kScreenHeight);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
    app::platform_close(platform);
    return 0;
}

void startup(benchmark::State& state, int runs) {
    const std::string script = (std::filesystem::temp_directory_path() /
                                ("whorl_startup_bench_" + std::to_string(getpid()) + ".txt")).string();
    std::ofstream(script) << "step 1\nshot " << script << ".png\n";
    const std::vector<std::string> program = {WHORL_BINARY, "--headless", "--size", "1920x1080",
                                              "--seed", "1", "--script", script};
    const std::vector<std::string> bare = {bench::self_path(), "--bare-context"};
    // One run of each first: the driver's shader cache and the page cache warm up.
    if (bench::run_child(program).exit_code != 0 || bench::run_child(bare).exit_code != 0) {
        state.SkipWithError("the program or the bare context did not run");
        return;
    }
    std::vector<double> figure_ms, floor_ms;
    double rss_kb = 0, bare_rss_kb = 0;
    for (auto _ : state) {
        for (int i = 0; i < runs; ++i) {
            bench::ChildRun a = bench::run_child(program);
            bench::ChildRun b = bench::run_child(bare);
            figure_ms.push_back(a.seconds * 1e3);
            floor_ms.push_back(b.seconds * 1e3);
            rss_kb = static_cast<double>(a.max_rss_kb);
            bare_rss_kb = static_cast<double>(b.max_rss_kb);
        }
        state.SetIterationTime(bench::median(figure_ms) / 1e3);
    }
    bench::Row row;
    row.title = "start-up to the first frame, headless 1920x1080 (launch to exit, the frame written as a PNG)";
    row.unit = "ms";
    row.figure = bench::median(figure_ms);
    row.floor = bench::median(floor_ms);
    row.goal = bench::Goal::FigureAtMost;
    row.target = 250;
    bench::report(state, row);
    std::filesystem::remove(script);
    std::filesystem::remove(script + ".png");
    state.counters["first_frame_peak_MB"] = rss_kb / 1e3;
    state.counters["bare_context_peak_MB"] = bare_rss_kb / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bare-context") == 0) return bare_context();
    benchmark::Initialize(&argc, argv);
    bench::describe_run(false);
    int runs = bench::quick() ? 5 : 15;
    benchmark::RegisterBenchmark("startup/first_frame", [=](benchmark::State& s) { startup(s, runs); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
