// One step of the simulation in the engine's fixed order. The draw, the
// eighth phase, is the renderer's (render/frame.h).
#include "control/step_events.h"
#include "particles/motion.h"

namespace control {

void step_simulation(World& w, const engine::StepInput& input) {
    particles::Particles& p = w.parts;
    const particles::Room room{w.room_width, w.room_height};

    // 1. previous positions
    particles::particles_save_previous(p);
    // 2. alarms: spent erasers go
    tools::erasers_alarms(w.erasers);
    // 3. key-held then key-pressed events, with the mouse where it now stands
    w.mouse_x = input.mouse_x;
    w.mouse_y = input.mouse_y;
    controller_keys(w, input);
    // 4. step events: the Controller first; particles it creates here turn from the next step
    size_t turning = p.count();
    controller_step(w);
    particles::particles_turn(p, turning, w.rng);
    // 5. motion
    particles::particles_move(p);
    // 6. outside-room events
    particles::particles_edges(p, w.g.edge, room, tools::kParticleBox);
    // 7. collisions: erasers first, then the redirectors that survived them
    tools::erasers_collide(w.erasers, p, w.wells);
    tools::wells_sweep(w.wells);
    tools::wells_deflect(w.wells, p);
    particles::particles_sweep(p);
}

}  // namespace control
