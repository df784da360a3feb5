// The particles: one array per field, one element per particle, in creation order.
//
// A particle's colour and hue are copies of one entry of the colour tables; the
// tables never change after start-up, so the particle keeps the entry's index
// (`colour_index`) and the colour and hue are read through it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {
struct Random;
}

namespace particles {

struct Particles {
    std::vector<double> x, y;
    std::vector<double> xprevious, yprevious;
    std::vector<double> speed;
    std::vector<double> direction;  // degrees, 0 right, 90 up; never wrapped
    std::vector<double> ang;        // degrees added to direction every step
    std::vector<uint8_t> jitter;    // wander flag
    std::vector<uint8_t> coln;      // which of the two chosen colours: 0 or 1
    std::vector<uint8_t> colour_index;  // entry of the colour tables
    std::vector<uint8_t> dead;      // marked by a removal, swept by particles_sweep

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

// Creates a particle at (x, y) heading 0, as the create event does: copies the
// birth settings and chooses one of the two colours. Returns its index.
size_t particle_create(Particles& p, double x, double y, const Birth& birth, engine::Random& rng);

void particles_reserve(Particles& p, size_t capacity);
void particles_clear(Particles& p);

// Marks a particle as destroyed: later phases of the step skip it.
inline void particle_destroy(Particles& p, size_t i) { p.dead[i] = 1; }
inline bool particle_alive(const Particles& p, size_t i) { return p.dead[i] == 0; }
// Removes the marked particles, keeping the order of the others.
void particles_sweep(Particles& p);
size_t particles_alive_count(const Particles& p);

}  // namespace particles
