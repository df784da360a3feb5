#include "render/sprites.h"

#include <algorithm>
#include <cmath>

#include "engine/trig.h"

namespace render {

namespace {

// e^x for x <= 0 in plain double operations, so the sprite is the same bits
// on every machine (the C library's exp picks a code path by CPU): x split
// into whole halvings and a rest of at most ln2/2, the rest's series summed
// far past double precision.
double exp_plain(double x) {
    if (x < -700) return 0;
    const double ln2_hi = 0.693147180369123816490, ln2_lo = 1.90821492927058770002e-10;
    double k = std::nearbyint(x / 0.693147180559945309417);
    double r = (x - k * ln2_hi) - k * ln2_lo;
    double term = 1, sum = 1;
    for (int i = 1; i <= 16; ++i) {
        term = term * r / i;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(k));
}

}  // namespace

std::vector<uint8_t> well_sprite_pixels(int scale) {
    const int n = kWellSpriteSize * (scale > 1 ? scale : 1);
    std::vector<uint8_t> px(static_cast<size_t>(n * n * 4));
    const double c = (n - 1) * 0.5, r = n * 0.5;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            double d = engine::trig::hypot(x - c, y - c) / r;  // 0 at the centre, 1 at the rim
            double a = 0;
            if (d <= 1.0) {
                double e = (1.0 - d) * 9.0;
                double rim = exp_plain(-(e * e));  // a bright edge
                a = std::clamp(0.35 + 0.65 * rim, 0.0, 1.0);
                a *= std::clamp((1.0 - d) * r, 0.0, 1.0);  // one pixel of antialiasing at the rim
            }
            uint8_t* p = &px[static_cast<size_t>((y * n + x) * 4)];
            p[0] = p[1] = p[2] = 255;
            p[3] = static_cast<uint8_t>(std::lround(a * 255));
        }
    }
    return px;
}

}  // namespace render
