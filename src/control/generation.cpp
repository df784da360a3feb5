// The Controller's step event: centre generation, colour rotation, generator
// spin and the retroactive settings. The retroactive copies are left in
// w.scratch.retro for the particles' pass of the step, which makes them on its
// way through the arrays, just before the turning.
//
// It also keeps the particles' memory in line with them: arrays that grew for
// a burst give memory back, and when a particle could not be made for want of
// memory (here or at the mouse) the user is told, once.
#include <cstdio>

#include "control/step_events.h"
#include "engine/compare.h"

namespace control {

using engine::real_eq;

namespace {

void tell_out_of_memory(World& w) {
    particles::Particles& p = w.parts;
    if (!p.out_of_memory || p.out_of_memory_told) return;
    p.out_of_memory_told = true;
    std::fprintf(stderr, "whorlcraft: out of memory at %zu particles: no more are added (key C clears them)\n",
                 p.count());
    show_notice(w, "Out of memory: no more particles");
}

}  // namespace

void controller_step(World& w) {
    Globals& g = w.g;
    particles::Particles& p = w.parts;
    w.scratch.retro = {};
    if (real_eq(g.generate, 1)) {
        particles::Birth birth = birth_now(w);
        double segs = w.ctl.segs;
        for (double temp = 0; engine::real_lt(temp, segs); temp += 1) {
            size_t ppp = particles::particle_create(p, w.room_width * 0.5, w.room_height * 0.5, birth, w.rng);
            if (ppp == particles::kNoParticle) break;
            p.direction[ppp] = g.rot + temp * 360 / segs;
        }
    }

    tell_out_of_memory(w);
    particles::particles_settle(p);

    if (real_eq(g.colrot, 1)) g.crot += 0.5;
    if (engine::real_gt(g.crot, 255)) g.crot -= 255;

    size_t n = p.count();
    if (n == 0) return;  // the generators stand still while the room is empty
    g.rot += g.rots;
    particles::Retro& retro = w.scratch.retro;
    retro.speed = real_eq(g.speedretro, 1);
    retro.speed_value = g.size;
    retro.ang = real_eq(g.angretro, 1);
    retro.ang_value = g.ang;
    retro.jitter = real_eq(g.jitterretro, 1);
    retro.jitter_value = real_eq(g.jitter, 1) ? 1 : 0;
    retro.colour = real_eq(g.colretro, 1);
    retro.chosen[0] = static_cast<uint8_t>(engine::real_index(g.cc[0]));
    retro.chosen[1] = static_cast<uint8_t>(engine::real_index(g.cc[1]));
}

}  // namespace control
