#include <cmath>

#include "engine/compare.h"
#include "tools/tools.h"

namespace tools {

bool boxes_overlap(double ax, double ay, Box a, double bx, double by, Box b) {
    return engine::real_lt(std::fabs(ax - bx), a.half_w + b.half_w) &&
           engine::real_lt(std::fabs(ay - by), a.half_h + b.half_h);
}

void eraser_create(Erasers& e, double x, double y) {
    e.x.push_back(x);
    e.y.push_back(y);
    e.alarm.push_back(1);
}

void erasers_alarms(Erasers& e) {
    size_t out = 0;
    for (size_t i = 0; i < e.x.size(); ++i) {
        if (--e.alarm[i] <= 0) continue;  // spent: it destroys itself
        e.x[out] = e.x[i];
        e.y[out] = e.y[i];
        e.alarm[out] = e.alarm[i];
        ++out;
    }
    e.x.resize(out);
    e.y.resize(out);
    e.alarm.resize(out);
}

void erasers_collide(const Erasers& e, particles::Particles& p, Wells& w) {
    for (size_t k = 0; k < e.x.size(); ++k) {
        double ex = e.x[k], ey = e.y[k];
        size_t n = p.count();
        for (size_t i = 0; i < n; ++i) {
            if (!p.dead[i] && boxes_overlap(ex, ey, kEraserBox, p.x[i], p.y[i], kParticleBox))
                particles::particle_destroy(p, i);
        }
        for (size_t j = 0; j < w.count(); ++j) {
            if (!w.dead[j] && boxes_overlap(ex, ey, kEraserBox, w.x[j], w.y[j], kWellBox)) w.dead[j] = 1;
        }
    }
}

}  // namespace tools
