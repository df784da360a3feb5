// The Controller's step event: centre generation, colour rotation, generator
// spin and the retroactive settings.
#include "control/step_events.h"
#include "engine/compare.h"

namespace control {

using engine::real_eq;

void controller_step(World& w) {
    Globals& g = w.g;
    particles::Particles& p = w.parts;
    if (real_eq(g.generate, 1)) {
        particles::Birth birth = birth_now(w);
        double segs = w.ctl.segs;
        for (double temp = 0; engine::real_lt(temp, segs); temp += 1) {
            size_t ppp = particles::particle_create(p, w.room_width * 0.5, w.room_height * 0.5, birth, w.rng);
            p.direction[ppp] = g.rot + temp * 360 / segs;
        }
    }

    if (real_eq(g.colrot, 1)) g.crot += 0.5;
    if (engine::real_gt(g.crot, 255)) g.crot -= 255;

    size_t n = p.count();
    if (n == 0) return;  // the generators stand still while the room is empty
    g.rot += g.rots;
    if (real_eq(g.speedretro, 1)) std::fill(p.speed.begin(), p.speed.end(), g.size);
    if (real_eq(g.angretro, 1)) std::fill(p.ang.begin(), p.ang.end(), g.ang);
    if (real_eq(g.jitterretro, 1)) std::fill(p.jitter.begin(), p.jitter.end(), real_eq(g.jitter, 1) ? 1 : 0);
    if (real_eq(g.colretro, 1)) {
        uint8_t chosen[2] = {static_cast<uint8_t>(engine::real_index(g.cc[0])),
                             static_cast<uint8_t>(engine::real_index(g.cc[1]))};
        for (size_t i = 0; i < n; ++i) p.colour_index[i] = chosen[p.coln[i]];
    }
}

}  // namespace control
