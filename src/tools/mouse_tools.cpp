/*
 * Applies the mouse tools to the particles: one creates a ring of them, the other re-aims the
 * living in parallel chunks.
 */
#include "engine/compare.h"
#include "engine/geometry.h"
#include "engine/parallel.h"
#include "tools/tools.h"

namespace tools {

void draw_at_mouse(particles::Particles& p, double mouse_x, double mouse_y, double segs, double rot,
                   const particles::Birth& birth, engine::Random& rng) {
    for (double temp = 0; engine::real_lt(temp, segs); temp += 1) {
        size_t i = particles::particle_create(p, mouse_x, mouse_y, birth, rng);
        if (i == particles::kNoParticle) break;  // out of memory: the Controller says so
        // With segs 4 and rot 0 the headings are 0, 90, 180 and 270; segs of 0 never gets here to
        // divide.
        p.direction[i] = rot + temp * 360 / segs;
    }
}

void pull_to_mouse(particles::Particles& p, double mouse_x, double mouse_y) {
    // Each index writes only its own heading, so chunks need no lock.
    engine::parallel_for(p.count(), particles::kChunk, [&](size_t begin, size_t end, size_t) {
        for (size_t i = begin; i < end; ++i) {
            if (p.dead[i]) continue;
            p.direction[i] = engine::point_direction(p.x[i], p.y[i], mouse_x, mouse_y);
        }
    });
}

}  // namespace tools
