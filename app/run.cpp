#include "app/run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "app/pictures.h"
#include "app/platform.h"
#include "app/progress.h"
#include "app/recorder.h"
#include "app/script.h"
#include "app/session.h"
#include "app/state_json.h"
#include "backends/make_backend.h"
#include "control/frame_state.h"
#include "control/world.h"
#include "engine/column.h"
#include "engine/frame_clock.h"
#include "engine/parallel.h"
#include "engine/random.h"
#include "fonts/font_atlas.h"
#include "image/png_write.h"
#include "render/frame.h"
#include "render/notice.h"
#include "video/video_writer.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// Ctrl+C, SIGTERM and SIGHUP (the terminal closed) end the run the way Esc
// does: the recording, the video and the dump are finished, not cut off.
volatile std::sig_atomic_t g_stop_signal = 0;
extern "C" void on_stop_signal(int) { g_stop_signal = 1; }

void catch_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

// The command line wins over what the script fixes: the seed (taken when the
// world starts) and the room's size, settled here. A note says where they differ.
std::pair<int, int> room_size(const Options& options, const ScriptSummary& fixed) {
    if (fixed.seed && options.seed && *fixed.seed != *options.seed)
        std::fprintf(stderr, "whorlcraft: note: --seed %llu is used instead of the script's seed %llu\n",
                     static_cast<unsigned long long>(*options.seed), static_cast<unsigned long long>(*fixed.seed));
    bool full_screen = !options.headless && !options.windowed;
    // Full screen the room is the display's, unless a script fixes it: then it
    // is shown centred on black, so a picture opened from a file manager
    // replays in the room it was made in.
    int width = full_screen ? 0 : options.width, height = full_screen ? 0 : options.height;
    if (fixed.width) {
        if (options.size_given && !full_screen && (fixed.width != width || fixed.height != height))
            std::fprintf(stderr, "whorlcraft: note: --size %dx%d is used instead of the script's size %dx%d\n", width,
                         height, fixed.width, fixed.height);
        else
            width = fixed.width, height = fixed.height;
    }
    return {width, height};
}

// Whether an output needs the frames' pixels: a shot, a picture F12 saves, or
// a command not named here (better drawn than missed). Dumps never do.
bool script_needs_pixels(const Script& script) {
    using K = ScriptCommand::Kind;
    for (const ScriptCommand& c : script) switch (c.kind) {
            case K::Down: case K::Press: if (c.key == engine::kVkF12) return true; break;
            case K::Mouse: case K::Up: case K::Step: case K::Dump: case K::LoseSurface: case K::Seed: case K::Size:
                break;
            default: return true;
        }
    return false;
}

// A run owns what it opens and closes it once, however it ends: a save still running,
// the recording and the video first, then the back end before the context it draws with.
struct Run final : SessionHost {
    const Options& options;
    Platform* platform = nullptr;
    Session session;
    PictureSaver saver;
    Progress progress;
    video::VideoHandle video{nullptr, video::video_close};
    uint64_t video_frames = 0;
    int exit_code = 0;  // 1 after a failure the run went on from
    // A window runs its script unpaced, shown at most every 1/30 s with how far
    // it is, then says how to start: notices of the window's, not the World's,
    // so that no dump, picture or shot holds them.
    bool catching_up = false;
    std::chrono::steady_clock::time_point shown_at{}, said_at{};
    control::Notice corner;

    explicit Run(const Options& o) : options(o), session(o, *this) {}
    ~Run() {
        picture_saver_finish(saver);
        std::string unused;
        recorder_close(session.recorder, unused);
        video.reset();
        session.backend.reset();
        platform_close(platform);
    }

