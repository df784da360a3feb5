// The real program in a real window: full screen at 1920x1080 on Xvfb with
// openbox as the window manager (as tests/desktop_e2e_test.sh runs it),
// driven by a script, with the back end it picks there.
//
// Steps a second, in each post-processing mode with 10k and with 100k
// particles: the script sets the mode (Q), raises the generators to one for
// every 200 particles (key 0), releases particles with G and space for 100
// steps until there are 10k or 100k, lets go, waits 30 steps, then writes
// its state twice (`dump`), runs N steps and writes it again. The program
// stamps each file as it writes it: N steps over the time between the second
// and the third file's stamps, less the time one write takes (the first two
// stamps apart), is the rate over those steps. Floor: 60 steps a second, the
// pace the window holds.
//
// An empty screen: the program with no particles, once its script is done,
// idle in the window; its CPU time (all threads, from /proc) over wall time,
// in cores. Floor: this executable with --bare-surface, a full-screen SDL
// window showing a black 1920x1080 frame 60 times a second through SDL's own
// window surface (shared memory with the X server, no OpenGL), the least
// showing CPU pixels costs, measured the same way. Beside it, --bare-window:
// the same through the program's platform layer (app/platform.h), which
// shows CPU pixels through OpenGL.
//
// Without Xvfb or openbox the rows say so and carry no figure.
#include <SDL.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "bench/support.h"
#include "engine/frame_clock.h"

namespace fs = std::filesystem;

namespace {

const char* const kModes[] = {"None", "Blur", "Palette"};

bool on_path(const char* tool) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find(':', i);
        if (j == std::string::npos) j = p.size();
        std::string dir = p.substr(i, j - i);
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
        i = j + 1;
    }
    return false;
}

std::string tool_path(const char* tool) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find(':', i);
        if (j == std::string::npos) j = p.size();
        std::string full = p.substr(i, j - i) + "/" + tool;
        if (access(full.c_str(), X_OK) == 0) return full;
        i = j + 1;
    }
    return tool;
}

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// The server's and the window manager's ids, for a signal handler: a run cut
// short (bench.sh's timeout, ^C) ends them too rather than leaving them behind.
volatile pid_t g_children[2] = {-1, -1};

extern "C" void end_children(int sig) {
    for (pid_t pid : g_children)
        if (pid > 0) kill(pid, SIGTERM);
    signal(sig, SIG_DFL);
    raise(sig);
}

// The X server and window manager of this run, started once and ended at exit.
struct Desktop {
    bool tried = false;
    std::string error;
    std::string display;
    std::string dir;  // scratch files
    bench::Child xvfb, wm;

    bool ready() const { return error.empty() && !display.empty(); }

