// The mouse tools, the short-lived erasers and the redirectors ("wells").
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/compare.h"

#include "particles/motion.h"
#include "particles/particles.h"

namespace tools {

using particles::Box;

// Collision boxes, centred on each instance (half sizes in pixels).
inline constexpr Box kParticleBox{1, 1};   // 2 x 2
inline constexpr Box kEraserBox{16, 16};   // 32 x 32
inline constexpr Box kWellBox{64, 64};     // 128 x 128, the redirector's picture at full scale

struct Erasers {
    std::vector<double> x, y;
    std::vector<int> alarm;
};

struct Wells {
    std::vector<double> x, y;
    std::vector<uint8_t> dead;
    size_t count() const { return x.size(); }
};

// A uniform grid over the redirectors' reach: each cell lists, in placing
// order, every redirector whose box can overlap a particle centred in the cell,
// so a particle tests only the few redirectors near it. Cells are a quarter of
// a reach wide, so a particle in a listed cell nearly always is under one.
// Rebuilt every step into the same buffers.
struct WellGrid {
    double x0 = 0, y0 = 0, cell = 1;
    double inv_cell = 1;  // a multiplication is cheaper than a division per particle
    long cols = 0, rows = 0;
    std::vector<uint32_t> start;  // cols*rows + 1 offsets into items
    std::vector<uint32_t> items;
    // Per cell, 1 when its list is not empty; one more, always 0, for anywhere off the grid.
    std::vector<uint8_t> listed;
    std::vector<uint32_t> fill;   // building only
};

void well_grid_build(const Wells& w, WellGrid& g);

// Space held: `segs` particles at the mouse, spread over the full circle from `rot`.
void draw_at_mouse(particles::Particles& p, double mouse_x, double mouse_y, double segs, double rot,
                   const particles::Birth& birth, engine::Random& rng);

// Z held: every particle turns to head straight at the mouse.
void pull_to_mouse(particles::Particles& p, double mouse_x, double mouse_y);

// Shift held: an eraser that lives for one collision phase.
void eraser_create(Erasers& e, double x, double y);
// The alarm phase: spent erasers destroy themselves.
void erasers_alarms(Erasers& e);

void well_create(Wells& w, double x, double y);
void wells_sweep(Wells& w);

// Every redirector bends the heading of the particles over it toward its
// centre, keeping their speed; a particle under several is bent by each in
// the order the redirectors were placed.
void wells_deflect(const Wells& w, particles::Particles& p);
void wells_deflect(const Wells& w, particles::Particles& p, WellGrid& grid);

// The collision phase inside the particles' motion pass, with the same result
// as the erasers destroying every particle and redirector under them, then
// wells_sweep and wells_deflect, one after the other: which
// redirectors an eraser takes does not depend on the particles, and each
// particle's collisions touch only that particle. First the redirectors under
// an eraser go and the grid is built; then the returned function collides runs
// of particles (particles::ThenFn), empty when there is nothing to collide with.
struct Collisions {
    const Erasers* erasers;
    const Wells* wells;
    const WellGrid* grid;
};
particles::ThenFn collisions_prepare(const Erasers& e, Wells& w, WellGrid& grid, Collisions& out);

// Centred boxes overlap (tolerant comparisons; touching is not overlapping).
inline bool boxes_overlap(double ax, double ay, Box a, double bx, double by, Box b) {
    return engine::real_lt(std::fabs(ax - bx), a.half_w + b.half_w) &&
           engine::real_lt(std::fabs(ay - by), a.half_h + b.half_h);
}

}  // namespace tools