    // The platform, then the back end that draws into it. False once it has said why not.
    bool open(int room_width, int room_height) {
        // Headless there is no probe: the platform's own context is asked.
        backends::Pick pick = backends::pick_backend(options.renderer, !options.headless);
        std::string error;
        platform = platform_open({.headless = options.headless, .windowed = options.windowed, .width = room_width,
                                  .height = room_height, .scale = options.scale,
                                  .opengl = backends::pick_needs_gl(pick)},
                                 error);
        if (platform) {
            session.width = platform_width(*platform);
            session.height = platform_height(*platform);
            // Full screen, the display's size is known only now.
            if (std::string why = surface_size_problem(session.width, session.height, options.scale); !why.empty())
                error = "the display: " + why;
            else
                session.backend = backends::make_backend(pick, session.width * options.scale,
                                                         session.height * options.scale, error);
        }
        if (!session.backend) {
            std::fprintf(stderr, "whorlcraft: %s\n", error.c_str());
            return false;
        }
        if (!options.headless)
            std::fprintf(stderr, "whorlcraft: drawing with the %s back end: %s\n", session.backend->name(),
                         pick.why.c_str());
        return true;
    }

    // The renderer with its fonts, then the world on the run's first seed.
    void start(const ScriptSummary& fixed) {
        // Without its fonts the program still runs; the HUD's text is then missing.
        engine::FontAtlas atlas;
        std::string font_error;
        if (!fonts::fonts_rasterize(render::hud_font_requests(), atlas, font_error, options.scale))
            std::fprintf(stderr, "whorlcraft: %s\n", font_error.c_str());
        fs::path data = options.data_dir.empty() ? default_data_dir() : options.data_dir;
        engine::Random clock_seeded;
        uint64_t first_seed = options.seed ? *options.seed : fixed.seed ? *fixed.seed : engine::randomize(clock_seeded);
        session_start(session, atlas, first_seed, (data / "Palettes").string());
    }

    // The recording (every session is kept in memory, so a saved picture holds
    // its recipe; --record also writes it out as it goes) and the video. False
    // when the run cannot go on.
    bool open_outputs() {
        std::string error;
        if (!options.record.empty() && !recorder_open(session.recorder, options.record, error)) {
            std::fprintf(stderr, "whorlcraft: %s\n", error.c_str());
            return false;
        }
        recorder_begin(session.recorder, WHORL_VERSION, session.first_seed,
                       static_cast<int>(session.world.room_width), static_cast<int>(session.world.room_height));
        if (!options.video.empty()) {
            video = video::video_open(options.video, session.width * options.scale, session.height * options.scale,
                                      error);
            if (!video) {
                std::fprintf(stderr, "whorlcraft: %s\n", error.c_str());
                if (options.headless) return false;
                std::fprintf(stderr, "whorlcraft: the run goes on without video\n");
            }
        }
        return true;
    }

