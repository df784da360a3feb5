#include "particles/draw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/colour.h"
#include "engine/compare.h"
#include "engine/parallel.h"

namespace particles {

using engine::real_eq;
using engine::Shape;
using engine::ShapeKind;

namespace {

constexpr size_t kDrawChunk = 16384;
constexpr float kDotRadius = 2;

// The colour a particle of colour entry `index` draws with.
double particle_draw_colour(const DrawSettings& s, const ColourTables& tables, size_t index) {
    if (s.red) return engine::kRed;
    if (real_eq(s.colrot, 1)) {
        double temp = tables.hue[index] + s.crot;
        if (engine::real_gt(temp, 255)) temp -= 255;
        return engine::make_color_hsv(temp, 255, 255);
    }
    return std::trunc(tables.col[index]);
}

}  // namespace

void particles_draw(const Particles& p, const DrawSettings& s, const ColourTables& tables, engine::ShapeBatch& out) {
    // A particle's colour depends only on its colour entry, so the few distinct
    // colours are worked out once per frame rather than once per particle.
    std::array<uint32_t, 256> rgba{};
    size_t entries = tables.count < rgba.size() ? tables.count : rgba.size();
    for (size_t i = 0; i < entries; ++i) rgba[i] = engine::colour_to_rgba8(particle_draw_colour(s, tables, i), 1);

    bool line = s.style.line;
    bool shape = s.style.ellipse;
    bool joint = real_eq(s.joint, 1);
    size_t per = (line ? 1u : 0u) + (shape ? 1u : 0u) + (joint ? 2u : 0u);
    size_t n = p.count();
    size_t chunks = engine::chunk_count(n, kDrawChunk);

    // Every live particle draws the same number of shapes, so where a chunk's
    // shapes start follows from the live particles before it.
    // Kept from frame to frame; the workers reach the caller's through `live`
    // (a thread_local named inside the loop body would be each worker's own).
    thread_local std::vector<size_t> live_kept;
    std::vector<size_t>& live = live_kept;
    live.assign(chunks + 1, 0);
    engine::parallel_for(n, kDrawChunk, [&](size_t begin, size_t end, size_t chunk) {
        size_t k = 0;
        for (size_t i = begin; i < end; ++i) k += p.dead[i] ? 0 : 1;
        live[chunk + 1] = k;
    });
    for (size_t c = 0; c < chunks; ++c) live[c + 1] += live[c];
    size_t base = out.shapes.size();
    out.opaque = (base == 0 || out.opaque) &&
                 std::all_of(rgba.begin(), rgba.begin() + entries, [](uint32_t c) { return c >> 24 == 0xFFu; });
    size_t drawn = live[chunks];
    if (!out.shapes.try_resize_for_overwrite(base + drawn * per)) {  // every one is written below
        // Out of memory: the particles whose shapes fit in what the batch holds are drawn.
        drawn = (out.shapes.capacity() - base) / per;
        out.shapes.resize_for_overwrite(base + drawn * per);
    }

    Shape* shapes = out.shapes.data() + base;
    engine::parallel_for(n, kDrawChunk, [&](size_t begin, size_t end, size_t chunk) {
        if (live[chunk] >= drawn) return;
        size_t left = drawn - live[chunk];
        Shape* o = shapes + live[chunk] * per;
        for (size_t i = begin; i < end; ++i) {
            if (p.dead[i]) continue;
            if (left-- == 0) break;
            double x = p.x[i], y = p.y[i], xp = p.xprevious[i], yp = p.yprevious[i];
            uint32_t c = rgba[p.colour_index[i]];
            Shape seg{static_cast<float>(x), static_cast<float>(y), static_cast<float>(xp), static_cast<float>(yp),
                      c, ShapeKind::Line};
            if (line) *o++ = seg;
            if (shape) {
                if (real_eq(x, xp) || real_eq(y, yp)) {
                    *o++ = seg;  // the ellipse would be flat
                } else {
                    *o++ = {static_cast<float>((x + xp) * 0.5), static_cast<float>((y + yp) * 0.5),
                            static_cast<float>(std::fabs(xp - x) * 0.5), static_cast<float>(std::fabs(yp - y) * 0.5),
                            c, ShapeKind::Ellipse};
                }
            }
            if (joint) {
                *o++ = {static_cast<float>(x), static_cast<float>(y), kDotRadius, kDotRadius, c, ShapeKind::Disc};
                *o++ = {static_cast<float>(xp), static_cast<float>(yp), kDotRadius, kDotRadius, c, ShapeKind::Disc};
            }
        }
    });
}

}  // namespace particles
