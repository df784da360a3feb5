#include <algorithm>

#include "engine/compare.h"
#include "engine/parallel.h"
#include "tools/collide.h"
#include "tools/tools.h"

namespace tools {

void well_create(Wells& w, double x, double y) {
    w.x.push_back(x);
    w.y.push_back(y);
    w.dead.push_back(0);
}

void wells_sweep(Wells& w) {
    size_t out = 0;
    for (size_t i = 0; i < w.count(); ++i) {
        if (w.dead[i]) continue;
        w.x[out] = w.x[i];
        w.y[out] = w.y[i];
        w.dead[out] = 0;
        ++out;
    }
    w.x.resize(out);
    w.y.resize(out);
    w.dead.resize(out);
}

void well_grid_build(const Wells& w, WellGrid& g) {
    double reach_x = kWellBox.half_w + kParticleBox.half_w;
    double reach_y = kWellBox.half_h + kParticleBox.half_h;
    double minx = *std::min_element(w.x.begin(), w.x.end()) - reach_x;
    double maxx = *std::max_element(w.x.begin(), w.x.end()) + reach_x;
    double miny = *std::min_element(w.y.begin(), w.y.end()) - reach_y;
    double maxy = *std::max_element(w.y.begin(), w.y.end()) + reach_y;
    // Cells a quarter of a reach wide, grown when the redirectors are spread
    // so far apart that the grid would get too large.
    g.cell = std::max(reach_x, reach_y) / 4;
    double extent = std::max(maxx - minx, maxy - miny);
    g.cell = std::max(g.cell, extent / 512);
    g.inv_cell = 1 / g.cell;
    g.x0 = minx;
    g.y0 = miny;
    // Sized with the lookup's own arithmetic, so that the far edge of the
    // reach falls in the last cell.
    g.cols = static_cast<long>((maxx - minx) * g.inv_cell) + 1;
    g.rows = static_cast<long>((maxy - miny) * g.inv_cell) + 1;
    size_t cells = static_cast<size_t>(g.cols * g.rows);
    auto cover = [&](size_t j, auto&& fn) {
        long c0 = detail::grid_cell_of(g, w.x[j] - reach_x, g.x0, g.cols);
        long c1 = detail::grid_cell_of(g, w.x[j] + reach_x, g.x0, g.cols);
        long r0 = detail::grid_cell_of(g, w.y[j] - reach_y, g.y0, g.rows);
        long r1 = detail::grid_cell_of(g, w.y[j] + reach_y, g.y0, g.rows);
        if (c0 < 0) c0 = 0;
        if (r0 < 0) r0 = 0;
        if (c1 < 0) c1 = g.cols - 1;
        if (r1 < 0) r1 = g.rows - 1;
        for (long r = r0; r <= r1; ++r)
            for (long c = c0; c <= c1; ++c) fn(static_cast<size_t>(r * g.cols + c));
    };
    // Counts, then offsets, then the lists, all in buffers kept from the last step.
    g.start.assign(cells + 1, 0);
    for (size_t j = 0; j < w.count(); ++j) cover(j, [&](size_t cell) { ++g.start[cell + 1]; });
    for (size_t c = 0; c < cells; ++c) g.start[c + 1] += g.start[c];
    g.items.resize(g.start[cells]);
    g.fill.assign(g.start.begin(), g.start.end() - 1);
    for (size_t j = 0; j < w.count(); ++j)
        cover(j, [&](size_t cell) { g.items[g.fill[cell]++] = static_cast<uint32_t>(j); });
    g.listed.resize(cells + 1);
    for (size_t c = 0; c < cells; ++c) g.listed[c] = g.start[c] != g.start[c + 1];
    g.listed[cells] = 0;  // the cell of everything off the grid
}

void wells_deflect(const Wells& w, particles::Particles& p, WellGrid& grid) {
    if (w.count() == 0) return;
    well_grid_build(w, grid);
    engine::parallel_for(p.count(), particles::kChunk, [&](size_t begin, size_t end, size_t) {
        for (size_t i = begin; i < end; ++i) detail::deflect_one(w, grid, p, i);
    });
}

void wells_deflect(const Wells& w, particles::Particles& p) {
    WellGrid grid;
    wells_deflect(w, p, grid);
}

namespace {

// Most particles are far from every eraser and redirector. The particles of a
// run are tested in passes without a branch on them: the erasers mark, then
// the particles in a listed cell are gathered, and only those few take the
// branchy exact test and the bend.
void collide_run(void* context, particles::Particles& p, size_t begin, size_t end) {
    const Collisions& c = *static_cast<const Collisions*>(context);
    const Erasers& e = *c.erasers;
    const Wells& w = *c.wells;
    const WellGrid& g = *c.grid;
    const double* __restrict x = p.x.data();
    const double* __restrict y = p.y.data();
    uint8_t* __restrict dead = p.dead.data();
    const uint8_t* listed = g.listed.data();
    constexpr size_t kRun = 256;
    uint32_t gathered[kRun], cells[kRun];
    int32_t cell_of[kRun];
    for (size_t b = begin; b < end; b += kRun) {
        size_t stop = end - b < kRun ? end : b + kRun;
        for (size_t k = 0; k < e.x.size(); ++k) {
            const double ex = e.x[k], ey = e.y[k];
            // boxes_overlap, both sides always worked out
            const double reach_x = kEraserBox.half_w + kParticleBox.half_w;
            const double reach_y = kEraserBox.half_h + kParticleBox.half_h;
            for (size_t i = b; i < stop; ++i)
                dead[i] |= static_cast<uint8_t>(unsigned{engine::real_lt(std::fabs(ex - x[i]), reach_x)} &
                                                unsigned{engine::real_lt(std::fabs(ey - y[i]), reach_y)});
        }
        if (w.count() == 0) continue;
        // First every particle's cell, with nothing between particles, so the
        // compiler goes several at a time; then the gathering.
        detail::grid_cells_of_run(g, x + b, y + b, stop - b, cell_of);
        size_t n = 0;
        for (size_t k = 0; k < stop - b; ++k) {
            gathered[n] = static_cast<uint32_t>(k);
            cells[n] = static_cast<uint32_t>(cell_of[k]);
            n += listed[cell_of[k]] & (dead[b + k] == 0);
        }
        for (size_t k = 0; k < n; ++k) detail::deflect_in_cell(w, g, p, b + gathered[k], cells[k]);
    }
}

}  // namespace

particles::ThenFn collisions_prepare(const Erasers& e, Wells& w, WellGrid& grid, Collisions& out) {
    for (size_t k = 0; k < e.x.size(); ++k) {
        for (size_t j = 0; j < w.count(); ++j) {
            if (!w.dead[j] && boxes_overlap(e.x[k], e.y[k], kEraserBox, w.x[j], w.y[j], kWellBox)) w.dead[j] = 1;
        }
    }
    wells_sweep(w);
    if (e.x.empty() && w.count() == 0) return {};
    if (w.count() > 0) well_grid_build(w, grid);
    out = {&e, &w, &grid};
    return {collide_run, &out};
}

}  // namespace tools
