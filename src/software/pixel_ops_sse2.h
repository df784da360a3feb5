// The pixel arithmetic of pixel_ops.h on SSE2, eight 16-bit lanes (two RGBA
// pixels widened) at a time, for the blend's and the filters' paths where
// AVX2 is not there: x86-64 without it, and WebAssembly, which compiles
// these to its SIMD. The lanes never pass 510, so the signed minimum SSE2
// has serves where AVX2 takes the unsigned one. Compiled only where
// WHORL_SSE2 says, run only when engine::use_sse2() says so.
#pragma once
#include "engine/cpu_features.h"
#if WHORL_SSE2
#include <emmintrin.h>

namespace software {

// mul8 lane by lane.
[[gnu::always_inline]] inline __m128i mul8_sse2(__m128i a, __m128i b) {
    __m128i ab = _mm_mullo_epi16(a, b);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(ab, _mm_srli_epi16(ab, 8)), _mm_set1_epi16(128)), 8);
}

// blend_over of two widened pixels: colour scaled by the source alpha, alpha
// by one, plus the pixel under it scaled by what the source leaves.
[[gnu::always_inline]] inline __m128i blend_over_sse2(__m128i src, __m128i under) {
    const __m128i alpha_lanes = _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1);
    const __m128i full = _mm_set1_epi16(255);
    __m128i sa = _mm_shufflehi_epi16(_mm_shufflelo_epi16(src, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    __m128i factor = _mm_or_si128(_mm_andnot_si128(alpha_lanes, sa), _mm_and_si128(alpha_lanes, full));
    __m128i v = _mm_add_epi16(mul8_sse2(src, factor), mul8_sse2(under, _mm_sub_epi16(full, sa)));
    return _mm_min_epi16(v, full);
}

}  // namespace software
#endif
