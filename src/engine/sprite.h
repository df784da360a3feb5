// Sprites: a texture with an origin, drawn scaled, tinted and faded.
#pragma once
#include "engine/draw.h"

namespace engine {

struct Sprite {
    uint32_t texture = 0;
    int width = 0, height = 0;
    double xorigin = 0, yorigin = 0;  // the point drawn at (x, y)
};

inline void draw_sprite_ext(Canvas& canvas, const Sprite& s, double x, double y, double xscale, double yscale,
                            double colour, double alpha) {
    double x0 = x - s.xorigin * xscale, y0 = y - s.yorigin * yscale;
    draw_textured_quad(canvas, s.texture, x0, y0, x0 + s.width * xscale, y0 + s.height * yscale, 0, 0, 1, 1,
                       colour, alpha);
}

}  // namespace engine
