// Whorlcraft in a web page: the session of app/session.h driven one animation
// frame at a time by the page's script (web/page.js), which calls the
// functions below. A frame runs a live step when the desktop's frame clock
// says one is due, or a slice of the script being replayed.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/options.h"
#include "app/script.h"
#include "app/session.h"
#include "app/state_json.h"
#include "engine/frame_clock.h"
#include "engine/input.h"
#include "engine/parallel.h"
#include "engine/random.h"
#include "image/file_io.h"
#include "render/atlas_file.h"
#include "software/software_backend.h"
#include "web/page.h"
#include "web/web_keys.h"

namespace {

// As native headless runs: a script that gives no size replays in this room.
constexpr int kReplayWidth = 1920, kReplayHeight = 1080;
// What the page preloads: the palettes and the HUD's atlas from the native build.
constexpr const char* kPalettesDir = "/data/Palettes";
constexpr const char* kAtlasFile = "/data/hud-atlas.bin";
// A replay runs for about this long in each animation frame, so the page still answers.
constexpr auto kReplaySlice = std::chrono::milliseconds(30);

struct PageHost final : app::SessionHost {
    const control::World* world = nullptr;
    uint64_t* steps = nullptr;
    const std::string* replaying = nullptr;  // the name of what is replayed

    void save_picture(int width, int height, std::vector<uint8_t> rgba, std::vector<engine::PngText> texts) override {
        std::vector<web::PageText> page;
        for (const engine::PngText& t : texts) page.push_back({t.key, t.text, t.compressed});
        std::string name = "whorlcraft-" + std::to_string(world->seed) + "-" + std::to_string(*steps + 1) + ".png";
        web::download_picture(name, width, height, rgba.data(), page);
    }
    // A page writes no files: a script's shots and pictures are what shot() and F12 give.
    bool write_png(const std::string&, int, int, const uint8_t*, const std::vector<engine::PngText>&,
                   std::string&) override {
        return true;
    }
    void failed(const std::string& line) override { web::say(*replaying + ": " + line); }
};

struct Page {
    app::Options options;  // the defaults: scale 1, no step limit, no poster
    PageHost host;
    bool said_end = false;
    engine::FontAtlas atlas;
    std::unique_ptr<app::Session> session;
    web::CanvasPresenter canvas;
    engine::InputState live;
    bool shift_left = false, shift_right = false;
    engine::FrameClock clock{};
    bool clock_running = false;
    // The script being replayed, and whether the page holds still once it is
    // over (the tests' replay) or goes on with live input (a dropped file).
    app::Script script;
    app::ScriptPlayer player;
    bool playing = false, hold_after = false, holding = false;
    std::string name;  // what is replayed, for its messages
    uint64_t total = 0;  // the steps it runs
    std::string out;   // the last text handed to the page
};

Page* g_page = nullptr;

// A new session in a room of `width` x `height` on `seed`, drawn by the software back end.
void start_session(Page& p, int width, int height, uint64_t seed) {
    p.session.reset();
    auto s = std::make_unique<app::Session>(p.options, p.host);
    s->width = width;
    s->height = height;
    s->backend = software::software_backend_create(width, height);
    app::session_start(*s, p.atlas, seed, kPalettesDir);
    app::recorder_begin(s->recorder, WHORL_VERSION, seed, static_cast<int>(s->world.room_width),
                        static_cast<int>(s->world.room_height));
    p.host.world = &s->world;
    p.host.replaying = &p.name;
    p.said_end = false;
    p.host.steps = &s->steps_done;
    p.session = std::move(s);
    p.live = engine::InputState{};
    p.clock_running = false;
}

engine::FrameClock::Time time_at(double ms) {
    return engine::FrameClock::Time(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double, std::milli>(ms)));
}

// A live step, when the frame clock says it is due: a slow frame slows the
// steps, and a late one is made up for by one step more at most, never skipped.
void live_frame(Page& p, double now_ms) {
    engine::FrameClock::Time now = time_at(now_ms);
    if (!p.clock_running) {
        p.clock = engine::frame_clock_start(60, now);
        p.clock.deadline = now;
        p.clock_running = true;
    }
    // Within a millisecond counts as due: animation frames come on the display's beat, not exactly on ours.
    int steps = 0;
    for (; steps < 2 && p.clock.deadline <= now + std::chrono::milliseconds(1) && !p.session->ended; ++steps) {
        engine::frame_clock_next(p.clock, now);
        app::session_step(*p.session, engine::input_take_step(p.live));
    }
    if (steps > 0) p.session->backend->present(p.canvas);
}

void replay_frame(Page& p) {
    auto until = std::chrono::steady_clock::now() + kReplaySlice;
    while (p.playing) {
        app::Played played = app::session_play(*p.session, p.player);
        if (played == app::Played::Done || p.session->ended) {
            p.playing = false;
            p.holding = p.hold_after;
            p.clock_running = false;  // live play from now, not making up for the replay
            p.live = engine::InputState{};
            if (!p.hold_after)
                web::say(p.name + ": replayed " + std::to_string(p.session->steps_done) +
                         " steps; live input from now on");
            break;
        }
        if (played == app::Played::Step && std::chrono::steady_clock::now() >= until) break;
    }
    if (p.playing && !p.hold_after)
        web::say("replaying " + p.name + ": step " + std::to_string(p.session->steps_done) + " of " +
                 std::to_string(p.total));
    if (p.session->steps_done > 0) p.session->backend->present(p.canvas);
}

}  // namespace