    void start() {
        tried = true;
        for (const char* tool : {"Xvfb", "openbox"})
            if (!on_path(tool)) {
                error = std::string(tool) + " is not installed";
                return;
            }
        char tmpl[] = "/tmp/whorl-window-bench-XXXXXX";
        if (!mkdtemp(tmpl)) {
            error = "no scratch folder";
            return;
        }
        dir = tmpl;
        int n = 160;
        while (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            ++n;
        display = ":" + std::to_string(n);
        signal(SIGTERM, end_children);
        signal(SIGINT, end_children);
        xvfb = bench::spawn_child({tool_path("Xvfb"), display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {},
                                  dir + "/xvfb.log");
        g_children[0] = xvfb.pid;
        // The server is up once its socket is there and, where xdpyinfo is, it answers.
        bool up = false;
        bool probe = on_path("xdpyinfo");
        for (int i = 0; i < 200 && !up; ++i) {
            sleep_s(0.05);
            if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
            up = !probe ||
                 bench::run_child({"/usr/bin/env", "DISPLAY=" + display, tool_path("xdpyinfo")}).exit_code == 0;
        }
        if (!up) {
            error = "Xvfb did not start (see " + dir + "/xvfb.log)";
            stop();
            return;
        }
        wm = bench::spawn_child({tool_path("openbox")}, {"DISPLAY=" + display}, dir + "/openbox.log");
        g_children[1] = wm.pid;
        sleep_s(1.0);
    }
    void stop() {
        if (wm.pid > 0) bench::wait_child(wm, 0.01);
        if (xvfb.pid > 0) bench::wait_child(xvfb, 0.01);
        g_children[0] = -1;
        g_children[1] = -1;
    }
    ~Desktop() {
        stop();
        if (!dir.empty() && !std::getenv("WHORL_BENCH_KEEP")) fs::remove_all(dir);
    }
};

Desktop& desktop() {
    static Desktop d;
    if (!d.tried) d.start();
    return d;
}

struct Stamp {
    bool ok = false;
    double t = 0;  // seconds, from the file's modification time
    double step = 0, particles = 0;
};

Stamp read_stamp(const std::string& path) {
    Stamp s;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return s;
    s.t = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
    std::string text = read_text(path);
    size_t at = text.find("\"step\":");
    if (at == std::string::npos) return s;
    s.step = std::atof(text.c_str() + at + 7);
    size_t count = 0;
    for (size_t i = text.find("\"xprevious\""); i != std::string::npos; i = text.find("\"xprevious\"", i + 1)) ++count;
    s.particles = static_cast<double>(count);
    s.ok = true;
    return s;
}

bool wait_for(const std::function<bool()>& done, double timeout_s) {
    bench::Clock::time_point t0 = bench::Clock::now();
    while (!done()) {
        if (bench::seconds_between(t0, bench::Clock::now()) > timeout_s) return false;
        sleep_s(0.005);
    }
    return true;
}

bool has_text(const std::string& path, const char* text) { return read_text(path).find(text) != std::string::npos; }

void skip(benchmark::State& state, const std::string& why) {
    for (auto _ : state) state.SetIterationTime(0);
    state.SkipWithError(why.c_str());
}

std::string backend_named(const std::string& err_file) {
    std::string e = read_text(err_file);
    size_t at = e.find("drawing with the ");
    if (at == std::string::npos) return "?";
    at += 17;
    size_t end = e.find(' ', at);
    return e.substr(at, end - at);
}

void steps(benchmark::State& state, int mode, int particles, int measured) {
    Desktop& d = desktop();
    if (!d.ready()) return skip(state, "no window: " + d.error);
    std::string tag = std::string("mode") + std::to_string(mode) + "-" + std::to_string(particles);
    std::string script = d.dir + "/" + tag + ".txt", err = d.dir + "/" + tag + ".err";
    std::string a1 = d.dir + "/" + tag + "-a1.json", a2 = d.dir + "/" + tag + "-a2.json",
                b = d.dir + "/" + tag + "-b.json";
    {
        std::ofstream f(script);
        f << "mouse 480 270\n";
        // 3 generators to one for every 200 particles (50 for 10k), then 100
        // steps of a fan at the centre and one at the mouse.
        for (int i = 3; i < particles / 200; ++i) f << "press 0\nstep 1\n";
        for (int i = 0; i < mode; ++i) f << "press q\nstep 1\n";
        f << "press g\ndown space\nstep 100\npress g\nup space\nstep 30\n";
        f << "dump " << a1 << "\ndump " << a2 << "\nstep " << measured << "\ndump " << b << "\npress esc\nstep 1\n";
    }
    double cores_busy = 0;
    Stamp s1, s2, s3;
    bench::ChildRun run;
    std::string backend;
    for (auto _ : state) {
        bench::Child c = bench::spawn_child({WHORL_BINARY, "--seed", "1", "--script", script},
                                            {"DISPLAY=" + d.display}, err);
        // The busy CPU over the measured steps, read as the second and the third file appear.
        double cpu0 = 0, cpu1 = 0;
        bench::Clock::time_point w0{}, w1{};
        if (wait_for([&] { return fs::exists(a2); }, 120)) {
            cpu0 = bench::child_cpu_seconds(c.pid);
            w0 = bench::Clock::now();
            if (wait_for([&] { return fs::exists(b); }, 120)) {
                cpu1 = bench::child_cpu_seconds(c.pid);
                w1 = bench::Clock::now();
            }
        }
        run = bench::wait_child(c, 60);
        s1 = read_stamp(a1);
        s2 = read_stamp(a2);
        s3 = read_stamp(b);
        if (cpu1 > 0) cores_busy = (cpu1 - cpu0) / bench::seconds_between(w0, w1);
        state.SetIterationTime(run.seconds);
    }
    backend = backend_named(err);
    if (run.exit_code != 0 || !s1.ok || !s2.ok || !s3.ok)
        return state.SkipWithError(("the program did not run its script (exit " + std::to_string(run.exit_code) +
                                    ", see " + err + ")")
                                       .c_str());
    double write_s = s2.t - s1.t;
    double rate = (s3.step - s2.step) / (s3.t - s2.t - write_s);
    bench::Row row;
    row.title = std::string("window 1920x1080 (Xvfb), ") + kModes[mode] + ", line, " +
                bench::count_text(s3.particles) + " particles, " + backend + " back end";
    row.unit = "steps/s";
    row.figure = rate;
    row.floor = 60;
    row.rate = true;
    row.goal = bench::Goal::FigureAtLeast;
    row.target = 59.4;  // 60 within 1%
    bench::report(state, row);
    state.counters["particles"] = s3.particles;
    state.counters["steps_measured"] = s3.step - s2.step;
    state.counters["dump_write_ms"] = write_s * 1e3;
    state.counters["cores_busy"] = cores_busy;
    state.counters["peak_rss_MB"] = static_cast<double>(run.max_rss_kb) / 1e3;
}

// CPU time over wall time of a child between `settle_s` after `ready` shows in
// its standard error and `span_s` later.
double idle_cores(bench::Child& c, const std::string& err, const char* ready, double settle_s, double span_s,
                  std::string& why) {
    if (!wait_for([&] { return has_text(err, ready); }, 60)) {
        why = "it never said it was ready";
        return 0;
    }
    sleep_s(settle_s);
    double cpu0 = bench::child_cpu_seconds(c.pid);
    bench::Clock::time_point t0 = bench::Clock::now();
    sleep_s(span_s);
    double cpu1 = bench::child_cpu_seconds(c.pid);
    double wall = bench::seconds_between(t0, bench::Clock::now());
    if (cpu0 < 0 || cpu1 < 0) {
        why = "it ended early";
        return 0;
    }
    return (cpu1 - cpu0) / wall;
}

void idle(benchmark::State& state, double span_s) {
    Desktop& d = desktop();
    if (!d.ready()) return skip(state, "no window: " + d.error);
    std::string script = d.dir + "/idle.txt", err = d.dir + "/idle.err", bare_err = d.dir + "/bare.err",
                exit_dump = d.dir + "/idle-exit.json";
    {
        std::ofstream f(script);
        f << "step 30\n";
    }
    double program_cores = 0, bare_cores = 0, present_ms = 0, gl_cores = 0, gl_present_ms = 0;
    std::string why, backend;
    for (auto _ : state) {
        bench::Child c = bench::spawn_child(
            {WHORL_BINARY, "--seed", "1", "--script", script, "--dump-at-exit", exit_dump}, {"DISPLAY=" + d.display},
            err);
        program_cores = idle_cores(c, err, "live input from now on", 1.0, span_s, why);
        bench::ChildRun r = bench::wait_child(c, 0.01);  // SIGTERM: SDL turns it into a quit
        if (r.exit_code != 0 || !read_stamp(exit_dump).ok)
            why = "the program did not end cleanly (exit " + std::to_string(r.exit_code) + ")";

        auto bare = [&](const char* flag, double& cores, double& ms) {
            bench::Child c2 = bench::spawn_child({bench::self_path(), flag}, {"DISPLAY=" + d.display}, bare_err);
            std::string bare_why;
            cores = idle_cores(c2, bare_err, "bare window ready", 1.0, span_s, bare_why);
            bench::wait_child(c2, 0.01);
            std::string text = read_text(bare_err);
            size_t at = text.find("present ms ");
            if (at != std::string::npos) ms = std::atof(text.c_str() + at + 11);
            if (why.empty() && !bare_why.empty()) why = std::string("the bare window (") + flag + "): " + bare_why;
        };
        bare("--bare-surface", bare_cores, present_ms);
        bare("--bare-window", gl_cores, gl_present_ms);
        state.SetIterationTime(span_s);
    }
    backend = backend_named(err);
    if (!why.empty()) return state.SkipWithError(("the idle program: " + why).c_str());
    bench::Row row;
    row.title = "empty screen in a window 1920x1080 (Xvfb), " + backend + " back end: CPU time over wall time";
    row.unit = "cores";
    row.figure = program_cores;
    row.floor = bare_cores;
    row.goal = bench::Goal::FigureAtMost;
    row.target = 0.3;
    bench::report(state, row);
    state.counters["bare_surface_present_ms"] = present_ms;
    state.counters["bare_gl_window_cores"] = gl_cores;
    state.counters["bare_gl_window_present_ms"] = gl_present_ms;
}

// The floor of the idle row: the program's own window, a black frame shown 60
// times a second, nothing else.
int bare_window() {
    app::PlatformOptions po;
    std::string error;
    app::Platform* p = app::platform_open(po, error);
    if (!p) {
        std::fprintf(stderr, "bare window: %s\n", error.c_str());
        return 1;
    }
    int w = app::platform_width(*p), h = app::platform_height(*p);
    std::vector<uint8_t> black(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
    engine::InputState input;
    engine::FrameClock clock = engine::frame_clock_start(60);
    std::vector<double> present;
    for (int frame = 0; app::platform_poll(*p, input); ++frame) {
        bench::Clock::time_point t0 = bench::Clock::now();
        app::platform_presenter(*p).show_pixels(black.data(), w, h);
        present.push_back(bench::ms_between(t0, bench::Clock::now()));
        if (frame == 30) std::fprintf(stderr, "bare window ready\n");
        engine::frame_clock_wait(clock);
    }
    std::fprintf(stderr, "present ms %.3f\n", bench::median(present));
    app::platform_close(p);
    return 0;
}

// The floor of the idle row: a black frame shown 60 times a second through
// SDL's window surface, which on X is shared memory with the server.
int bare_surface() {
    // Without this SDL would back the surface with an OpenGL texture.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "bare window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_DisplayMode mode;
    SDL_GetDesktopDisplayMode(0, &mode);
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, mode.w, mode.h,
                                          SDL_WINDOW_FULLSCREEN_DESKTOP);
    if (!window) {
        std::fprintf(stderr, "bare window: %s\n", SDL_GetError());
        return 1;
    }
    std::vector<uint32_t> black(static_cast<size_t>(mode.w) * static_cast<size_t>(mode.h), 0xFF000000u);
    engine::FrameClock clock = engine::frame_clock_start(60);
    std::vector<double> present;
    bool quit = false;
    for (int frame = 0; !quit; ++frame) {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            if (e.type == SDL_QUIT) quit = true;
        bench::Clock::time_point t0 = bench::Clock::now();
        SDL_Surface* s = SDL_GetWindowSurface(window);
        if (s && SDL_LockSurface(s) == 0) {
            size_t row = static_cast<size_t>(std::min(s->w, mode.w)) * 4;
            for (int y = 0; y < std::min(s->h, mode.h); ++y)
                std::memcpy(static_cast<uint8_t*>(s->pixels) + static_cast<ptrdiff_t>(y) * s->pitch,
                            black.data() + static_cast<size_t>(y) * static_cast<size_t>(mode.w), row);
            SDL_UnlockSurface(s);
            SDL_UpdateWindowSurface(window);
        }
        present.push_back(bench::ms_between(t0, bench::Clock::now()));
        if (frame == 30) std::fprintf(stderr, "bare window ready\n");
        engine::frame_clock_wait(clock);
    }
    std::fprintf(stderr, "present ms %.3f\n", bench::median(present));
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0) return bare_window();
    if (argc > 1 && std::strcmp(argv[1], "--bare-surface") == 0) return bare_surface();
    benchmark::Initialize(&argc, argv);
    bench::describe_run(false);
    bool q = bench::quick();
    const int measured = q ? 120 : 300;
    for (int particles : {10000, 100000})
    for (int mode = 0; mode < 3; ++mode) {
        std::string name = std::string("window/") + kModes[mode] + "/" + std::to_string(particles / 1000) + "k";
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { steps(s, mode, particles, measured); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("window/idle", [=](benchmark::State& s) { idle(s, q ? 3.0 : 5.0); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