    // The script's commands, then (in a window) live input, until the run
    // ends, the window closes or a signal stops it.
    void play(const Script& script, const ScriptSummary& fixed) {
        catch_stop_signals();
        uint64_t total = options.steps ? *options.steps : 0;
        if (!options.script.empty()) total = options.steps ? std::min(total, fixed.steps) : fixed.steps;
        bool headless = platform_headless(*platform);
        if (!script.empty() || options.steps)
            progress_start(progress, total, stderr, headless && ::isatty(STDERR_FILENO) == 1);
        catching_up = !headless && !script.empty();
        session.draws = !headless || video || !options.poster.empty() || script_needs_pixels(script);
        engine::InputState live;
        ScriptPlayer player;
        player.script = &script;
        bool live_input = false, closed = false;
        engine::FrameClock clock = engine::frame_clock_start(60);
        auto pace = [&] {
            if (!platform_headless(*platform) && !catching_up) engine::frame_clock_wait(clock);
        };
        auto poll = [&] {
            if (!platform_poll(*platform, live)) closed = true;
            if (g_stop_signal) closed = true;
        };

        while (!session.ended && !closed) {
            if (player_steps_next(player)) poll();
            if (Played played = session_play(session, player); played != Played::Done) {
                if (played == Played::Step) pace();
                continue;
            }
            // The script is over: headless runs end here unless --steps goes on;
            // a window hands over to live input.
            if (platform_headless(*platform)) {
                if (!options.script.empty() || !options.steps || g_stop_signal) break;
                session_step(session, script_input_take(player.input));
                continue;
            }
            if (!live_input) {
                live_input = true;
                live = engine::InputState{};
                if (!script.empty()) std::fprintf(stderr, "whorlcraft: the script is done; live input from now on\n");
                catching_up = false;
                clock = engine::frame_clock_start(60);  // live play from now, not making up for the catch-up
                corner = {render::kStartNotice, 5 * 60};
            }
            poll();
            if (closed) break;
            session_step(session, engine::input_take_step(live));
            pace();
        }
        size_t next = player.next;
        bool unrun = session.world.end_requested && next < script.size();
        if (unrun) say_unrun(script, next, fixed.steps);
        if (!options.poster.empty() && !unrun) {
            std::string error = options.poster + " was not written: the run ended before the script's last frame";
            if (session.kept.after_step != session.steps_done ||
                !session_write_file(session, {.kind = ScriptCommand::Kind::Picture, .file = options.poster}, error)) {
                say("--poster: " + error);
                exit_code = 1;
            }
        }
    }

    // Esc ended the run before the script's last line: which line, what was
    // not run, and what was never written (which fails the run).
    void say_unrun(const Script& script, size_t next, uint64_t script_steps) {
        size_t files = 0;
        std::string first;
        for (size_t i = next; i < script.size(); ++i)
            if (ScriptCommand c = script[i]; !c.file.empty() && files++ == 0) first = "'" + c.file + "'";
        if (!options.poster.empty() && files++ == 0) first = "the poster '" + options.poster + "'";
        size_t lines = script.size() - next;
        std::string line = options.script + ": line " + std::to_string(script[next - 1].line) +
                           ": Esc ended the run at step " + std::to_string(session.steps_done) + " of " +
                           std::to_string(script_steps) + "; " +
                           (lines == 1 ? "the line after it was"
                                       : "the " + std::to_string(lines) + " lines after it were") + " not run";
        if (files) {
            line += ", and " + first + (files > 1 ? " and " + std::to_string(files - 1) + " more files were" : " was") +
                    " never written";
            exit_code = 1;
        }
        say(line);
    }

    // A save still running, the recording, the video and the dump at exit,
    // each saying how it went. Returns the exit code.
    int finish() {
        progress_end(progress);
        picture_saver_finish(saver);
        report_saved_picture();
        std::string error;
        if (!recorder_close(session.recorder, error)) {
            std::fprintf(stderr, "whorlcraft: %s\n", error.c_str());
            exit_code = 1;
        } else if (!options.record.empty()) {
            std::fprintf(stderr, "whorlcraft: recorded %llu steps in %s\n",
                         static_cast<unsigned long long>(session.steps_done), options.record.c_str());
        }
        if (video) {
            if (video::video_finish(*video, error))
                std::fprintf(stderr, "whorlcraft: wrote %llu frames at 60 a second to %s (%s)\n",
                             static_cast<unsigned long long>(video_frames), options.video.c_str(),
                             video::video_encoder_name(*video).c_str());
            else {
                std::fprintf(stderr, "whorlcraft: %s\n", error.c_str());
                exit_code = 1;
            }
            video.reset();
        }
        if (!options.dump_at_exit.empty() &&
            !write_dump(options.dump_at_exit, session.world, session.steps_done, error)) {
            std::fprintf(stderr, "whorlcraft: %s\n", error.c_str());
            exit_code = 1;
        }
        return exit_code;
    }

    // A line on standard error that the progress line does not run into.
    void say(const std::string& line) {
        progress_end(progress);
        std::fprintf(stderr, "whorlcraft: %s\n", line.c_str());
    }

