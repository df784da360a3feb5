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

// The survivors of a range as runs, when marks are few enough that each run
// is better moved whole (memmove goes many bytes a cycle); with many marks,
// `few` is false and every field takes the branchless loop instead.
struct Runs {
    static constexpr size_t kMost = 512;
    bool few = false;
    size_t count = 0;
    size_t begin[kMost + 1], size[kMost + 1];
};

void find_runs(const uint8_t* dead, size_t begin, size_t end, Runs& r) {
    size_t marks = 0;
    for (size_t i = begin; i < end; ++i) marks += dead[i] != 0;
    r.few = marks < Runs::kMost && marks * 32 < end - begin;
    r.count = 0;
    if (!r.few) return;
    for (size_t i = begin; i < end;) {
        size_t m = i + first_marked(dead + i, end - i);
        if (m > i) {
            r.begin[r.count] = i;
            r.size[r.count++] = m - i;
        }
        for (i = m; i < end && dead[i]; ++i) {
        }
    }
}

// Stable compaction of one array: the survivors of [begin, end) to `to`
// onward (to <= begin). The loop writes every element and advances the output
// index only past survivors, so it has no branch to mispredict however the
// marks fall; writes never pass reads. Returns the end of the output.
template <typename T>
size_t compact_field(T* a, const uint8_t* dead, size_t begin, size_t end, size_t to, const Runs& runs) {
    size_t out = to;
    if (runs.few) {
        for (size_t k = 0; k < runs.count; ++k) {
            std::memmove(a + out, a + runs.begin[k], runs.size[k] * sizeof(T));
            out += runs.size[k];
        }
        return out;
    }
    for (size_t i = begin; i < end; ++i) {
        a[out] = a[i];
        out += (dead[i] == 0);
    }
    return out;
}

}  // namespace

// Every field's survivors of [begin, end) to `to` onward, in order; the count.
static size_t move_survivors(Particles& p, size_t begin, size_t end, size_t to) {
    const uint8_t* dead = p.dead.data();
    Runs runs;
    find_runs(dead, begin, end, runs);
    size_t out = to;
    for (double* a : {p.x.data(), p.y.data(), p.xprevious.data(), p.yprevious.data(), p.speed.data(),
                      p.direction.data(), p.ang.data()})
        out = compact_field(a, dead, begin, end, to, runs);
    for (uint8_t* a : {p.jitter.data(), p.coln.data(), p.colour_index.data()})
        out = compact_field(a, dead, begin, end, to, runs);
    // The marks last, as every field above read them: the survivors' are 0.
    std::memset(p.dead.data() + to, 0, out - to);
    return out - to;
}

size_t particles_compact(Particles& p, size_t begin, size_t end, size_t to) {
    if (to != begin) return move_survivors(p, begin, end, to);
    // In place, what comes before the first mark stays where it is.
    size_t first = begin + first_marked(p.dead.data() + begin, end - begin);
    if (first == end) return end - begin;
    return first - begin + move_survivors(p, first, end, first);
}

void particles_keep_first(Particles& p, size_t n) {
    if (n < p.count()) for_each_field(p, [n](auto& v) { v.resize(n); });
}

void particles_sweep(Particles& p) {
    size_t n = p.count();
    const uint8_t* dead = p.dead.data();
    size_t first = first_marked(dead, n);
    if (first == n) return;
    if (n - first < kChunk) {
        particles_keep_first(p, first + move_survivors(p, first, n, first));
        return;
    }
    // The fields are separate arrays: each is compacted by one task, and the
    // marks are read by all of them, so they are left as they are until the end.
    Runs runs;
    find_runs(dead, first, n, runs);
    double* doubles[] = {p.x.data(), p.y.data(), p.xprevious.data(), p.yprevious.data(),
                         p.speed.data(), p.direction.data(), p.ang.data()};
    uint8_t* bytes[] = {p.jitter.data(), p.coln.data(), p.colour_index.data()};
    constexpr size_t kDoubles = sizeof doubles / sizeof doubles[0];
    constexpr size_t kTasks = kDoubles + sizeof bytes / sizeof bytes[0];
    size_t outs[kTasks];
    engine::parallel_for(kTasks, 1, [&](size_t task, size_t, size_t) {
        outs[task] = task < kDoubles ? compact_field(doubles[task], dead, first, n, first, runs)
                                     : compact_field(bytes[task - kDoubles], dead, first, n, first, runs);
    });
    std::memset(p.dead.data() + first, 0, outs[0] - first);
    particles_keep_first(p, outs[0]);
}

}  // namespace particles
