#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/compare.h"
#include "engine/geometry.h"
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

namespace {

// motion_add toward the well by d / 50, then the old speed back: only the heading changes.
void deflect(particles::Particles& p, size_t i, double wx, double wy) {
    double temp = p.speed[i];
    double a = engine::point_direction(p.x[i], p.y[i], wx, wy);
    double d = engine::point_distance(p.x[i], p.y[i], wx, wy);
    double dx, dy;
    particles::heading(p.direction[i], dx, dy);
    double ax, ay;
    particles::heading(a, ax, ay);
    double h = temp * dx + (d / 50) * ax;
    double v = temp * dy + (d / 50) * ay;
    p.direction[i] = engine::point_direction(0, 0, h, v);
    p.speed[i] = temp;
}

// A uniform grid over the redirectors' reach: each cell lists, in placing
// order, every redirector whose box can overlap a particle centred in the cell,
// so a particle tests only the few redirectors near it.
struct WellGrid {
    double x0 = 0, y0 = 0, cell = 1;
    long cols = 0, rows = 0;
    std::vector<uint32_t> start;  // cols*rows + 1 offsets into items
    std::vector<uint32_t> items;

    long cell_of(double v, double origin, long limit) const {
        double c = std::floor((v - origin) / cell);
        if (!(c >= 0) || c >= static_cast<double>(limit)) return -1;
        return static_cast<long>(c);
    }
};

WellGrid build_grid(const Wells& w) {
    WellGrid g;
    double reach_x = kWellBox.half_w + kParticleBox.half_w;
    double reach_y = kWellBox.half_h + kParticleBox.half_h;
    double minx = *std::min_element(w.x.begin(), w.x.end()) - reach_x;
    double maxx = *std::max_element(w.x.begin(), w.x.end()) + reach_x;
    double miny = *std::min_element(w.y.begin(), w.y.end()) - reach_y;
    double maxy = *std::max_element(w.y.begin(), w.y.end()) + reach_y;
    // Cells as wide as a reach, grown when the redirectors are spread so far
    // apart that the grid would get too large.
    g.cell = 2 * std::max(reach_x, reach_y);
    double extent = std::max(maxx - minx, maxy - miny);
    g.cell = std::max(g.cell, extent / 512);
    g.x0 = minx;
    g.y0 = miny;
    g.cols = static_cast<long>((maxx - minx) / g.cell) + 1;
    g.rows = static_cast<long>((maxy - miny) / g.cell) + 1;
    size_t cells = static_cast<size_t>(g.cols * g.rows);
    std::vector<uint32_t> counts(cells + 1, 0);
    auto cover = [&](size_t j, auto&& fn) {
        long c0 = g.cell_of(w.x[j] - reach_x, g.x0, g.cols), c1 = g.cell_of(w.x[j] + reach_x, g.x0, g.cols);
        long r0 = g.cell_of(w.y[j] - reach_y, g.y0, g.rows), r1 = g.cell_of(w.y[j] + reach_y, g.y0, g.rows);
        if (c0 < 0) c0 = 0;
        if (r0 < 0) r0 = 0;
        if (c1 < 0) c1 = g.cols - 1;
        if (r1 < 0) r1 = g.rows - 1;
        for (long r = r0; r <= r1; ++r)
            for (long c = c0; c <= c1; ++c) fn(static_cast<size_t>(r * g.cols + c));
    };
    for (size_t j = 0; j < w.count(); ++j) cover(j, [&](size_t cell) { ++counts[cell + 1]; });
    for (size_t c = 0; c < cells; ++c) counts[c + 1] += counts[c];
    g.start = counts;
    g.items.resize(counts[cells]);
    std::vector<uint32_t> fill(counts.begin(), counts.end() - 1);
    for (size_t j = 0; j < w.count(); ++j)
        cover(j, [&](size_t cell) { g.items[fill[cell]++] = static_cast<uint32_t>(j); });
    return g;
}

}  // namespace

void wells_deflect(const Wells& w, particles::Particles& p) {
    if (w.count() == 0) return;
    WellGrid g = build_grid(w);
    size_t n = p.count();
    for (size_t i = 0; i < n; ++i) {
        if (p.dead[i]) continue;
        long c = g.cell_of(p.x[i], g.x0, g.cols);
        long r = g.cell_of(p.y[i], g.y0, g.rows);
        if (c < 0 || r < 0) continue;
        size_t cell = static_cast<size_t>(r * g.cols + c);
        for (uint32_t k = g.start[cell]; k < g.start[cell + 1]; ++k) {
            uint32_t j = g.items[k];
            if (boxes_overlap(p.x[i], p.y[i], kParticleBox, w.x[j], w.y[j], kWellBox)) deflect(p, i, w.x[j], w.y[j]);
        }
    }
}

}  // namespace tools
