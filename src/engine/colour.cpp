#include "engine/colour.h"

#include <algorithm>
#include <cmath>

#include "engine/saturate.h"

namespace engine {

double make_colour_rgb(double r, double g, double b) {
    return std::trunc(r) + std::trunc(g) * 256.0 + std::trunc(b) * 65536.0;
}

double make_color_hsv(double h, double s, double v) {
    double hue_deg = h * 360.0 / 255.0;
    double sat = s / 255.0;
    double val = v / 255.0;
    double chroma = val * sat;
    double sector = std::fmod(hue_deg / 60.0, 6.0);
    if (sector < 0) sector += 6.0;
    double x = chroma * (1.0 - std::fabs(std::fmod(sector, 2.0) - 1.0));
    double r = 0, g = 0, b = 0;
    switch (saturate_to<int>(sector)) {  // an infinite hue makes NaN: sector 0
        case 0: r = chroma; g = x; break;
        case 1: r = x; g = chroma; break;
        case 2: g = chroma; b = x; break;
        case 3: g = x; b = chroma; break;
        case 4: r = x; b = chroma; break;
        default: r = chroma; b = x; break;
    }
    double m = val - chroma;
    auto channel = [m](double c) { return std::round((c + m) * 255.0); };
    return make_colour_rgb(channel(r), channel(g), channel(b));
}

uint32_t colour_to_rgba8(double colour, double alpha) {
    // Keep the low 24 bits the way the colour integer lays them out; a colour
    // past the range of 64 bits saturates (white above, black below, NaN black).
    auto c = static_cast<uint32_t>(saturate_to<long long>(colour) & 0xFFFFFF);
    auto a8 = saturate_to<uint32_t>(std::round(std::clamp(alpha, 0.0, 1.0) * 255.0));
    return c | (a8 << 24);
}

}  // namespace engine
