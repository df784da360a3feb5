#include "particles/motion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/bits.h"
#include "engine/compare.h"
#include "engine/parallel.h"
#include "engine/random.h"
#include "engine/trig.h"

namespace particles {

using engine::real_eq;
using engine::real_gt;
using engine::real_lt;

namespace {

// The arrays as plain pointers, held in registers: through the columns, every
// byte stored (a mark, a flag) could alias a column's address and make the
// compiler load it again.
struct View {
    double *x, *y, *xp, *yp, *speed, *dir, *ang;
    uint8_t *jitter, *coln, *colour, *dead;
};

View view(Particles& p) {
    return {p.x.data(),     p.y.data(),   p.xprevious.data(), p.yprevious.data(),
            p.speed.data(), p.direction.data(), p.ang.data(), p.jitter.data(),
            p.coln.data(),  p.colour_index.data(), p.dead.data()};
}

// engine::choose_from_bits(bits, -1, 1), made from the bits without a branch:
// the choice is a coin toss, and a mispredicted branch per particle costs more
// than everything else the turn does.
inline double minus_or_plus_one(uint64_t bits) {
    return engine::bit_cast<double>(0x3FF0000000000000ull | ((~bits >> 63) << 63));
}

// One particle's wander and turn; `draw` is the number of its draw, if it takes one.
inline void turn_one(const View& v, size_t i, uint64_t seed, uint64_t& draw) {
    if (v.dead[i]) return;
    if (v.jitter[i] == 1) v.ang[i] *= minus_or_plus_one(engine::random_bits_at(seed, draw++));
    v.dir[i] += v.ang[i];
}

struct EdgeRule {
    bool bounce, die;
    Room room;
    Box box;
};

EdgeRule edge_rule(double edge, Room room, Box box) { return {real_eq(edge, 1), real_eq(edge, 2), room, box}; }

inline void edge_one(const View& v, size_t i, const EdgeRule& e) {
    if (v.dead[i] || !box_outside_room(v.x[i], v.y[i], e.box, e.room)) return;
    if (e.die) {
        v.dead[i] = 1;
        return;
    }
    // Negating hspeed mirrors the heading to 180 - direction, negating
    // vspeed to -direction; the speed stays as it is.
    if (real_lt(v.x[i], 0)) {
        v.dir[i] = 180 - v.dir[i];
        v.x[i] = 0;
    }
    if (real_gt(v.x[i], e.room.width - 1)) {
        v.dir[i] = 180 - v.dir[i];
        v.x[i] = e.room.width - 1;
    }
    if (real_lt(v.y[i], 0)) {
        v.dir[i] = -v.dir[i];
        v.y[i] = 0;
    }
    if (real_gt(v.y[i], e.room.height - 1)) {
        v.dir[i] = -v.dir[i];
        v.y[i] = e.room.height - 1;
    }
}

// Motion goes in blocks: the headings of a block are worked out together
// first, which the processor does two at a time.
constexpr size_t kBlock = 256;

// The previous positions are only written here and read again by the draw,
// after the step has streamed through everything else: stores that bypass
// the cache spare reading each line before writing it.
void save_previous_block(const View& v, size_t begin, size_t end) {
#if defined(__SSE2__)
    auto aligned = [](const double* a) { return reinterpret_cast<uintptr_t>(a) % 16 == 0; };
    if (aligned(v.xp + begin) && aligned(v.yp + begin)) {
        size_t i = begin;
        for (; i + 2 <= end; i += 2) {
            _mm_stream_pd(v.xp + i, _mm_loadu_pd(v.x + i));
            _mm_stream_pd(v.yp + i, _mm_loadu_pd(v.y + i));
        }
        for (; i < end; ++i) {
            v.xp[i] = v.x[i];
            v.yp[i] = v.y[i];
        }
        return;
    }
#endif
    std::memcpy(v.xp + begin, v.x + begin, (end - begin) * sizeof(double));
    std::memcpy(v.yp + begin, v.y + begin, (end - begin) * sizeof(double));
}

// Streamed stores are ordered only by a fence: one before a chunk is done.
void end_streaming() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// x += speed·cos, y −= speed·sin: the same as adding speed times the heading.
inline void move_one(const View& v, size_t i, double sine, double cosine) {
    v.x[i] += v.speed[i] * cosine;
    v.y[i] -= v.speed[i] * sine;
}

void apply_retro(const View& v, size_t begin, size_t end, const Retro& r) {
    size_t n = end - begin;
    if (r.speed) std::fill_n(v.speed + begin, n, r.speed_value);
    if (r.ang) std::fill_n(v.ang + begin, n, r.ang_value);
    if (r.jitter) std::fill_n(v.jitter + begin, n, r.jitter_value);
    if (r.colour) {
        for (size_t i = begin; i < end; ++i) v.colour[i] = r.chosen[v.coln[i]];
    }
}

// Numbers the wander draws of the particles [0, end) chunk by chunk: the draws
// of chunk c start at rng.counter + offsets[c], in creation order within it.
// Under retroactive wander every flag is to be `retro.jitter_value`.
// Returns the number of draws.
uint64_t number_draws(const Particles& p, size_t end, const Retro& retro, MotionScratch& s) {
    size_t chunks = engine::chunk_count(end, kChunk);
    if (retro.jitter && retro.jitter_value != 1) {
        s.draw_offsets.assign(chunks, 0);  // wander off for all: nothing to count
        return 0;
    }
    s.draw_offsets.resize(chunks);
    const uint8_t *jitter = p.jitter.data(), *dead = p.dead.data();
    engine::parallel_for(end, kChunk, [&](size_t begin, size_t stop, size_t c) {
        uint64_t k = 0;
        if (retro.jitter) {
            for (size_t i = begin; i < stop; ++i) k += (dead[i] == 0);
        } else {
            for (size_t i = begin; i < stop; ++i) k += (jitter[i] == 1) & (dead[i] == 0);
        }
        s.draw_offsets[c] = k;
    });
    uint64_t total = 0;
    for (uint64_t& o : s.draw_offsets) {
        uint64_t k = o;
        o = total;
        total += k;
    }
    return total;
}

// The sweep inside the pass. A chunk can be swept once its own pass is over
// and every chunk before it has been swept, for then it is known where its
// survivors go, and what they overwrite is no longer needed. Whichever thread
// finds the next chunk in order ready sweeps it and goes on down the line as
// far as chunks are ready; no thread waits for another.
struct SweepChain {
    std::vector<uint8_t>& done;  // per chunk, under `lock`
    bool on;
    std::mutex lock{};
    size_t next = 0;        // the first chunk not yet swept
    size_t to = 0;          // where its survivors go: the survivors before it
    bool sweeping = false;  // a thread is sweeping down the line
};

void sweep_chunk_done(SweepChain& s, Particles& p, size_t chunk) {
    std::unique_lock<std::mutex> hold(s.lock);
    s.done[chunk] = 1;
    if (s.sweeping) return;  // the sweeping thread will come to it
    s.sweeping = true;
    size_t chunks = s.done.size(), n = p.count();
    while (s.next < chunks && s.done[s.next]) {
        size_t begin = s.next * kChunk, end = std::min(begin + kChunk, n), to = s.to;
        hold.unlock();
        size_t kept = particles_compact(p, begin, end, to);
        hold.lock();
        s.to = to + kept;
        ++s.next;
    }
    s.sweeping = false;
}

}  // namespace

bool box_outside_room(double x, double y, Box box, Room room) {
    return real_lt(x + box.half_w, 0) || real_gt(x - box.half_w, room.width) ||
           real_lt(y + box.half_h, 0) || real_gt(y - box.half_h, room.height);
}

void particles_advance(Particles& p, size_t turning, engine::Random& rng, const Retro& retro, double edge, Room room,
                       Box box, MotionScratch& scratch, ThenFn then) {
    uint64_t base = rng.counter;
    rng.counter += number_draws(p, turning, retro, scratch);
    EdgeRule rule = edge_rule(edge, room, box);
    bool edges = rule.bounce || rule.die;
    // The chunks are swept one after another, by whichever thread is free: on
    // many threads that line is longer than the pass, and particles_sweep after
    // it, a field to a thread, is quicker (measured in sim_step_bench).
    bool destroys = then.fn != nullptr || rule.die;
    SweepChain sweep{scratch.chunk_done, destroys && engine::parallel_threads() <= 4};
    if (sweep.on) sweep.done.assign(engine::chunk_count(p.count(), kChunk), 0);
    engine::parallel_for(p.count(), kChunk, [&](size_t begin, size_t end, size_t c) {
        View v = view(p);
        // Chunks of the turning range are numbered as number_draws numbered them.
        uint64_t draw = begin < turning ? base + scratch.draw_offsets[c] : 0;
        double sines[kBlock], cosines[kBlock];
        for (size_t b = begin; b < end; b += kBlock) {
            size_t e = end - b < kBlock ? end : b + kBlock;
            size_t turn_end = turning < e ? (turning > b ? turning : b) : e;
            apply_retro(v, b, e, retro);
            for (size_t i = b; i < turn_end; ++i) turn_one(v, i, rng.seed, draw);
            engine::trig::sincos_deg_block(v.dir + b, sines, cosines, e - b);
            save_previous_block(v, b, e);
            for (size_t i = b; i < e; ++i) move_one(v, i, sines[i - b], cosines[i - b]);
            if (edges)
                for (size_t i = b; i < e; ++i) edge_one(v, i, rule);
            if (then.fn) then.fn(then.context, p, b, e);
        }
        end_streaming();
        if (sweep.on) sweep_chunk_done(sweep, p, c);
    });
    if (sweep.on) particles_keep_first(p, sweep.to);
}

void particles_nudge(Particles& p, double degrees) {
    engine::parallel_for(p.count(), kChunk, [&](size_t begin, size_t end, size_t) {
        double* dir = p.direction.data();
        for (size_t i = begin; i < end; ++i) dir[i] += degrees;
    });
}

}  // namespace particles
