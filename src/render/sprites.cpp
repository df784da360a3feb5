#include "render/sprites.h"

#include <algorithm>
#include <cmath>

namespace render {

std::vector<uint8_t> well_sprite_pixels(int scale) {
    const int n = kWellSpriteSize * (scale > 1 ? scale : 1);
    std::vector<uint8_t> px(static_cast<size_t>(n * n * 4));
    const double c = (n - 1) * 0.5, r = n * 0.5;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            double d = std::hypot(x - c, y - c) / r;  // 0 at the centre, 1 at the rim
            double a = 0;
            if (d <= 1.0) {
                double rim = std::exp(-std::pow((1.0 - d) * 9.0, 2.0));  // a bright edge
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
