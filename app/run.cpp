#include "app/run.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include "app/pictures.h"
#include "app/platform.h"
#include "app/progress.h"
#include "app/recorder.h"
#include "app/script.h"
#include "app/state_json.h"
#include "control/frame_state.h"
#include "control/world.h"
#include "engine/backend.h"
#include "engine/column.h"
#include "engine/frame_clock.h"
#include "engine/parallel.h"
#include "engine/random.h"
#include "fonts/font_atlas.h"
#include "gl/gl_backend.h"
#include "headless/egl_context.h"
#include "image/png_write.h"
#include "render/frame.h"
#include "software/software_backend.h"
#include "video/video_writer.h"

namespace app {

namespace fs = std::filesystem;

namespace {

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

// A state dump of millions of particles is hundreds of megabytes of text:
// when memory refuses it, it fails as a full disk would, and the run goes on.
bool write_dump(const std::string& path, const control::World& world, uint64_t steps) {
    try {
        return write_file(path, state_json(world, steps));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Ctrl+C and SIGTERM end the run the way Esc does: the recording, the video
// and the dump are finished, not cut off.
volatile std::sig_atomic_t g_stop_signal = 0;
extern "C" void on_stop_signal(int) { g_stop_signal = 1; }

void catch_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// The seed of the run's n-th start: the first is the run's seed, and each
// restart (R) draws afresh, but from it, so a recording replays restarts too.
uint64_t start_seed(uint64_t first, uint64_t restarts) {
    return restarts == 0 ? first : engine::random_bits_at(first ^ 0x5eedf00dcafe1234ull, restarts);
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
    uint64_t first_seed = 0, restarts = 0;
    Recorder recorder;
    PictureSaver saver;
    std::string pictures;  // the folder F12 saves into
    Progress progress;
    video::VideoHandle video{nullptr, video::video_close};
    uint64_t video_frames = 0;
    bool video_failed = false;

    explicit Run(const Options& o) : options(o) {}

    void start_world() {
        config.seed = start_seed(first_seed, restarts++);
        control::startup(world, config);
    }

    // A line on standard error that the progress line does not run into.
    void say(const std::string& line) {
        progress_end(progress);
        std::fprintf(stderr, "whorlcraft: %s\n", line.c_str());
    }

    // The picture as the screen shows it without the HUD, for F12.
    void save_picture_now(const engine::CapturedFrame& shown) {
        if (!shown.pixels) return;
        std::vector<uint8_t> px(shown.pixels, shown.pixels + size_t(shown.width) * size_t(shown.height) * 4);
        picture_saver_start(saver, pictures, shown.width, shown.height, std::move(px),
                            picture_texts(world, steps_done, recorder_script(recorder)));
    }

    // One frame more in the video. A failure ends the video; headless, the run too.
    void write_video_frame(const engine::CapturedFrame& shown) {
        std::string error;
        if (shown.pixels && video::video_write(*video, shown.pixels, size_t(shown.width) * 4, error)) {
            ++video_frames;
            return;
        }
        say(error.empty() ? "--video: the frame could not be read back" : error);
        video_failed = true;
        video.reset();
        if (app::platform_headless(*platform)) ended = true;
        else say("the run goes on without video");
    }

    // What a finished save says, in the corner and on standard output.
    void report_saved_picture() {
        bool ok = false;
        std::string message;
        if (!picture_saver_result(saver, ok, message)) return;
        std::string line = ok ? "saved " + message : message;
        progress_end(progress);
        std::printf("whorlcraft: %s\n", line.c_str());
        std::fflush(stdout);
        control::show_notice(world, ok ? "Saved " + fs::path(message).filename().string() : line);
    }

    // One full step, draw included; restarts and ends take effect after it.
    void step(engine::StepInput input) {
        // F12 is the program's, not the simulation's: it saves after this step's frame.
        bool save = input.pressed[engine::kVkF12];
        input.held[engine::kVkF12] = input.pressed[engine::kVkF12] = false;
        recorder_step(recorder, input);
        report_saved_picture();
        control::step_simulation(world, input);
        control::FramePlan plan =
            control::frame_prepare(world, backend->surface_exists(engine::SurfaceName::Pattern));
        render::describe_frame(renderer, world, plan, frame, save || video != nullptr);
        backend->draw(frame);
        if (save || video) {
            engine::CapturedFrame shown = backend->captured();
            if (save) save_picture_now(shown);
            if (video) write_video_frame(shown);
        }
        if (!app::platform_headless(*platform)) {
            engine::FinishedFrame f = backend->finished();
            if (f.gl_framebuffer)
                app::platform_present_framebuffer(*platform, f.gl_framebuffer, f.width, f.height);
            else
                app::platform_present_pixels(*platform, f.pixels, f.width, f.height);
        }
        ++steps_done;
        progress_update(progress, steps_done);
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
    return gl::gl_backend_create(width, height, error);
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

namespace {

// A script file, or a picture saved by F12, whose recording is its script.
bool load_script(const std::string& path, std::vector<ScriptCommand>& script) {
    std::error_code ec;
    std::ifstream f(path, std::ios::binary);
    if (!f || fs::is_directory(path, ec)) {
        std::fprintf(stderr, "whorlcraft: cannot read script '%s'\n", path.c_str());
        return false;
    }
    // A picture is read for its recording chunk only, not whole: a poster is
    // tens of megabytes of pixels.
    char head[8] = {};
    f.read(head, sizeof head);
    std::string text, error;
    if (engine::png_signature(std::string_view(head, static_cast<size_t>(f.gcount())))) {
        if (!engine::png_read_text(path, kRecordingKey, text, error)) {
            std::fprintf(stderr, "whorlcraft: %s\n", error.c_str());
            return false;
        }
    } else {
        f.clear();
        f.seekg(0);
        std::stringstream ss;
        ss << f.rdbuf();
        text = ss.str();
    }
    if (!parse_script(text, script, error)) {
        std::fprintf(stderr, "whorlcraft: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int run_program(const Options& options) {
    std::vector<ScriptCommand> script;
    if (!options.script.empty() && !load_script(options.script, script)) return 2;
    ScriptSummary fixed = script_summary(script);
    // What the command line says wins over what the script fixes.
    if (fixed.seed && options.seed && *fixed.seed != *options.seed)
        std::fprintf(stderr, "whorlcraft: note: --seed %llu is used instead of the script's seed %llu\n",
                     static_cast<unsigned long long>(*options.seed), static_cast<unsigned long long>(*fixed.seed));
    int width = options.width, height = options.height;
    if (fixed.width) {
        if (options.size_given && (fixed.width != width || fixed.height != height))
            std::fprintf(stderr, "whorlcraft: note: --size %dx%d is used instead of the script's size %dx%d\n", width,
                         height, fixed.width, fixed.height);
        else if (!options.headless && !options.windowed)
            std::fprintf(stderr, "whorlcraft: note: full screen draws at the display's size, not the script's %dx%d "
                                 "(--windowed or --headless use it)\n", fixed.width, fixed.height);
        else
            width = fixed.width, height = fixed.height;
    }

    engine::column_memory::heap_gives_back();
    engine::parallel_set_threads(options.threads);
    Run run(options);
    app::PlatformOptions po;
    po.headless = options.headless;
    po.windowed = options.windowed;
    po.width = width;
    po.height = height;
    po.scale = options.scale;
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
    width = app::platform_width(*run.platform);
    height = app::platform_height(*run.platform);
    run.backend = make_backend(software, width * options.scale, height * options.scale, error);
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
        if (!fonts::fonts_rasterize(render::hud_font_requests(), atlas, font_error, options.scale))
            std::fprintf(stderr, "whorlcraft: %s\n", font_error.c_str());
        render::renderer_init(run.renderer, *run.backend, atlas, options.scale);
    }

    std::string data = options.data_dir.empty() ? default_data_dir() : options.data_dir;
    run.config.display_width = width;
    run.config.display_height = height;
    run.config.palettes_dir = (fs::path(data) / "Palettes").string();
    if (options.seed) run.first_seed = *options.seed;
    else if (fixed.seed) run.first_seed = *fixed.seed;
    else {
        engine::Random clock_seeded;
        run.first_seed = engine::randomize(clock_seeded);
    }
    run.start_world();

    // Every session is recorded in memory, so a saved picture holds its recipe;
    // --record also writes it out as it goes.
    if (!options.record.empty() && !recorder_open(run.recorder, options.record, error)) {
        std::fprintf(stderr, "whorlcraft: %s\n", error.c_str());
        run.backend.reset();
        app::platform_close(run.platform);
        return 1;
    }
    recorder_begin(run.recorder, WHORL_VERSION, run.first_seed, static_cast<int>(run.world.room_width),
                   static_cast<int>(run.world.room_height));
    run.pictures = pictures_folder(std::getenv("HOME"), std::getenv("XDG_CONFIG_HOME"));
    if (!options.video.empty()) {
        run.video = video::video_open(options.video, width * options.scale, height * options.scale, error);
        if (!run.video) {
            std::fprintf(stderr, "whorlcraft: %s\n", error.c_str());
            if (options.headless) {
                recorder_close(run.recorder, error);
                run.backend.reset();
                app::platform_close(run.platform);
                return 1;
            }
            std::fprintf(stderr, "whorlcraft: the run goes on without video\n");
        }
    }
    catch_stop_signals();
    if (app::platform_headless(*run.platform) && (!script.empty() || options.steps)) {
        uint64_t total = options.steps ? *options.steps : 0;
        if (!options.script.empty()) total = options.steps ? std::min(total, fixed.steps) : fixed.steps;
        progress_start(run.progress, total, stderr, ::isatty(STDERR_FILENO) == 1);
    }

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
        if (g_stop_signal) closed = true;
    };

    while (!run.ended && !closed) {
        if (next < script.size()) {
            const ScriptCommand& c = script[next++];
            using K = ScriptCommand::Kind;
            switch (c.kind) {
                case K::Mouse:
                case K::Down:
                case K::Up:
                case K::Press: script_input_apply(scripted, c); break;
                case K::LoseSurface:
                    run.backend->lose_surface(engine::SurfaceName::Pattern);
                    recorder_command(run.recorder, "lose-surface");
                    break;
                case K::Seed:
                case K::Size: break;  // taken before the run started
                case K::Step:
                    for (uint64_t s = 0; s < c.count && !run.ended && !closed; ++s) {
                        poll();
                        run.step(script_input_take(scripted));
                        pace();
                    }
                    break;
                case K::Dump:
                    if (!write_dump(c.file, run.world, run.steps_done)) {
                        run.say("line " + std::to_string(c.line) + ": cannot write '" + c.file + "'");
                        exit_code = 1;  // the run goes on, but does not end as a success
                    }
                    break;
                case K::Shot: {
                    std::vector<uint8_t> px;
                    int w = 0, h = 0;
                    run.backend->read_pixels(engine::SurfaceName::Screen, px, w, h);
                    if (!engine::png_write_rgba(c.file, w, h, px.data(), error)) {
                        run.say("line " + std::to_string(c.line) + ": " + error);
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
            if (!options.script.empty() || !options.steps || g_stop_signal) break;
            run.step(script_input_take(scripted));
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

    progress_end(run.progress);
    picture_saver_finish(run.saver);
    run.report_saved_picture();
    if (!recorder_close(run.recorder, error)) {
        std::fprintf(stderr, "whorlcraft: %s\n", error.c_str());
        exit_code = 1;
    } else if (!options.record.empty()) {
        std::fprintf(stderr, "whorlcraft: recorded %llu steps in %s\n",
                     static_cast<unsigned long long>(run.steps_done), options.record.c_str());
    }
    if (run.video) {
        if (video::video_finish(*run.video, error))
            std::fprintf(stderr, "whorlcraft: wrote %llu frames at 60 a second to %s (%s)\n",
                         static_cast<unsigned long long>(run.video_frames), options.video.c_str(),
                         video::video_encoder_name(*run.video).c_str());
        else {
            std::fprintf(stderr, "whorlcraft: %s\n", error.c_str());
            run.video_failed = true;
        }
        run.video.reset();
    }
    if (run.video_failed) exit_code = 1;
    if (!options.dump_at_exit.empty() && !write_dump(options.dump_at_exit, run.world, run.steps_done)) {
        std::fprintf(stderr, "whorlcraft: cannot write '%s'\n", options.dump_at_exit.c_str());
        exit_code = 1;
    }
    run.backend.reset();  // before the context it may draw with goes
    app::platform_close(run.platform);
    return exit_code;
}

}  // namespace app
