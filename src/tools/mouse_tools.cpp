#include "engine/compare.h"
#include "engine/geometry.h"
#include "tools/tools.h"

namespace tools {

void draw_at_mouse(particles::Particles& p, double mouse_x, double mouse_y, double segs, double rot,
                   const particles::Birth& birth, engine::Random& rng) {
    for (double temp = 0; engine::real_lt(temp, segs); temp += 1) {
        size_t i = particles::particle_create(p, mouse_x, mouse_y, birth, rng);
        p.direction[i] = rot + temp * 360 / segs;
    }
}

void pull_to_mouse(particles::Particles& p, double mouse_x, double mouse_y) {
    size_t n = p.count();
    for (size_t i = 0; i < n; ++i) {
        if (p.dead[i]) continue;
        p.direction[i] = engine::point_direction(p.x[i], p.y[i], mouse_x, mouse_y);
    }
}

}  // namespace tools