    void failed(const std::string& line) override {
        say(line);
        exit_code = 1;  // the run goes on, but does not end as a success
    }

    // The folder is looked up now, not at start: its config is read only when a picture is saved.
    void save_picture(int w, int h, std::vector<uint8_t> rgba, std::vector<engine::PngText> texts) override {
        picture_saver_start(saver, pictures_folder(std::getenv("HOME"), std::getenv("XDG_CONFIG_HOME")), w, h,
                            std::move(rgba), std::move(texts));
    }

    bool write_png(const std::string& path, int w, int h, const uint8_t* rgba,
                   const std::vector<engine::PngText>& texts, std::string& error) override {
        return engine::png_write_rgba(path, w, h, rgba, texts, true, error) == engine::PngWrite::Written;
    }

    bool captures_every_frame() const override { return video != nullptr; }

    void before_step() override { report_saved_picture(); }

    // Catching up, the last frame is shown now: no shot between the steps can take the notice along.
    void before_frame() override {
        auto now = std::chrono::steady_clock::now();
        if (catching_up && session.steps_done > 0 && now - shown_at >= std::chrono::milliseconds(33)) {
            shown_at = now;
            if (now - said_at >= std::chrono::milliseconds(250))
                said_at = now, corner = {"replaying: step " + std::to_string(session.steps_done) + " of " +
                                         std::to_string(progress.total), 1};
            show();
        }
    }

    // The frame's video frame written, and in a window shown.
    void frame_drawn(const engine::CapturedFrame& shown) override {
        if (video) write_video_frame(shown);
        // Headless nothing is shown, and handing over would have GL flush its work.
        if (!platform_headless(*platform) && !catching_up) show(corner.frames_left > 0 && --corner.frames_left > 0);
    }

    void after_step() override { progress_update(progress, session.steps_done); }

    // One frame more in the video. A failure ends the video; headless, the run too.
    void write_video_frame(const engine::CapturedFrame& shown) {
        std::string error;
        if (shown.pixels && video::video_write(*video, shown.pixels, size_t(shown.width) * 4, error)) {
            ++video_frames;
            return;
        }
        say(error.empty() ? "--video: the frame could not be read back" : error);
        exit_code = 1;
        video.reset();
        if (platform_headless(*platform)) session.ended = true;
        else say("the run goes on without video");
    }

    // The frame drawn last, with the window's notice over it unless the World's has the corner.
    void show(bool notice = true) {
        render::Renderer& renderer = session.renderer;
        if (notice && session.world.notice.frames_left <= 0 && size_t{render::kPanelFont} < renderer.fonts.size()) {
            session.frame.clear();
            render::describe_notice(session.frame, renderer.fonts[render::kPanelFont], corner,
                                    session.world.room_width);
            session.backend->draw(session.frame);
        }
        session.backend->present(platform_presenter(*platform));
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
        control::show_notice(session.world, ok ? render::saved_notice(message, std::getenv("HOME")) : line);
    }
};

}  // namespace

int run_program(const Options& options) {
    // A closed output or a file past `ulimit -f`: that write fails, and says so.
    for (int s : {SIGPIPE, SIGXFSZ}) std::signal(s, SIG_IGN);
    Script script;
    if (!options.script.empty() && !load_script(options.script, script)) return 2;
    ScriptSummary fixed = script_summary(script);
    auto [width, height] = room_size(options, fixed);
    if (std::string why = surface_size_problem(width, height, options.scale); !why.empty()) {
        std::fprintf(stderr, "whorlcraft: %s: its size: %s\n", options.script.c_str(), why.c_str());
        return 2;
    }
    engine::column_memory::heap_gives_back();
    engine::parallel_set_threads(options.threads);
    Run run(options);
    if (!run.open(width, height)) return 1;
    run.start(fixed);
    if (!run.open_outputs()) return 1;
    run.play(script, fixed);
    return run.finish();
}

}  // namespace app
