#include "particles/particles.h"

#include "engine/random.h"

namespace particles {

size_t particle_create(Particles& p, double x, double y, const Birth& birth, engine::Random& rng) {
    auto coln = static_cast<uint8_t>(engine::choose(rng, 0, 1));
    p.x.push_back(x);
    p.y.push_back(y);
    p.xprevious.push_back(x);
    p.yprevious.push_back(y);
    p.speed.push_back(birth.speed);
    p.direction.push_back(0);
    p.ang.push_back(birth.ang);
    p.jitter.push_back(birth.jitter);
    p.coln.push_back(coln);
    p.colour_index.push_back(birth.chosen[coln]);
    p.dead.push_back(0);
    return p.x.size() - 1;
}

template <typename F>
static void for_each_field(Particles& p, F&& f) {
    f(p.x); f(p.y); f(p.xprevious); f(p.yprevious); f(p.speed); f(p.direction); f(p.ang);
    f(p.jitter); f(p.coln); f(p.colour_index); f(p.dead);
}

void particles_reserve(Particles& p, size_t capacity) {
    for_each_field(p, [capacity](auto& v) { v.reserve(capacity); });
}

void particles_clear(Particles& p) {
    for_each_field(p, [](auto& v) { v.clear(); });
}

size_t particles_alive_count(const Particles& p) {
    size_t n = 0;
    for (uint8_t d : p.dead) n += (d == 0);
    return n;
}

void particles_sweep(Particles& p) {
    size_t n = p.count();
    size_t first = 0;
    while (first < n && p.dead[first] == 0) ++first;
    if (first == n) return;
    size_t out = first;
    for (size_t i = first; i < n; ++i) {
        if (p.dead[i]) continue;
        p.x[out] = p.x[i];
        p.y[out] = p.y[i];
        p.xprevious[out] = p.xprevious[i];
        p.yprevious[out] = p.yprevious[i];
        p.speed[out] = p.speed[i];
        p.direction[out] = p.direction[i];
        p.ang[out] = p.ang[i];
        p.jitter[out] = p.jitter[i];
        p.coln[out] = p.coln[i];
        p.colour_index[out] = p.colour_index[i];
        p.dead[out] = 0;
        ++out;
    }
    for_each_field(p, [out](auto& v) { v.resize(out); });
}

}  // namespace particles
