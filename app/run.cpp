#include "app/run.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "app/platform.h"
#include "app/script.h"
#include "app/state_json.h"
#include "control/frame_state.h"
#include "control/world.h"
#include "engine/backend.h"
#include "engine/frame_clock.h"
#include "engine/parallel.h"
#include "fonts/font_atlas.h"
#include "gl/gl_backend.h"
#include "headless/egl_context.h"
#include "image/png_write.h"
#include "render/frame.h"
#include "software/software_backend.h"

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

// Written beside the target and put in its place only when whole, so a
// failure (a full disk) never destroys a dump that stood there.
bool write_file(const std::string& path, const std::string& text) {
    std::string temporary = path + ".part";
    {
        std::ofstream f(temporary, std::ios::binary);
        f << text;
        f.flush();
        if (!f) {
            f.close();
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

struct Run {
    const Options& options;
    app::Platform* platform = nullptr;
    std::unique_ptr<engine::Backend> backend;
    render::Renderer renderer;
    engine::Frame frame;
    control::RunConfig config;
    control::World world;
    uint64_t steps_done = 0;
    bool ended = false;

    explicit Run(const Options& o) : options(o) {}

    void start_world() { control::startup(world, config); }

    // One full step, draw included; restarts and ends take effect after it.
    void step(const engine::StepInput& input) {
        control::step_simulation(world, input);
        control::FramePlan plan =
            control::frame_prepare(world, backend->surface_exists(engine::SurfaceName::Pattern));
        render::describe_frame(renderer, world, plan, frame);
        backend->draw(frame);
        if (!app::platform_headless(*platform)) {
            engine::FinishedFrame f = backend->finished();
            if (f.gl_framebuffer)
                app::platform_present_framebuffer(*platform, f.gl_framebuffer, f.width, f.height);
            else
                app::platform_present_pixels(*platform, f.pixels, f.width, f.height);
        }
        ++steps_done;
        if (world.end_requested) ended = true;
        else if (world.restart_requested) start_world();
        if (options.steps && steps_done >= *options.steps) ended = true;
    }
};

// Which back end the options and the driver call for, and why, in a few words.
// `have_gl`: an OpenGL context is current to ask.
bool wants_software(const Options& o, bool have_gl, std::string& why) {
    if (o.renderer == RendererChoice::Software) {
        why = "asked for with --renderer software";
        return true;
    }
    if (o.renderer == RendererChoice::Gl) {
        why = "asked for with --renderer gl";
        return false;
    }
    if (have_gl && gl::renderer_is_software()) {
        why = "the OpenGL driver (" + gl::renderer_name() + ") draws on the CPU itself";
        return true;
    }
    why = have_gl ? "the OpenGL driver is " + gl::renderer_name() : "no OpenGL driver could be asked";
    return false;
}

// Before a window opens, a context without a display says what the driver
// is, so that a window for the software back end needs no GL at all. False
// when there is no such context to ask (then the window's own is asked).
bool probe_driver(const Options& o, bool& software, std::string& why) {
    std::string error;
    headless::EglContext* probe = headless::egl_open(error);
    if (!probe) return false;
    software = wants_software(o, true, why);
    headless::egl_close(probe);
    return true;
}

std::unique_ptr<engine::Backend> make_backend(bool software, int width, int height, std::string& error) {
    if (software) return software::software_backend_create(width, height);
    render::ShaderSources src = render::shader_sources();
    return gl::gl_backend_create(width, height, {src.vertex, src.blur, src.palette_fade, src.palette_lookup}, error);
}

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
        std::error_code ec;
        std::ifstream f(options.script, std::ios::binary);
        if (!f || fs::is_directory(options.script, ec)) {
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
    app::PlatformOptions po;
    po.headless = options.headless;
    po.windowed = options.windowed;
    po.width = options.width;
    po.height = options.height;
    std::string why;
    bool software = false, decided = true;
    if (options.renderer != RendererChoice::Auto) software = wants_software(options, false, why);
    else if (options.headless) decided = false;  // the headless context itself is asked
    else decided = probe_driver(options, software, why);
    po.opengl = !(decided && software);
    std::string error;
    run.platform = app::platform_open(po, error);
    if (!run.platform) {
        std::fprintf(stderr, "whorlcraft: %s\n", error.c_str());
        return 1;
    }
    if (!decided) software = wants_software(options, true, why);
    int width = app::platform_width(*run.platform), height = app::platform_height(*run.platform);
    run.backend = make_backend(software, width, height, error);
    if (!run.backend) {
        std::fprintf(stderr, "whorlcraft: %s\n", error.c_str());
        app::platform_close(run.platform);
        return 1;
    }
    if (!options.headless)
        std::fprintf(stderr, "whorlcraft: drawing with the %s back end: %s\n", run.backend->name(), why.c_str());
    {
        // Without its fonts the program still runs; the HUD's text is then missing.
        engine::FontAtlas atlas;
        std::string font_error;
        if (!fonts::fonts_rasterize(render::hud_font_requests(), atlas, font_error))
            std::fprintf(stderr, "whorlcraft: %s\n", font_error.c_str());
        render::renderer_init(run.renderer, *run.backend, atlas);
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
        if (!app::platform_headless(*run.platform)) engine::frame_clock_wait(clock);
    };
    auto poll = [&] {
        if (!app::platform_poll(*run.platform, live)) closed = true;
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
                case K::LoseSurface: run.backend->lose_surface(engine::SurfaceName::Pattern); break;
                case K::Step:
                    for (uint64_t s = 0; s < c.count && !run.ended && !closed; ++s) {
                        poll();
                        run.step(scripted.take());
                        pace();
                    }
                    break;
                case K::Dump:
                    if (!write_file(c.file, state_json(run.world, run.steps_done))) {
                        std::fprintf(stderr, "whorlcraft: line %d: cannot write '%s'\n", c.line, c.file.c_str());
                        exit_code = 1;  // the run goes on, but does not end as a success
                    }
                    break;
                case K::Shot: {
                    std::vector<uint8_t> px;
                    int w = 0, h = 0;
                    run.backend->read_pixels(engine::SurfaceName::Screen, px, w, h);
                    if (!engine::png_write_rgba(c.file, w, h, px.data(), error)) {
                        std::fprintf(stderr, "whorlcraft: line %d: %s\n", c.line, error.c_str());
                        exit_code = 1;
                    }
                    break;
                }
            }
            continue;
        }
        // The script is over: headless runs end here unless --steps goes on;
        // a window hands over to live input.
        if (app::platform_headless(*run.platform)) {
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
    run.backend.reset();  // before the context it may draw with goes
    app::platform_close(run.platform);
    return exit_code;
}

}  // namespace app
