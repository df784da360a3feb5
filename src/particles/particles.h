// The particles: one array per field, one element per particle, in creation order.
//
// A particle's colour and hue are copies of one entry of the colour tables; the
// tables never change after start-up, so the particle keeps the entry's index
// (`colour_index`) and the colour and hue are read through it.
//
// Each field is a Column: a plain array that grows in place, so adding
// particles never copies the ones already there (engine/column.h).
// 7 doubles and 4 bytes: 60 bytes a particle.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/column.h"

namespace engine {
struct Random;
}

namespace particles {

struct Particles {
    engine::Column<double> x, y;
    engine::Column<double> xprevious, yprevious;
    engine::Column<double> speed;
    engine::Column<double> direction;  // degrees, 0 right, 90 up; never wrapped
    engine::Column<double> ang;        // degrees added to direction every step
    engine::Column<uint8_t> jitter;    // wander flag
    engine::Column<uint8_t> coln;      // which of the two chosen colours: 0 or 1
    engine::Column<uint8_t> colour_index;  // entry of the colour tables
    engine::Column<uint8_t> dead;      // marked by a removal, swept by particles_sweep

    // Set when a particle could not be made for want of memory: until the
    // particles are cleared, no more memory is asked for, and new particles
    // are made only in the room the arrays already have.
    bool out_of_memory = false;
    bool out_of_memory_told = false;  // the user has been told (once, until a clear)

    size_t count() const { return x.size(); }
};

// What a new particle copies from the settings.
struct Birth {
    double speed;           // the global size
    double ang;             // the global ang
    uint8_t jitter;         // the global jitter
    uint8_t chosen[2];      // the pair cc, as colour-table indices
};

// The colour tables a particle's index reads.
struct ColourTables {
    const double* hue;
    const double* col;
    size_t count;
};

// What particle_create returns when there is no memory for another particle.
inline constexpr size_t kNoParticle = SIZE_MAX;

// Creates a particle at (x, y) heading 0, as the create event does: copies the
// birth settings and chooses one of the two colours. Returns its index, or
// kNoParticle (having made nothing and taken no draw) when the arrays cannot
// grow: then `out_of_memory` is set.
size_t particle_create(Particles& p, double x, double y, const Birth& birth, engine::Random& rng);

// Makes room ahead for `capacity` particles (no copying: see column.h);
// throws std::bad_alloc when memory is refused.
void particles_reserve(Particles& p, size_t capacity);
// Keeps the memory for the particles to come, for now (particles_settle
// gives it back if they do not come); forgets that memory ran out.
void particles_clear(Particles& p);
// Once a step: arrays far larger than the particles for a while give the
// excess back (engine::Column::settle), so memory follows the particles.
void particles_settle(Particles& p);

// Loops over particles are cut into chunks of this many, whatever the number
// of threads, so that every result is the same on one core as on many.
inline constexpr size_t kChunk = size_t{1} << 14;

// Marks a particle as destroyed: later phases of the step skip it.
inline void particle_destroy(Particles& p, size_t i) { p.dead[i] = 1; }
inline bool particle_alive(const Particles& p, size_t i) { return p.dead[i] == 0; }
// Removes the marked particles, keeping the order of the others. In place:
// each field is compacted on its own thread.
void particles_sweep(Particles& p);
size_t particles_alive_count(const Particles& p);
// The sweep piece by piece, for a pass that sweeps each run of particles
// while it is still in cache: moves the unmarked particles of [begin, end) to
// `to` onward (to <= begin, and nothing in [to, begin) is still needed), in
// order, and returns how many there were; particles_keep_first then drops
// what lies past the last piece.
size_t particles_compact(Particles& p, size_t begin, size_t end, size_t to);
void particles_keep_first(Particles& p, size_t n);

// The retroactive settings: what every particle takes again from the settings
// in a step (carried out in the particles' pass, particles_advance).
struct Retro {
    bool speed = false, ang = false, jitter = false, colour = false;
    double speed_value = 0, ang_value = 0;
    uint8_t jitter_value = 0;
    uint8_t chosen[2] = {0, 0};  // the colour entries of the pair, by coln
};

}  // namespace particles
