#include "particles/draw.h"

#include <array>
#include <cmath>

#include "engine/colour.h"
#include "engine/compare.h"

namespace particles {

using engine::real_eq;

double particle_draw_colour(const DrawSettings& s, const ColourTables& tables, size_t index) {
    if (real_eq(s.shade, 2)) return engine::kRed;
    if (real_eq(s.colrot, 1)) {
        double temp = tables.hue[index] + s.crot;
        if (engine::real_gt(temp, 255)) temp -= 255;
        return engine::make_color_hsv(temp, 255, 255);
    }
    return std::trunc(tables.col[index]);
}

void particles_draw(const Particles& p, const DrawSettings& s, const ColourTables& tables,
                    engine::Canvas& canvas) {
    // A particle's colour depends only on its colour entry, so the few distinct
    // colours are worked out once per frame rather than once per particle.
    // An entry is a byte: 256 of them at most, kept off the heap.
    std::array<double, 256> colour{};
    size_t entries = tables.count < colour.size() ? tables.count : colour.size();
    for (size_t i = 0; i < entries; ++i) colour[i] = particle_draw_colour(s, tables, i);

    bool line = !real_eq(s.style, 1);
    bool shape = !real_eq(s.style, 0);
    bool joint = real_eq(s.joint, 1);
    if (!shape && !joint) engine::canvas_reserve_lines(canvas, p.count());

    engine::draw_set_alpha(canvas, 1);
    size_t n = p.count();
    for (size_t i = 0; i < n; ++i) {
        if (p.dead[i]) continue;
        double x = p.x[i], y = p.y[i], xp = p.xprevious[i], yp = p.yprevious[i];
        engine::draw_set_colour(canvas, colour[p.colour_index[i]]);
        if (line) engine::draw_line(canvas, x, y, xp, yp);
        if (shape) {
            if (real_eq(x, xp) || real_eq(y, yp))
                engine::draw_line(canvas, x, y, xp, yp);  // the ellipse would be flat
            else
                engine::draw_ellipse(canvas, x, y, xp, yp, true);
        }
        if (joint) {
            engine::draw_circle(canvas, x, y, 2, false);
            engine::draw_circle(canvas, xp, yp, 2, false);
        }
    }
}

}  // namespace particles
