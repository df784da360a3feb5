// Writing a 1920x1080 run as a video, H.264 (.mp4) and VP9 (.webm), into a
// temporary folder. The frames are the program's own: 16 steps of a world of
// 10k particles drawn headless by the back end it would pick, played forth
// and back so that each frame follows a neighbour, as in a run.
//
//  - Encoding: frames handed in as fast as the writer takes them, from the
//    open to the finished file, in frames a second; it must keep up with 60.
//    Floor: the same frames copied once, as video_write copies them in.
//  - The caller's cost: frames handed in at 60 a second, as a window run
//    would, and the median time one video_write holds the step. Floor: one
//    frame's copy.
//  - Memory: a poster's video (15360x8640 in H.264, 7680x4320 in VP9), the
//    most its writing holds at once beyond the caller's frame. Floor: the one
//    picture it must queue.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/support.h"
#include "control/frame_state.h"
#include "fonts/font_atlas.h"
#include "render/frame.h"
#include "render/hud.h"
#include "video/video_writer.h"

namespace {

constexpr int kW = bench::kScreenWidth, kH = bench::kScreenHeight;
constexpr size_t kBytes = static_cast<size_t>(kW) * kH * 4;
constexpr int kDistinctFrames = 16;

// The screen after each of 16 steps; empty when no back end can be made.
std::vector<std::vector<uint8_t>> make_frames() {
    std::vector<std::vector<uint8_t>> frames;
    std::string error;
    std::unique_ptr<bench::Program> program = bench::program_open(error);
    if (!program) return frames;
    render::Renderer renderer;
    engine::FontAtlas atlas;
    fonts::fonts_rasterize(render::hud_font_requests(), atlas, error);
    render::renderer_init(renderer, *program->backend, atlas);
    control::World w;
    bench::start_world(w, 1);
    bench::populate(w, 10000, 2);
    engine::Frame frame;
    for (int k = 0; k < kDistinctFrames + 30; ++k) {
        control::step_simulation(w, bench::input_at(w.mouse_x, w.mouse_y));
        control::FramePlan plan = control::frame_prepare(w, program->backend->surface_exists(engine::SurfaceName::Pattern));
        render::describe_frame(renderer, w, plan, frame);
        program->backend->draw(frame);
        if (k < 30) continue;  // the trails grow first
        std::vector<uint8_t> px;
        int width = 0, height = 0;
        program->backend->read_pixels(engine::SurfaceName::Screen, px, width, height);
        if (width != kW || height != kH) return {};
        frames.push_back(std::move(px));
    }
    bench::program_close(program);
    return frames;
}

const std::vector<std::vector<uint8_t>>& frames() {
    static const std::vector<std::vector<uint8_t>> made = make_frames();
    return made;
}

// User and system time of the whole process, every thread, in seconds.
double process_cpu_seconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return s(use.ru_utime) + s(use.ru_stime);
}

// Frame i of the run: forth through the steps, then back.
const uint8_t* frame_at(int i) {
    int period = 2 * kDistinctFrames - 2, k = i % period;
    return frames()[k < kDistinctFrames ? k : period - k].data();
}

std::string video_path(const char* extension) {
    return (std::filesystem::temp_directory_path() / ("whorl_video_bench_" + std::to_string(getpid()) + extension))
        .string();
}

// Seconds to copy `count` frames, as the writer's copy in would.
double copy_seconds(int count) {
    std::vector<uint8_t> out(kBytes);
    bench::Clock::time_point t0 = bench::Clock::now();
    for (int i = 0; i < count; ++i) {
        std::memcpy(out.data(), frame_at(i), kBytes);
        benchmark::DoNotOptimize(out.data());
    }
    return bench::seconds_between(t0, bench::Clock::now());
}

