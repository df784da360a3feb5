// The keyboard commands of the Controller.
#include <cmath>

#include "control/palette_control.h"
#include "control/step_events.h"
#include "engine/compare.h"
#include "particles/motion.h"
#include "particles/styles.h"

namespace control {

namespace {

using engine::real_gt;
using engine::real_lt;

// One correction is enough because the keys move an angle by one degree at a time: 361 becomes 1
// and -1 becomes 359, while 360 itself stays.
void wrap360(double& v) {
    if (real_gt(v, 360)) v -= 360;
    else if (real_lt(v, 0)) v += 360;
}

// Flips a flag kept in a real: 0 becomes 1, and 1 becomes 2, which falls back to 0.
void toggle(double& v) {
    v += 1;
    if (real_gt(v, 1)) v = 0;
}

// Runs in each step the key stays down, so the increments here are rates per step.
void held(World& w, int vk) {
    Globals& g = w.g;
    switch (vk) {
        case engine::kVkShift: tools::eraser_create(w.erasers, w.mouse_x, w.mouse_y); break;
        case engine::kVkSpace:
            tools::draw_at_mouse(w.parts, w.mouse_x, w.mouse_y, w.ctl.segs, g.rot, birth_now(w), w.rng);
            break;
        case '3': g.size -= 1; break;
        case '4': g.size += 1; break;
        case '5': g.ang -= 1; wrap360(g.ang); break;
        case '6': g.ang += 1; wrap360(g.ang); break;
        // controller_step adds this spin to g.rot, so wrapping below 0 to 359 still turns the
        // generators one degree backwards.
        case '7': g.rots -= 1; wrap360(g.rots); break;
        case '8': g.rots += 1; wrap360(g.rots); break;
        case 'T': g.redirection -= 1; wrap360(g.redirection); break;
        case 'Y': g.redirection += 1; wrap360(g.redirection); break;
        case 'Z': tools::pull_to_mouse(w.parts, w.mouse_x, w.mouse_y); break;
        default: break;
    }
}

void pressed(World& w, int vk) {
    Globals& g = w.g;
    Controller& c = w.ctl;
    switch (vk) {
        case engine::kVkEscape: w.end_requested = true; break;
        case engine::kVkF1: c.hud_hidden = !c.hud_hidden; break;
        case '0': c.segs += 1; break;
        case '9':
            c.segs -= 1;
            // At least one generator must remain: with 0 the loop in controller_step would create
            // nothing.
            if (real_lt(c.segs, 1)) c.segs = 1;
            break;
        // The remainder keeps the index inside the colour tables: with 12 colours, 11 + 1 gives 0.
        case '1': g.cc[0] = std::fmod(g.cc[0] + 1, c.cols); break;
        case '2': g.cc[1] = std::fmod(g.cc[1] + 1, c.cols); break;
        case 'W': particles::particles_nudge(w.parts, g.redirection); break;
        // While a retro flag is 1, controller_step asks for its setting to be copied to existing
        // particles; at 0 a change reaches new ones only.
        case 'U': toggle(g.colretro); break;
        case 'I': toggle(g.speedretro); break;
        case 'O': toggle(g.angretro); break;
        case 'P': toggle(g.jitterretro); break;
        case 'K': toggle(g.jitter); break;
        case 'J': toggle(g.joint); break;
        case 'G': toggle(g.generate); break;
        case 'F': toggle(g.shredir); break;
        case 'S': g.style = particles::row_next(particles::kStyles, g.style); break;
        case 'E': g.edge = real_gt(g.edge + 1, 2) ? 0 : g.edge + 1; break;
        case 'C': particles::particles_clear(w.parts); break;
        case 'A': randomise_settings(w); break;
        case 'R': w.restart_requested = true; break;
        case 'L': tools::well_create(w.wells, w.mouse_x, w.mouse_y); break;
        case 'Q': mode_key_next(w); break;
        case 'H': hue_cycling_key(w); break;
        case 'N': palette_key_previous(w); break;
        case 'M': palette_key_next(w); break;
        default: break;
    }
}

}  // namespace

// Held keys go first, so Space held while 0 is pressed still draws with the old segs;
// controller_step then sees the new one.
void controller_keys(World& w, const engine::StepInput& input) {
    for (int vk = 1; vk < engine::kKeyCount; ++vk)
        if (input.held[vk]) held(w, vk);
    for (int vk = 1; vk < engine::kKeyCount; ++vk)
        if (input.pressed[vk]) pressed(w, vk);
}

}  // namespace control
