// A session: the world, the renderer and the back end it draws with, the
// recording, and the one step and script playback that the desktop's loop
// (app/run.cpp) and the page's per-frame driver (src/web) both run.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/recorder.h"
#include "app/script.h"
#include "control/world.h"
#include "engine/backend.h"
#include "engine/font.h"
#include "image/png_write.h"
#include "render/frame.h"

namespace app {

// What differs where a session runs: how a picture F12 saves is kept, what a
// drawn frame also goes to, and where a failure is said.
class SessionHost {
public:
    // F12: the screen without the HUD, with the texts a saved picture carries.
    virtual void save_picture(int width, int height, std::vector<uint8_t> rgba, std::vector<engine::PngText> texts) = 0;
    // A script's `shot` or `picture`: `rgba` written to `path` as a PNG. False with one line in `error`.
    virtual bool write_png(const std::string& path, int width, int height, const uint8_t* rgba,
                           const std::vector<engine::PngText>& texts, std::string& error) = 0;
    // A failure the run goes on from.
    virtual void failed(const std::string& line) = 0;
    // Whether every drawn frame must be captured (a video takes them all).
    virtual bool captures_every_frame() const { return false; }
    // Around each step and its frame: before the step, before its frame is
    // described, once it is drawn (`shown` holds pixels only when captured), after the step.
    virtual void before_step() {}
    virtual void before_frame() {}
    virtual void frame_drawn(const engine::CapturedFrame& shown) { (void)shown; }
    virtual void after_step() {}

protected:
    ~SessionHost() = default;
};

struct Session {
    const Options& options;
    SessionHost& host;
    std::unique_ptr<engine::Backend> backend;
    int width = 0, height = 0;  // the room
    render::Renderer renderer;
    engine::Frame frame;
    control::RunConfig config;
    control::World world;
    uint64_t steps_done = 0;
    bool ended = false;
    uint64_t first_seed = 0, restarts = 0;
    Recorder recorder;
    // Frames are drawn when anything shows or keeps their pixels, and then all
    // of them, as the pattern builds up; undrawn, the pattern surface is kept
    // track of as the back end would hold it, since frame_prepare asks.
    bool draws = true, pattern_kept = false;
    // The frame a script's `picture` or --poster writes: the step before it
    // saves as F12 does, but into `kept` (and through the host only when F12 was pressed too).
    struct Kept {
        int width = 0, height = 0;
        uint64_t after_step = 0;
        std::vector<uint8_t> rgba;
        std::vector<engine::PngText> texts;
    } kept;
    bool keeping = false, keep_only = false;

    Session(const Options& o, SessionHost& h) : options(o), host(h) {}
};

// The renderer with the fonts of `atlas` (an empty one leaves the HUD's text
// out), then the world on `first_seed`, its palettes read from `palettes_dir`.
void session_start(Session& s, const engine::FontAtlas& atlas, uint64_t first_seed, const std::string& palettes_dir);
// The first start takes the run's seed; each restart (R) draws afresh, but
// from it, so a recording replays restarts too.
void session_start_world(Session& s);
// One full step, its frame drawn when it must be; restarts and ends take effect after it.
void session_step(Session& s, engine::StepInput input);

// Where a script's playback stands: its next command, the steps left of a
// `step N`, and the input its commands have set.
struct ScriptPlayer {
    const Script* script = nullptr;
    size_t next = 0;
    uint64_t left = 0;
    bool keep = false;  // the last step of this `step N` keeps its frame for a picture
    ScriptInput input;
};

// Whether the player's next move runs a step.
bool player_steps_next(const ScriptPlayer& p);
enum class Played { Command, Step, Done };
// The script's next command, or one step of a `step N`.
Played session_play(Session& s, ScriptPlayer& p);
// What a dump, a shot or a picture writes. A picture is the kept frame as F12
// writes it, but in place, as a shot is.
bool session_write_file(Session& s, const ScriptCommand& c, std::string& error);

}  // namespace app
