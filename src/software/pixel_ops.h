// Pixel arithmetic as llvmpipe does it on RGBA8 targets, measured on it:
// - A product of two unorm8 values is (ab + (ab >> 8) + 128) >> 8, which is
//   the rounded a * b / 255 except for a few products where it is one less.
// - Blending (SRC_ALPHA, ONE_MINUS_SRC_ALPHA; alpha ONE, ONE_MINUS_SRC_ALPHA)
//   rounds each of its two products that way and adds them, saturating.
// - A float colour goes to unorm8 as nearbyint(clamp(c, 0, 1) * 255), ties to even.
// - Texture coordinates sample the texel floor(u * size), u * size in float,
//   clamped to the edge.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace software {

inline uint32_t mul8(uint32_t a, uint32_t b) {
    uint32_t ab = a * b;
    return (ab + (ab >> 8) + 128) >> 8;
}

inline uint32_t channel(uint32_t rgba, int c) { return (rgba >> (8 * c)) & 0xFFu; }

// Source-over of `src` onto `dst`, both RGBA8 in memory order.
inline uint32_t blend_over(uint32_t dst, uint32_t src) {
    uint32_t sa = src >> 24, keep = 255 - sa;
    if (sa == 255) return src;
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
        uint32_t v = mul8(channel(src, c), sa) + mul8(channel(dst, c), keep);
        out |= (v > 255 ? 255 : v) << (8 * c);
    }
    uint32_t a = sa + mul8(dst >> 24, keep);
    return out | (a > 255 ? 255 : a) << 24;
}

// `src[i]` blended over `dst[i]` as blend_over does, vectorised where the CPU can.
void blend_span(uint32_t* dst, const uint32_t* src, size_t n);

// A texel times a tint, channel by channel, as the textured-quad program gives it.
inline uint32_t tint_texel(uint32_t texel, uint32_t tint) {
    if (tint == 0xFFFFFFFFu) return texel;
    if ((tint & 0xFFFFFFu) == 0xFFFFFFu) return (texel & 0xFFFFFFu) | mul8(texel >> 24, tint >> 24) << 24;
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) out |= mul8(channel(texel, c), channel(tint, c)) << (8 * c);
    return out;
}

inline uint32_t unorm8(float c) {
    c = c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c);
    return static_cast<uint32_t>(std::nearbyint(c * 255.0f));
}

// The texel a coordinate picks on an axis of `size` texels.
inline int nearest_texel(float u, int size) {
    float t = std::floor(u * static_cast<float>(size));
    if (!(t >= 0.0f)) return 0;  // NaN too
    if (t >= static_cast<float>(size)) return size - 1;
    return static_cast<int>(t);
}

}  // namespace software
