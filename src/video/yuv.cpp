#include "video/yuv.h"

namespace video {
namespace {

// BT.709 (Kr 0.2126, Kb 0.0722) scaled to video range, in 1/65536.
constexpr int kYr = 11966, kYg = 40254, kYb = 4064;     // 219/255 of the luma weights
constexpr int kUr = -6596, kUg = -22189, kUb = 28785;   // 224/255 of (B - Y) / 1.8556
constexpr int kVr = 28785, kVg = -26145, kVb = -2640;   // 224/255 of (R - Y) / 1.5748
constexpr int kHalf = 1 << 15;

inline uint8_t luma(const uint8_t* p) {
    return static_cast<uint8_t>(16 + ((kYr * p[0] + kYg * p[1] + kYb * p[2] + kHalf) >> 16));
}

}  // namespace

void rgba_to_yuv420(const uint8_t* rgba, size_t stride, int width, int height, const YuvPlanes& out) {
    for (int y = 0; y < height; y += 2) {
        const uint8_t* top = rgba + stride * static_cast<size_t>(y);
        const uint8_t* bottom = top + stride;
        uint8_t* y0 = out.y + out.y_stride * static_cast<size_t>(y);
        uint8_t* y1 = y0 + out.y_stride;
        uint8_t* u = out.u + out.u_stride * static_cast<size_t>(y / 2);
        uint8_t* v = out.v + out.v_stride * static_cast<size_t>(y / 2);
        for (int x = 0; x < width; x += 2) {
            const uint8_t* a = top + x * 4;
            const uint8_t* b = bottom + x * 4;
            y0[x] = luma(a);
            y0[x + 1] = luma(a + 4);
            y1[x] = luma(b);
            y1[x + 1] = luma(b + 4);
            int r = a[0] + a[4] + b[0] + b[4];
            int g = a[1] + a[5] + b[1] + b[5];
            int bl = a[2] + a[6] + b[2] + b[6];
            // The sums are four times the mean: two more bits of shift.
            u[x / 2] = static_cast<uint8_t>(128 + ((kUr * r + kUg * g + kUb * bl + (1 << 17)) >> 18));
            v[x / 2] = static_cast<uint8_t>(128 + ((kVr * r + kVg * g + kVb * bl + (1 << 17)) >> 18));
        }
    }
}

}  // namespace video
