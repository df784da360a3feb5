// What the step does to particles: previous positions, wander and turning,
// the engine's motion, and the edge behaviour. Plain functions over the arrays.
//
// Every loop here runs over engine::parallel_for in chunks of kChunk and gives
// the same result on any number of threads: each particle's work reads and
// writes only that particle, and the wander draws are numbered by counting.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "particles/particles.h"

namespace particles {

enum class Edge { Continue = 0, Bounce = 1, Die = 2 };

// The particle's collision box is centred on it; these are its half sizes.
struct Box {
    double half_w, half_h;
};

struct Room {
    double width, height;
};

// Buffers the step reuses, so that stepping allocates nothing once they have grown.
struct MotionScratch {
    std::vector<uint64_t> draw_offsets;  // per chunk: wander draws taken by the chunks before it
    std::vector<uint8_t> chunk_done;     // per chunk: its pass is over, so it may be swept
};

// True when the box lies wholly outside the room (tolerant comparisons).
bool box_outside_room(double x, double y, Box box, Room room);

// Phases 1, 4 (the retroactive copies and the particles' turning), 5 and 6 of
// a step in one pass over the arrays, with the same result as the phases one
// after the other: previous positions saved, the copies `retro` asks for,
// wander and turning for the particles [0, turning) (those made later in the
// step phase turn from the next step on; with wander on each takes one draw
// of the generator, in creation order), motion (x += speed·cos(direction),
// y -= speed·sin(direction)), and the outside-room event of every particle
// whose box is wholly outside (`edge` is the setting's value; anything but
// bounce and die continues). Saving the previous
// positions here rather than first is the same: nothing in between moves a
// particle or reads its previous position, and a particle made in between
// already has its previous position at its position.
//
// `then`, when set, runs on each run of particles right after their motion and
// edges, while they are still in cache: the collisions of the step, which
// touch only the particle they test.
//
// When particles can be destroyed in the pass (a `then`, or edges that kill)
// and it runs on a few threads, the pass also sweeps them, chunk by chunk in
// order as each chunk's pass ends, while the chunk is still in cache: the same
// particles in the same order as particles_sweep after it, which then finds
// nothing to do.
struct ThenFn {
    void (*fn)(void* context, Particles& p, size_t begin, size_t end) = nullptr;
    void* context = nullptr;
};
void particles_advance(Particles& p, size_t turning, engine::Random& rng, const Retro& retro, double edge, Room room,
                       Box box, MotionScratch& scratch, ThenFn then = {});

// Key W: every direction turned by `degrees`.
void particles_nudge(Particles& p, double degrees);

}  // namespace particles
