// Everything one run holds: the settings, the instances, the room, the mouse
// and the random generator. Plain data; the functions of the control folder
// advance it step by step.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "control/settings.h"
#include "engine/input.h"
#include "engine/random.h"
#include "particles/particles.h"
#include "tools/tools.h"

namespace control {

struct RunConfig {
    int display_width = 1920, display_height = 1080;
    std::optional<uint64_t> seed;  // none: seeded from the clock
    std::string palettes_dir;      // the folder that holds list.txt
};

// Buffers the step reuses, so that stepping allocates nothing once they have
// grown. Nothing in them carries from one step to the next.
struct StepScratch {
    particles::MotionScratch motion;
    tools::WellGrid grid;
    // The retroactive copies the Controller's step event asks for; the
    // particles' pass carries them out (particles_advance).
    particles::Retro retro;
};

// A short message in the corner the HUD leaves free (a saved picture, memory
// running out), shown for a number of frames whether or not the HUD is.
struct Notice {
    std::string text;
    int frames_left = 0;
};
inline constexpr int kNoticeFrames = 120;  // two seconds at 60 frames a second

struct World {
    Globals g;
    Controller ctl;
    particles::Particles parts;
    tools::Erasers erasers;
    tools::Wells wells;
    double room_width = 0, room_height = 0;
    double mouse_x = 0, mouse_y = 0;
    engine::Random rng;
    uint64_t seed = 0;  // what the generator was seeded with this run
    StepScratch scratch;

    // Requests raised by keys, acted on at the end of the step.
    bool restart_requested = false;
    bool end_requested = false;

    Notice notice;
};

inline void show_notice(World& w, std::string text) { w.notice = {std::move(text), kNoticeFrames}; }

// The Controller's create event: every setting to its start value.
void startup(World& w, const RunConfig& config);

// Phases 1 to 7 of a step (everything but the draw), in the engine's order.
void step_simulation(World& w, const engine::StepInput& input);

// What a new particle copies from the settings now.
particles::Birth birth_now(const World& w);
particles::ColourTables colour_tables(const World& w);

}  // namespace control
