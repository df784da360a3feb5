#include "app/run.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/script.h"
#include "app/state_json.h"
#include "control/world.h"
#include "engine/frame_clock.h"
#include "engine/gpu.h"
#include "engine/parallel.h"
#include "engine/platform.h"
#include "engine/png_write.h"
#include "render/frame.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// The keys and mouse a script sets, turned into one StepInput per step.
struct ScriptInput {
    engine::InputState state;
    std::array<bool, engine::kKeyCount> press_once{};

    engine::StepInput take() {
        engine::StepInput in = engine::input_take_step(state);
        for (int k = 0; k < engine::kKeyCount; ++k) {
            if (press_once[k]) in.held[k] = in.pressed[k] = true;
        }
        press_once.fill(false);
        return in;
    }
};

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    return static_cast<bool>(f);
}

struct Run {
    const Options& options;
    engine::Platform* platform = nullptr;
    engine::Canvas canvas;
    engine::Gpu* gpu = nullptr;
    render::Renderer renderer;
    control::RunConfig config;
    control::World world;
    uint64_t steps_done = 0;
    bool ended = false;

    explicit Run(const Options& o) : options(o) {}

    void start_world() {
        control::startup(world, config);
        render::renderer_start_run(renderer, world);
    }

    // One full step, draw included; restarts and ends take effect after it.
    void step(const engine::StepInput& input) {
        control::step_simulation(world, input);
        render::draw_frame(renderer, world);
        uint32_t fbo = engine::gpu_end_frame(*gpu);
        engine::platform_present(*platform, fbo, engine::gpu_screen_width(*gpu), engine::gpu_screen_height(*gpu));
        ++steps_done;
        if (world.end_requested) ended = true;
        else if (world.restart_requested) start_world();
        if (options.steps && steps_done >= *options.steps) ended = true;
    }
};

}  // namespace

std::string default_data_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path dir = exe.parent_path();
        if (fs::is_directory(dir / "data" / "Palettes", ec)) return (dir / "data").string();
        fs::path installed = dir / WHORL_DATA_RELATIVE;
        if (fs::is_directory(installed / "Palettes", ec)) return installed.lexically_normal().string();
    }
    return WHORL_BUILD_DATA_DIR;
}

int run_program(const Options& options) {
    std::vector<ScriptCommand> script;
    if (!options.script.empty()) {
        std::ifstream f(options.script, std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "whorlcraft: cannot read script '%s'\n", options.script.c_str());
            return 2;
        }
        std::stringstream ss;
        ss << f.rdbuf();
        std::string error;
        if (!parse_script(ss.str(), script, error)) {
            std::fprintf(stderr, "whorlcraft: %s: %s\n", options.script.c_str(), error.c_str());
            return 2;
        }
    }

    engine::parallel_set_threads(options.threads);
    Run run(options);
    engine::PlatformOptions po;
    po.headless = options.headless;
    po.windowed = options.windowed;
    po.width = options.width;
    po.height = options.height;
    std::string error;
    run.platform = engine::platform_open(po, error);
    if (!run.platform) {
        std::fprintf(stderr, "whorlcraft: %s\n", error.c_str());
        return 1;
    }
    int width = engine::platform_width(*run.platform), height = engine::platform_height(*run.platform);
    run.gpu = engine::gpu_create(run.canvas, width, height, error);
    if (!run.gpu || !render::renderer_init(run.renderer, *run.gpu, run.canvas, error)) {
        std::fprintf(stderr, "whorlcraft: %s\n", error.c_str());
        if (run.gpu) engine::gpu_destroy(run.gpu);
        engine::platform_close(run.platform);
        return 1;
    }

    std::string data = options.data_dir.empty() ? default_data_dir() : options.data_dir;
    run.config.display_width = width;
    run.config.display_height = height;
    run.config.seed = options.seed;
    run.config.palettes_dir = (fs::path(data) / "Palettes").string();
    run.start_world();

    engine::InputState live;
    ScriptInput scripted;
    bool live_input = false;
    bool closed = false;
    engine::FrameClock clock = engine::frame_clock_start(60);
    size_t next = 0;
    int exit_code = 0;

    auto pace = [&] {
        if (!engine::platform_headless(*run.platform)) engine::frame_clock_wait(clock);
    };
    auto poll = [&] {
        if (!engine::platform_poll(*run.platform, live)) closed = true;
    };

    while (!run.ended && !closed) {
        if (next < script.size()) {
            const ScriptCommand& c = script[next++];
            using K = ScriptCommand::Kind;
            switch (c.kind) {
                case K::Mouse: engine::input_mouse(scripted.state, c.x, c.y); break;
                case K::Down: engine::input_key_down(scripted.state, c.key); break;
                case K::Up: engine::input_key_up(scripted.state, c.key); break;
                case K::Press: scripted.press_once[c.key] = true; break;
                case K::LoseSurface: run.renderer.lose_pattern = true; break;
                case K::Step:
                    for (uint64_t s = 0; s < c.count && !run.ended && !closed; ++s) {
                        poll();
                        run.step(scripted.take());
                        pace();
                    }
                    break;
                case K::Dump:
                    if (!write_file(c.file, state_json(run.world, run.steps_done)))
                        std::fprintf(stderr, "whorlcraft: line %d: cannot write '%s'\n", c.line, c.file.c_str());
                    break;
                case K::Shot: {
                    std::vector<uint8_t> px;
                    engine::gpu_read_screen(*run.gpu, px);
                    if (!engine::png_write_rgba(c.file, engine::gpu_screen_width(*run.gpu),
                                                engine::gpu_screen_height(*run.gpu), px.data(), error))
                        std::fprintf(stderr, "whorlcraft: line %d: %s\n", c.line, error.c_str());
                    break;
                }
            }
            continue;
        }
        // The script is over: headless runs end here unless --steps goes on;
        // a window hands over to live input.
        if (engine::platform_headless(*run.platform)) {
            if (!options.script.empty() || !options.steps) break;
            run.step(scripted.take());
            continue;
        }
        if (!live_input) {
            live_input = true;
            live = engine::InputState{};
            if (!script.empty()) std::fprintf(stderr, "whorlcraft: the script is done; live input from now on\n");
        }
        poll();
        if (closed) break;
        run.step(engine::input_take_step(live));
        pace();
    }

    if (!options.dump_at_exit.empty() && !write_file(options.dump_at_exit, state_json(run.world, run.steps_done))) {
        std::fprintf(stderr, "whorlcraft: cannot write '%s'\n", options.dump_at_exit.c_str());
        exit_code = 1;
    }
    render::renderer_destroy(run.renderer);
    engine::gpu_destroy(run.gpu);
    engine::platform_close(run.platform);
    return exit_code;
}

}  // namespace app