void encoding_rate(benchmark::State& state, const char* extension, int count) {
    if (frames().empty()) {
        state.SkipWithError("no back end draws the frames");
        return;
    }
    std::string path = video_path(extension), error, encoder;
    double figure = 0, floor = 0, cpu_ms = 0;
    for (auto _ : state) {
        double cpu0 = process_cpu_seconds();
        bench::Clock::time_point t0 = bench::Clock::now();
        video::VideoHandle v = video::video_open(path, kW, kH, error);
        if (!v) {
            state.SkipWithError(error.c_str());
            return;
        }
        encoder = video::video_encoder_name(*v);
        for (int i = 0; i < count; ++i) video::video_write(*v, frame_at(i), kW * 4, error);
        if (!video::video_finish(*v, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        double seconds = bench::seconds_between(t0, bench::Clock::now());
        state.SetIterationTime(seconds);
        cpu_ms = (process_cpu_seconds() - cpu0) * 1e3 / count;
        figure = count / seconds;
        floor = count / copy_seconds(count);
    }
    // The cores' time a frame costs, which a busy machine does not change much.
    state.counters["cpu_ms_per_frame"] = cpu_ms;
    state.counters["bytes_per_frame"] = static_cast<double>(std::filesystem::file_size(path)) / count;
    std::filesystem::remove(path);
    bench::Row row;
    row.title = std::string("video encoding, ") + encoder + ", 1920x1080";
    row.unit = "frames/s";
    row.figure = figure;
    row.floor = floor;
    row.rate = true;
    row.goal = bench::Goal::FigureAtLeast;
    row.target = 60;
    bench::report(state, row);
}

void caller_cost(benchmark::State& state, const char* extension, int count) {
    if (frames().empty()) {
        state.SkipWithError("no back end draws the frames");
        return;
    }
    std::string path = video_path(extension), error, encoder;
    std::vector<double> write_ms;
    for (auto _ : state) {
        video::VideoHandle v = video::video_open(path, kW, kH, error);
        if (!v) {
            state.SkipWithError(error.c_str());
            return;
        }
        encoder = video::video_encoder_name(*v);
        bench::Clock::time_point start = bench::Clock::now();
        for (int i = 0; i < count; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / 60));
            bench::Clock::time_point t0 = bench::Clock::now();
            video::video_write(*v, frame_at(i), kW * 4, error);
            write_ms.push_back(bench::ms_between(t0, bench::Clock::now()));
        }
        video::video_finish(*v, error);
        state.SetIterationTime(bench::median(write_ms) / 1e3);
    }
    std::filesystem::remove(path);
    std::vector<double> copy_ms;
    for (int i = 0; i < 20; ++i) copy_ms.push_back(copy_seconds(1) * 1e3);
    std::sort(write_ms.begin(), write_ms.end());
    state.counters["p95_ms"] = write_ms[write_ms.size() * 95 / 100];
    bench::Row row;
    row.title = std::string("video_write at 60 frames/s, ") + encoder + ", 1920x1080";
    row.unit = "ms/frame";
    row.figure = bench::median(write_ms);
    row.floor = bench::median(copy_ms);
    row.goal = bench::Goal::FigureAtMost;
    row.target = 4;
    bench::report(state, row);
}

// Resident kB, now (VmRSS:) or at the peak since it was last reset (VmHWM:).
size_t resident_kb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key)) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
    return 0;
}

// A poster's video, the largest a container takes (1920x1080 at --scale 8 in
// H.264, at 4 in VP9): what writing it holds beyond the caller's own frame,
// at the peak. The pictures are the program's frames, each pixel blown up.
void poster_memory(benchmark::State& state, const char* extension, int scale, int count) {
    if (frames().empty()) {
        state.SkipWithError("no back end draws the frames");
        return;
    }
    const int kScale = scale, kPw = kW * kScale, kPh = kH * kScale;
    const size_t picture = static_cast<size_t>(kPw) * kPh * 4;
    std::vector<uint8_t> big(picture);
    std::string path = video_path(extension), error, encoder;
    double peak_mb = 0;
    for (auto _ : state) {
        auto* pixels = reinterpret_cast<uint32_t*>(big.data());
        const auto* small = reinterpret_cast<const uint32_t*>(frame_at(0));
        for (int y = 0; y < kPh; ++y)
            for (int x = 0; x < kPw; ++x) pixels[size_t(y) * kPw + x] = small[size_t(y / kScale) * kW + x / kScale];
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
        size_t before = resident_kb("VmRSS:");
        bench::Clock::time_point t0 = bench::Clock::now();
        video::VideoHandle v = video::video_open(path, kPw, kPh, error);
        if (!v) {
            state.SkipWithError(error.c_str());
            return;
        }
        encoder = video::video_encoder_name(*v);
        for (int i = 0; i < count; ++i) video::video_write(*v, big.data(), size_t(kPw) * 4, error);
        video::video_finish(*v, error);
        state.SetIterationTime(bench::seconds_between(t0, bench::Clock::now()));
        peak_mb = static_cast<double>(resident_kb("VmHWM:") - before) / 1024;
    }
    std::filesystem::remove(path);
    bench::Row row;
    row.title = "video memory, " + encoder + ", " + std::to_string(kPw) + "x" + std::to_string(kPh) +
                " (1920x1080 at --scale " + std::to_string(scale) + ")";
    row.unit = "MB at the peak";
    row.figure = peak_mb;
    row.floor = static_cast<double>(picture) / (1 << 20);  // one picture queued
    row.goal = bench::Goal::FigureAtMost;
    row.target = 4096;
    bench::report(state, row);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::describe_run(false);
    const int count = bench::quick() ? 60 : 240;
    frames();
    for (const char* extension : {".mp4", ".webm"}) {
        std::string kind = extension == std::string(".mp4") ? "h264" : "vp9";
        benchmark::RegisterBenchmark(("video/encoding_" + kind).c_str(),
                                     [=](benchmark::State& s) { encoding_rate(s, extension, count); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("video/caller_" + kind).c_str(),
                                     [=](benchmark::State& s) { caller_cost(s, extension, count); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("video/poster_memory_" + kind).c_str(),
                                     [=](benchmark::State& s) {
                                         poster_memory(s, extension, kind == "h264" ? 8 : 4, bench::quick() ? 3 : 10);
                                     })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
