// What the rasteriser and the quads share: the target they draw into, and
// positions snapped to 1/256 pixel as llvmpipe snaps them.
#pragma once
#include <cstdint>

namespace software {

// RGBA8 pixels in memory order, row 0 the top, `width` a row.
struct TargetView {
    uint32_t* pixels = nullptr;
    int width = 0, height = 0;
};

inline constexpr int kBandRows = 16;  // rows a band: small enough to spread, large enough that few lines cross
inline constexpr int64_t kOne = 256;  // one pixel in snapped units
inline constexpr int64_t kHalf = 128;
// Beyond this the integer set-up could overflow: what lies there is left out.
inline constexpr float kSnapLimit = 524288.0f;

inline int64_t floor_div(int64_t a, int64_t b) {  // b > 0
    int64_t q = a / b;
    return (a % b < 0) ? q - 1 : q;
}
inline int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }  // b > 0

// Triangle vertices snap to the nearest 1/256, ties to even.
inline int32_t snap_even(float v) {
    constexpr double kMagic = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer, ties to even
    double t = static_cast<double>(v) * 256.0;
    return static_cast<int32_t>((t + kMagic) - kMagic);
}

// A pixel centre on an edge is inside when the edge is a top or a left one.
inline bool top_left(int64_t ex, int64_t ey) { return ey < 0 || (ey == 0 && ex > 0); }

}  // namespace software
