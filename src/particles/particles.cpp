#include "particles/particles.h"

#include <algorithm>
#include <cstring>

#include "engine/parallel.h"
#include "engine/random.h"

namespace particles {

namespace {

// The most a particle's trail piece asks of the frame: a line, an ellipse
// and two end dots, 24 bytes each.
constexpr size_t kShapeBytesMost = 4 * 24;
constexpr size_t kParticleBytes = 7 * sizeof(double) + 4;

bool has_room(const Particles& p, size_t n) {
    return n <= p.x.capacity() && n <= p.y.capacity() && n <= p.xprevious.capacity() &&
           n <= p.yprevious.capacity() && n <= p.speed.capacity() && n <= p.direction.capacity() &&
           n <= p.ang.capacity() && n <= p.jitter.capacity() && n <= p.coln.capacity() &&
           n <= p.colour_index.capacity() && n <= p.dead.capacity();
}

}  // namespace

template <typename F>
static void for_each_field(Particles& p, F&& f) {
    f(p.x); f(p.y); f(p.xprevious); f(p.yprevious); f(p.speed); f(p.direction); f(p.ang);
    f(p.jitter); f(p.coln); f(p.colour_index); f(p.dead);
}

// Room in every array for `n` particles. The frame's shapes for the new
// particles grow after them, so their share is asked for here too: memory
// runs out as particles are made, with a message, and not later as a frame
// quietly draws fewer.
static bool particles_grow(Particles& p, size_t n) {
    if (p.out_of_memory) return false;
    size_t ahead = n / 4 + 1;
    if (!engine::column_memory::budget_allows(ahead * (kParticleBytes + kShapeBytesMost))) return false;
    bool ok = true;
    for_each_field(p, [&](auto& v) { ok = ok && v.try_reserve(n); });
    return ok;
}

size_t particle_create(Particles& p, double x, double y, const Birth& birth, engine::Random& rng) {
    size_t n = p.count() + 1;
    if (!has_room(p, n) && !particles_grow(p, n)) {
        p.out_of_memory = true;
        return kNoParticle;
    }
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

void particles_reserve(Particles& p, size_t capacity) {
    for_each_field(p, [capacity](auto& v) { v.reserve(capacity); });
}

void particles_clear(Particles& p) {
    for_each_field(p, [](auto& v) { v.clear(); });
    p.out_of_memory = p.out_of_memory_told = false;
}

void particles_settle(Particles& p) {
    size_t held = p.x.capacity();
    for_each_field(p, [](auto& v) { v.settle(); });
    // Memory given back may be asked for again: the refusal was for more than this.
    if (p.x.capacity() < held) p.out_of_memory = false;
}

size_t particles_alive_count(const Particles& p) {
    size_t n = 0;
    for (uint8_t d : p.dead) n += (d == 0);
    return n;
}

namespace {

size_t first_marked(const uint8_t* dead, size_t n) {
    size_t i = 0;
    // Eight marks at a time: a sweep usually finds none.
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, dead + i, 8);
        if (word) break;
    }
    while (i < n && dead[i] == 0) ++i;
    return i;
}

// Stable compaction of one array in place from `first` on. Every element is
// written and the output index advances only past survivors, so the loop has
// no branch to mispredict however the marks fall; writes never pass reads.
template <typename T>
size_t compact(T* a, const uint8_t* dead, size_t first, size_t n) {
    size_t out = first;
    for (size_t i = first; i < n; ++i) {
        a[out] = a[i];
        out += (dead[i] == 0);
    }
    return out;
}

}  // namespace

void particles_sweep(Particles& p) {
    size_t n = p.count();
    const uint8_t* dead = p.dead.data();
    size_t first = first_marked(dead, n);
    if (first == n) return;

    // The fields are separate arrays: each is compacted by one task, and the
    // marks are read by all of them, so they are left as they are until the end.
    double* doubles[] = {p.x.data(), p.y.data(), p.xprevious.data(), p.yprevious.data(),
                         p.speed.data(), p.direction.data(), p.ang.data()};
    uint8_t* bytes[] = {p.jitter.data(), p.coln.data(), p.colour_index.data()};
    constexpr size_t kDoubles = sizeof doubles / sizeof doubles[0];
    constexpr size_t kTasks = kDoubles + sizeof bytes / sizeof bytes[0];
    auto run = [&](size_t task) {
        if (task < kDoubles) return compact(doubles[task], dead, first, n);
        return compact(bytes[task - kDoubles], dead, first, n);
    };
    size_t out = 0;
    if (n - first < kChunk) {
        for (size_t task = 0; task < kTasks; ++task) out = run(task);
    } else {
        size_t outs[kTasks];
        engine::parallel_for(kTasks, 1, [&](size_t task, size_t, size_t) { outs[task] = run(task); });
        out = outs[0];
    }
    std::memset(p.dead.data() + first, 0, out - first);
    for_each_field(p, [out](auto& v) { v.resize(out); });
}

}  // namespace particles