extern "C" {

// Starts the page's session in a room of the page's size on `threads`
// threads; without the atlas it runs on, its HUD without letters.
void whorl_start(int width, int height, int threads) {
    web::bind_page();
    engine::parallel_set_threads(static_cast<unsigned>(std::max(1, threads)));
    g_page = new Page;
    std::string bytes, cause;
    if (!engine::read_regular_file(kAtlasFile, size_t{64} << 20, bytes, cause) ||
        !render::atlas_from_bytes(bytes, g_page->atlas, cause))
        web::say("the HUD's letters are missing: hud-atlas.bin: " + cause);  // the page still runs without them
    engine::Random clock_seeded;
    start_session(*g_page, std::clamp(width, 64, 16384), std::clamp(height, 64, 16384),
                  engine::randomize(clock_seeded));
}

unsigned whorl_threads() { return engine::parallel_threads(); }

// One animation frame at `now_ms` (the page's clock).
void whorl_frame(double now_ms) {
    Page& p = *g_page;
    if (p.playing) replay_frame(p);
    else if (!p.holding && !p.session->ended) live_frame(p, now_ms);
    if (p.session->ended && !std::exchange(p.said_end, true))
        web::say("Esc ended the session: drop a picture or a script on the page, or reload it, to start again");
}

// Replays a script, or a picture's recording, held in `length` bytes: a new
// session in the script's room (1920x1080 unless it says) on its seed. Empty
// when it has started; else the one line that says why not, nothing changed.
const char* whorl_replay(const char* bytes, size_t length, const char* name, int hold_after) {
    Page& p = *g_page;
    app::Script script;
    std::string error;
    p.out.clear();
    if (!app::parse_script(std::string_view(bytes, length), script, error)) {
        p.out = std::string(name) + ": " + error;
        return p.out.c_str();
    }
    app::ScriptSummary fixed = app::script_summary(script);
    int width = fixed.width ? fixed.width : kReplayWidth, height = fixed.width ? fixed.height : kReplayHeight;
    if (std::string why = app::surface_size_problem(width, height, 1); !why.empty()) {
        p.out = std::string(name) + ": its size: " + why;
        return p.out.c_str();
    }
    engine::Random clock_seeded;
    start_session(p, width, height, fixed.seed ? *fixed.seed : engine::randomize(clock_seeded));
    p.script = std::move(script);
    p.player = app::ScriptPlayer{};
    p.player.script = &p.script;
    p.name = name;
    p.total = fixed.steps;
    p.playing = true;
    p.hold_after = hold_after != 0;
    p.holding = false;
    return p.out.c_str();
}

int whorl_playing() { return g_page->playing ? 1 : 0; }

// The state of the session now, as a dump writes it.
const char* whorl_state() {
    Page& p = *g_page;
    p.out = app::state_json(p.session->world, p.session->steps_done);
    return p.out.c_str();
}

double whorl_steps() { return static_cast<double>(g_page->session->steps_done); }
int whorl_width() { return g_page->session->width; }
int whorl_height() { return g_page->session->height; }

// The screen as the last frame left it (a script's `shot`), RGBA, top row
// first, in a buffer the caller frees; its size is whorl_width() x whorl_height().
uint8_t* whorl_screen() {
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    g_page->session->backend->read_pixels(engine::SurfaceName::Screen, px, w, h);
    auto* copy = static_cast<uint8_t*>(std::malloc(std::max<size_t>(px.size(), 1)));
    std::copy(px.begin(), px.end(), copy);
    return copy;
}

// Keys and mouse of the live session; any of them ends a hold after a replay.
void whorl_key(const char* code, const char* key, int down) {
    Page& p = *g_page;
    std::string_view c(code);
    int vk = web::vk_from_web_key(c, key);
    if (!vk) return;
    // Both shift keys are one key here: it is up only when neither is held.
    if (c == "ShiftLeft") p.shift_left = down;
    if (c == "ShiftRight") p.shift_right = down;
    if (down) {
        p.holding = false;
        engine::input_key_down(p.live, vk);
    } else if (vk != engine::kVkShift || !(p.shift_left || p.shift_right)) {
        engine::input_key_up(p.live, vk);
    }
}

void whorl_mouse(double x, double y) { engine::input_mouse(g_page->live, x, y); }

void whorl_release_all() {
    g_page->shift_left = g_page->shift_right = false;
    engine::input_release_all(g_page->live);
}

// The save button: F12 for the next step.
void whorl_save() {
    g_page->holding = false;
    engine::input_key_down(g_page->live, engine::kVkF12);
    engine::input_key_up(g_page->live, engine::kVkF12);
}

// The session so far as a script (the record button), offered as a download.
void whorl_download_recording() {
    app::Session& s = *g_page->session;
    web::download_text("whorlcraft-" + std::to_string(s.first_seed) + "-" + std::to_string(s.steps_done) + ".txt",
                       app::recorder_script(s.recorder));
}

}  // extern "C"
