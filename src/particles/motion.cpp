#include "particles/motion.h"

#include <cmath>
#include <numbers>

#include "engine/compare.h"
#include "engine/random.h"

namespace particles {

using engine::real_eq;
using engine::real_gt;
using engine::real_lt;

void particles_save_previous(Particles& p) {
    p.xprevious = p.x;
    p.yprevious = p.y;
}

void particles_turn(Particles& p, size_t end, engine::Random& rng) {
    for (size_t i = 0; i < end; ++i) {
        if (p.dead[i]) continue;
        if (p.jitter[i] == 1) p.ang[i] *= engine::choose(rng, -1, 1);
        p.direction[i] += p.ang[i];
    }
}

void heading(double direction, double& dx, double& dy) {
    // Reducing first keeps the precision of directions that have grown large.
    double rad = std::fmod(direction, 360.0) * (std::numbers::pi / 180.0);
    dx = std::cos(rad);
    dy = -std::sin(rad);
}

void particles_move(Particles& p) {
    size_t n = p.count();
    for (size_t i = 0; i < n; ++i) {
        double dx, dy;
        heading(p.direction[i], dx, dy);
        p.x[i] += p.speed[i] * dx;
        p.y[i] += p.speed[i] * dy;
    }
}

bool box_outside_room(double x, double y, Box box, Room room) {
    return real_lt(x + box.half_w, 0) || real_gt(x - box.half_w, room.width) ||
           real_lt(y + box.half_h, 0) || real_gt(y - box.half_h, room.height);
}

void particles_edges(Particles& p, double edge, Room room, Box box) {
    bool bounce = real_eq(edge, 1), die = real_eq(edge, 2);
    if (!bounce && !die) return;
    size_t n = p.count();
    for (size_t i = 0; i < n; ++i) {
        if (p.dead[i] || !box_outside_room(p.x[i], p.y[i], box, room)) continue;
        if (die) {
            particle_destroy(p, i);
            continue;
        }
        // Negating hspeed mirrors the heading to 180 - direction, negating
        // vspeed to -direction; the speed stays as it is.
        if (real_lt(p.x[i], 0)) {
            p.direction[i] = 180 - p.direction[i];
            p.x[i] = 0;
        }
        if (real_gt(p.x[i], room.width - 1)) {
            p.direction[i] = 180 - p.direction[i];
            p.x[i] = room.width - 1;
        }
        if (real_lt(p.y[i], 0)) {
            p.direction[i] = -p.direction[i];
            p.y[i] = 0;
        }
        if (real_gt(p.y[i], room.height - 1)) {
            p.direction[i] = -p.direction[i];
            p.y[i] = room.height - 1;
        }
    }
}

}  // namespace particles
