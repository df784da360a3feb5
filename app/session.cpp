/*
 * Runs a session step by step and plays a script into it. session_play turns mouse and key
 * commands into input and hands each step of a `step N` to session_step, which records the input,
 * moves the world on, plans and perhaps draws the frame, then counts the step and acts on an end
 * or a restart. A frame wanted for a `picture` travels through flags in Session: keep_next_frame
 * sets them, save_picture_now fills `kept`, and session_write_file writes it later. session_start
 * comes first and needs the back end and room size already set.
 */
#include "app/session.h"

#include <utility>

#include "app/pictures.h"
#include "app/state_json.h"
#include "control/frame_state.h"
#include "engine/random.h"

namespace app {

namespace {

// The picture as the screen shows it without the HUD, for F12, named by the
// step whose frame it is (counted as the dump after that step counts it).
void save_picture_now(Session& s, const engine::CapturedFrame& shown) {
    // Cleared even when no pixels came, so the request cannot carry over to a later frame.
    bool keep = std::exchange(s.keeping, false);
    if (!shown.pixels) return;
    std::vector<uint8_t> px(shown.pixels, shown.pixels + size_t(shown.width) * size_t(shown.height) * 4);
    // The step is not counted until after draw, so the first frame, with steps_done at 0, is named
    // step 1.
    std::vector<engine::PngText> texts = picture_texts(s.world, s.steps_done + 1, recorder_script(s.recorder));
    if (keep && s.keep_only) {
        s.kept = {shown.width, shown.height, s.steps_done + 1, std::move(px), std::move(texts)};
        return;
    }
    // Copied here, because the next line moves the originals to the host.
    if (keep) s.kept = {shown.width, shown.height, s.steps_done + 1, px, texts};
    s.host.save_picture(shown.width, shown.height, std::move(px), std::move(texts));
}

// The frame, its picture saved, and handed to the host.
void draw(Session& s, const control::FramePlan& plan, bool save) {
    s.host.before_frame();
    bool capture = save || s.host.captures_every_frame();
    render::describe_frame(s.renderer, s.world, plan, s.frame, capture);
    s.backend->draw(s.frame);
    engine::CapturedFrame shown;
    if (capture) {
        shown = s.backend->captured();
        if (save) save_picture_now(s, shown);
    }
    s.host.frame_drawn(shown);
}

// Whether a `picture` comes before the script's next step, or --poster after its last.
bool picture_ahead(const Session& s, const Script& script, size_t from) {
    // A `step 0` runs nothing, so the scan passes it: `step 0` then `picture a.png` gives true,
    // `step 1` then `picture a.png` gives false.
    for (size_t i = from; i < script.size(); ++i) {
        ScriptCommand c = script[i];
        if (c.kind == ScriptCommand::Kind::Picture) return true;
        if (c.kind == ScriptCommand::Kind::Step && c.count > 0) return false;
    }
    return !s.options.poster.empty();
}

// The step about to run saves its frame as F12 does, into `kept`.
void keep_next_frame(Session& s, engine::StepInput& in) {
    // Emptied first, so that without new pixels a `picture` reports a failure instead of writing
    // an older frame.
    s.kept = {};
    s.keeping = true;
    // Read before the next line forces F12, which would hide whether it was really pressed.
    s.keep_only = !in.pressed[engine::kVkF12];
    in.pressed[engine::kVkF12] = true;
}

}  // namespace

void session_start(Session& s, const engine::FontAtlas& atlas, uint64_t first_seed, const std::string& palettes_dir) {
    render::renderer_init(s.renderer, *s.backend, atlas, s.options.scale);
    s.config.display_width = s.width;
    s.config.display_height = s.height;
    s.config.palettes_dir = palettes_dir;
    s.first_seed = first_seed;
    session_start_world(s);
}

void session_start_world(Session& s) {
    s.config.seed =
        s.restarts == 0 ? s.first_seed : engine::random_bits_at(s.first_seed ^ 0x5eedf00dcafe1234ull, s.restarts);
    // Counts every start, so the first restart draws its seed with 1. steps_done is not reset, and
    // a step limit runs on across restarts.
    ++s.restarts;
    control::startup(s.world, s.config);
}

void session_step(Session& s, engine::StepInput input) {
    // F12 is the program's, not the simulation's: it saves after this step's frame.
    bool save = input.pressed[engine::kVkF12];
    input.held[engine::kVkF12] = input.pressed[engine::kVkF12] = false;
    // Recorded once F12 is out, so a press forced by keep_next_frame stays out of the recorded
    // input too.
    recorder_step(s.recorder, input);
    s.host.before_step();
    control::step_simulation(s.world, input);
    bool pattern = s.draws ? s.backend->surface_exists(engine::SurfaceName::Pattern) : s.pattern_kept;
    control::FramePlan plan = control::frame_prepare(s.world, pattern);
    s.pattern_kept = pattern || plan.make_surfaces;
    if (s.draws) draw(s, plan, save);
    ++s.steps_done;
    s.host.after_step();
    if (s.world.end_requested) s.ended = true;
    else if (s.world.restart_requested) session_start_world(s);
    if (s.options.steps && s.steps_done >= *s.options.steps) s.ended = true;
}

bool player_steps_next(const ScriptPlayer& p) {
    if (p.left > 0) return true;
    if (p.next >= p.script->size()) return false;
    ScriptCommand c = (*p.script)[p.next];
    return c.kind == ScriptCommand::Kind::Step && c.count > 0;
}

// A `step 3` sets `left` to 3 and runs one step in the same call; the next two calls run the
// others without reading a command.
Played session_play(Session& s, ScriptPlayer& p) {
    const Script& script = *p.script;
    if (p.left == 0) {
        if (p.next >= script.size()) return Played::Done;
        const ScriptCommand c = script[p.next++];
        using K = ScriptCommand::Kind;
        switch (c.kind) {
            case K::Mouse:
            case K::Down:
            case K::Up:
            case K::Press: script_input_apply(p.input, c); return Played::Command;
            case K::LoseSurface:
                s.backend->lose_surface(engine::SurfaceName::Pattern);
                s.pattern_kept = false;
                // Recorded by name, since the step input does not carry it.
                recorder_command(s.recorder, "lose-surface");
                return Played::Command;
            case K::Seed:
            case K::Size: return Played::Command;  // taken before the run started
            case K::Dump:
            case K::Shot:
            case K::Picture: {
                std::string error;
                if (!session_write_file(s, c, error)) s.host.failed("line " + std::to_string(c.line) + ": " + error);
                return Played::Command;
            }
            case K::Step:
                if (c.count == 0) return Played::Command;
                p.left = c.count;
                p.keep = picture_ahead(s, script, p.next);
                break;
        }
    }
    engine::StepInput in = script_input_take(p.input);
    const Options& o = s.options;
    // Only the last step of a `step N` is kept. With a poster and a limit of 10, the step that
    // starts with steps_done at 9 is kept as well.
    if ((p.keep && p.left == 1) || (!o.poster.empty() && o.steps && s.steps_done + 1 == *o.steps))
        keep_next_frame(s, in);
    --p.left;
    session_step(s, in);
    if (s.ended) p.left = 0;  // the rest of this `step N` is not run
    return Played::Step;
}

// Writing does not use up `kept`, so two `picture` commands in a row write the same frame.
bool session_write_file(Session& s, const ScriptCommand& c, std::string& error) {
    if (c.kind == ScriptCommand::Kind::Dump) return write_dump(c.file, s.world, s.steps_done, error);
    if (c.kind == ScriptCommand::Kind::Shot) {
        std::vector<uint8_t> px;
        int w = 0, h = 0;
        s.backend->read_pixels(engine::SurfaceName::Screen, px, w, h);
        return s.host.write_png(c.file, w, h, px.data(), {}, error);
    }
    if (s.kept.rgba.empty()) error = c.file + " was not written: no frame was drawn before it";
    return !s.kept.rgba.empty() && s.host.write_png(c.file, s.kept.width, s.kept.height, s.kept.rgba.data(),
                                                    s.kept.texts, error);
}

}  // namespace app
