// Writing a 1920x1080 run as a video, H.264 (.mp4) and VP9 (.webm), into a
// temporary folder. The frames are smooth colour fields with sharp lines
// that move from frame to frame, as trails do; a handful are made before the
// clock starts and used in turn.
//
//  - Encoding: frames handed in as fast as the writer takes them, from the
//    open to the finished file, in frames a second; it must keep up with 60.
//    Floor: the same frames copied once, as video_write copies them in.
//  - The caller's cost: frames handed in at 60 a second, as a window run
//    would, and the median time one video_write holds the step. Floor: one
//    frame's copy.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "bench/support.h"
#include "video/video_writer.h"

namespace {

constexpr int kW = bench::kScreenWidth, kH = bench::kScreenHeight;
constexpr size_t kBytes = static_cast<size_t>(kW) * kH * 4;
constexpr int kDistinctFrames = 8;

std::vector<std::vector<uint8_t>> make_frames() {
    std::vector<std::vector<uint8_t>> frames(kDistinctFrames, std::vector<uint8_t>(kBytes));
    for (int k = 0; k < kDistinctFrames; ++k) {
        uint8_t* p = frames[k].data();
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x, p += 4) {
                double field = std::sin(x * 0.004 + k * 0.3) * std::cos(y * 0.006 - k * 0.2);
                double line = std::fmod(x * 0.7 + y * 0.3 + k * 9.0, 60.0) < 2.0 ? 1.0 : 0.0;
                p[0] = static_cast<uint8_t>(110 + 100 * field + 40 * line);
                p[1] = static_cast<uint8_t>(90 - 60 * field + 120 * line);
                p[2] = static_cast<uint8_t>(140 + 80 * std::sin(field * 3 + k * 0.1));
                p[3] = 255;
            }
        }
    }
    return frames;
}

const std::vector<std::vector<uint8_t>>& frames() {
    static const std::vector<std::vector<uint8_t>> made = make_frames();
    return made;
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
        std::memcpy(out.data(), frames()[i % kDistinctFrames].data(), kBytes);
        benchmark::DoNotOptimize(out.data());
    }
    return bench::seconds_between(t0, bench::Clock::now());
}

void encoding_rate(benchmark::State& state, const char* extension, int count) {
    std::string path = video_path(extension), error, encoder;
    double figure = 0, floor = 0;
    for (auto _ : state) {
        bench::Clock::time_point t0 = bench::Clock::now();
        video::VideoHandle v = video::video_open(path, kW, kH, error);
        if (!v) {
            state.SkipWithError(error.c_str());
            return;
        }
        encoder = video::video_encoder_name(*v);
        for (int i = 0; i < count; ++i) video::video_write(*v, frames()[i % kDistinctFrames].data(), kW * 4, error);
        if (!video::video_finish(*v, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        double seconds = bench::seconds_between(t0, bench::Clock::now());
        state.SetIterationTime(seconds);
        figure = count / seconds;
        floor = count / copy_seconds(count);
    }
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
            video::video_write(*v, frames()[i % kDistinctFrames].data(), kW * 4, error);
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
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
