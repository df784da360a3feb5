#include "engine/parallel.h"
#include "tools/collide.h"
#include "tools/tools.h"

namespace tools {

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
    if (e.x.empty()) return;
    engine::parallel_for(p.count(), particles::kChunk, [&](size_t begin, size_t end, size_t) {
        for (size_t i = begin; i < end; ++i) detail::erase_one(e, p, i);
    });
    for (size_t k = 0; k < e.x.size(); ++k) {
        for (size_t j = 0; j < w.count(); ++j) {
            if (!w.dead[j] && boxes_overlap(e.x[k], e.y[k], kEraserBox, w.x[j], w.y[j], kWellBox)) w.dead[j] = 1;
        }
    }
}

}  // namespace tools
