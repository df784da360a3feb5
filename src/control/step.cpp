// One step of the simulation in the engine's fixed order. The draw, the
// eighth phase, is the renderer's (render/frame.h).
//
// The particles' phases run in one pass over the arrays, cut over the engine's
// threads: previous positions, the retroactive copies, turning, motion, edges
// and collisions, particle by particle. It gives what the phases one after
// the other give (particles/motion.h, tools/tools.h), on any number of
// threads: each particle's work reads and writes only that particle, the
// wander draws are numbered by counting, and what the collisions test against
// (erasers, redirectors) is settled before the pass.
#include "control/step_events.h"
#include "particles/motion.h"

namespace control {

void step_simulation(World& w, const engine::StepInput& input) {
    particles::Particles& p = w.parts;
    const particles::Room room{w.room_width, w.room_height};

    // 1. previous positions: taken in the motion pass below
    // 2. alarms: spent erasers go
    tools::erasers_alarms(w.erasers);
    // 3. key-held then key-pressed events, with the mouse where it now stands
    w.mouse_x = input.mouse_x;
    w.mouse_y = input.mouse_y;
    controller_keys(w, input);
    // 4. step events: the Controller first; particles it creates here turn from the next step
    size_t turning = p.count();
    controller_step(w);
    // 7, the redirectors' part: those under an eraser go (the particles play no part in it)
    tools::Collisions collisions{};
    particles::ThenFn collide = tools::collisions_prepare(w.erasers, w.wells, w.scratch.grid, collisions);
    // 1, 4 to 7, the particles' part: previous positions, the retroactive
    // copies, turning, motion, outside-room events, then collisions with the
    // erasers and with the redirectors that survived them
    particles::particles_advance(p, turning, w.rng, w.scratch.retro, w.g.edge, room, tools::kParticleBox,
                                 w.scratch.motion, collide);
    // On a few threads the pass has swept already, chunk by chunk; this finds no marks then.
    particles::particles_sweep(p);
}

}  // namespace control
