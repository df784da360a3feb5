// The pixel arithmetic of pixel_ops.h on SSE2, four RGBA pixels at a time in
// eight 16-bit lanes, for the blend's and the filters' paths where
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

// blend_over_lanes_avx2 (pixel_ops_avx2.h) on four pixels.
[[gnu::always_inline]] inline __m128i blend_over_lanes_sse2(__m128i src_rb, __m128i src_ga, __m128i alpha, __m128i rb,
                                                            __m128i ga) {
    const __m128i full = _mm_set1_epi16(255);
    __m128i sa = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
    __m128i keep = _mm_sub_epi16(full, sa);
    __m128i one = _mm_or_si128(alpha, _mm_set1_epi32(255 << 16));
    __m128i out_rb = _mm_min_epi16(_mm_add_epi16(mul8_sse2(src_rb, sa), mul8_sse2(rb, keep)), full);
    __m128i out_ga = _mm_min_epi16(_mm_add_epi16(mul8_sse2(src_ga, one), mul8_sse2(ga, keep)), full);
    return _mm_or_si128(out_rb, _mm_slli_epi16(out_ga, 8));
}

// Four pixels over four.
[[gnu::always_inline]] inline __m128i blend_over_sse2(__m128i src, __m128i under) {
    const __m128i low_byte = _mm_set1_epi16(0xFF);
    return blend_over_lanes_sse2(_mm_and_si128(src, low_byte), _mm_srli_epi16(src, 8), _mm_srli_epi32(src, 24),
                                 _mm_and_si128(under, low_byte), _mm_srli_epi16(under, 8));
}

}  // namespace software
#endif
