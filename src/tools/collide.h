// The per-particle work of the redirectors, shared by wells_deflect and the
// whole collision phase in one pass (tools.h).
#pragma once
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/bits.h"
#include "engine/geometry.h"
#include "engine/trig.h"
#include "tools/tools.h"

namespace tools::detail {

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

// v where keep holds, else 0, by masking its bits: compilers turn a plain
// choice between doubles into a branch, which the particles' random order
// mispredicts.
inline double kept_or_zero(bool keep, double v) {
    return engine::bit_cast<double>(engine::bit_cast<uint64_t>(v) & (uint64_t{0} - keep));
}

// The cell of grid_cell_of for a particle at (x, y), and whether it is on
// the grid at all, without a branch: off the grid it is cell 0.
inline size_t grid_cell_near(const WellGrid& g, double x, double y, bool& inside) {
    double c = (x - g.x0) * g.inv_cell, r = (y - g.y0) * g.inv_cell;
    inside = (c >= 0) & (c < static_cast<double>(g.cols)) & (r >= 0) & (r < static_cast<double>(g.rows));
    long col = static_cast<long>(kept_or_zero(inside, c)), row = static_cast<long>(kept_or_zero(inside, r));
    return static_cast<size_t>(row * g.cols + col);
}

// The cells of grid_cell_of for a run of particles, with that of those off
// the grid the extra, never listed, last one. Only exact operations, so two
// at a time where the processor has SSE2 gives the same cells.
inline void grid_cells_of_run(const WellGrid& g, const double* x, const double* y, size_t n, int32_t* cell) {
    const double x0 = g.x0, y0 = g.y0, inv = g.inv_cell;
    const double cols = static_cast<double>(g.cols), rows = static_cast<double>(g.rows);
    const double off = static_cast<double>(g.cols * g.rows);
    size_t i = 0;
#if defined(__SSE2__)
    const __m128d vx0 = _mm_set1_pd(x0), vy0 = _mm_set1_pd(y0), vinv = _mm_set1_pd(inv), zero = _mm_setzero_pd();
    const __m128d vcols = _mm_set1_pd(cols), vrows = _mm_set1_pd(rows), voff = _mm_set1_pd(off);
    for (; i + 2 <= n; i += 2) {
        __m128d c = _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(x + i), vx0), vinv);
        __m128d r = _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(y + i), vy0), vinv);
        __m128d inside = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(c, zero), _mm_cmplt_pd(c, vcols)),
                                    _mm_and_pd(_mm_cmpge_pd(r, zero), _mm_cmplt_pd(r, vrows)));
        // Whole columns and rows (truncated, as a cast does), the cell in a
        // double: exact, as every cell number is far below 2^53.
        __m128d col = _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_and_pd(c, inside)));
        __m128d row = _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_and_pd(r, inside)));
        __m128d at = _mm_add_pd(_mm_mul_pd(row, vcols), col);
        at = _mm_or_pd(_mm_and_pd(inside, at), _mm_andnot_pd(inside, voff));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cell + i), _mm_cvttpd_epi32(at));
    }
#endif
    for (; i < n; ++i) {
        double c = (x[i] - x0) * inv, r = (y[i] - y0) * inv;
        bool inside = (c >= 0) & (c < cols) & (r >= 0) & (r < rows);
        double at = std::trunc(kept_or_zero(inside, r)) * cols + std::trunc(kept_or_zero(inside, c));
        cell[i] = static_cast<int32_t>(inside ? at : off);
    }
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
    bool inside;
    size_t cell = grid_cell_near(g, p.x[i], p.y[i], inside);
    if (inside && g.listed[cell]) deflect_in_cell(w, g, p, i, cell);
}

}  // namespace tools::detail
