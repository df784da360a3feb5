// The per-particle work of the collision phase, shared by the erasers, the
// redirectors and the whole phase in one pass (tools.h).
#pragma once
#include "engine/geometry.h"
#include "engine/trig.h"
#include "tools/tools.h"

namespace tools::detail {

inline void erase_one(const Erasers& e, particles::Particles& p, size_t i) {
    for (size_t k = 0; k < e.x.size(); ++k) {
        if (!p.dead[i] && boxes_overlap(e.x[k], e.y[k], kEraserBox, p.x[i], p.y[i], kParticleBox))
            particles::particle_destroy(p, i);
    }
}

// motion_add toward the well by d / 50, then the old speed back: only the
// heading changes. A particle exactly at the centre is pulled by nothing, so
// its heading stays as it is: turning the bare motion vector back into a
// heading would make it 0 at speed 0 and turn it round at a negative speed.
inline void deflect(particles::Particles& p, size_t i, double wx, double wy) {
    if (p.x[i] == wx && p.y[i] == wy) return;
    double temp = p.speed[i];
    double a = engine::point_direction(p.x[i], p.y[i], wx, wy);
    double d = engine::point_distance(p.x[i], p.y[i], wx, wy);
    // Both headings at once, side by side in two lanes: the same bits as one by one.
    const double angles[2] = {p.direction[i], a};
    double sines[2], cosines[2];
    engine::trig::sincos_deg_block(angles, sines, cosines, 2);
    double h = temp * cosines[0] + (d / 50) * cosines[1];
    double v = temp * -sines[0] + (d / 50) * -sines[1];
    p.direction[i] = engine::point_direction(0, 0, h, v);
    p.speed[i] = temp;
}

// The cell of a coordinate, or -1 off the grid. Any rounding of the cell is
// fine as long as building and looking up use this same non-decreasing
// function: a redirector is listed in every cell from that of its reach's
// low end to that of its high end, so a particle within reach finds it.
inline long grid_cell_of(const WellGrid& g, double v, double origin, long limit) {
    double c = (v - origin) * g.inv_cell;
    if (!(c >= 0) || c >= static_cast<double>(limit)) return -1;
    return static_cast<long>(c);  // truncation is the floor here
}

// The cell of a particle at (x, y), or -1 when no redirector can reach it.
inline long grid_cell_at(const WellGrid& g, double x, double y) {
    long c = grid_cell_of(g, x, g.x0, g.cols);
    long r = grid_cell_of(g, y, g.y0, g.rows);
    if (c < 0 || r < 0) return -1;
    size_t cell = static_cast<size_t>(r * g.cols + c);
    return g.start[cell] == g.start[cell + 1] ? -1 : static_cast<long>(cell);
}

// Every redirector of the particle's cell that it overlaps, in placing order.
inline void deflect_in_cell(const Wells& w, const WellGrid& g, particles::Particles& p, size_t i, size_t cell) {
    for (uint32_t k = g.start[cell]; k < g.start[cell + 1]; ++k) {
        uint32_t j = g.items[k];
        if (boxes_overlap(p.x[i], p.y[i], kParticleBox, w.x[j], w.y[j], kWellBox)) deflect(p, i, w.x[j], w.y[j]);
    }
}

inline void deflect_one(const Wells& w, const WellGrid& g, particles::Particles& p, size_t i) {
    if (p.dead[i]) return;
    long cell = grid_cell_at(g, p.x[i], p.y[i]);
    if (cell >= 0) deflect_in_cell(w, g, p, i, static_cast<size_t>(cell));
}

}  // namespace tools::detail
