// The pixel arithmetic of pixel_ops.h on AVX2, sixteen 16-bit lanes (four
// RGBA pixels widened) at a time, for the vector paths of the blend and the
// filters. Compiled only where WHORL_X86_AVX2 says, run only when
// engine::use_avx2() says so (both in engine/cpu_features.h).
#pragma once
#include "engine/cpu_features.h"
#if WHORL_X86_AVX2
#include <immintrin.h>

namespace software {

// mul8 lane by lane.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i mul8_avx2(__m256i a, __m256i b) {
    __m256i ab = _mm256_mullo_epi16(a, b);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(ab, _mm256_srli_epi16(ab, 8)), _mm256_set1_epi16(128)),
                             8);
}

// blend_over of four widened pixels: colour scaled by the source alpha, alpha
// by one, plus the pixel under it scaled by what the source leaves.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i blend_over_avx2(__m256i src, __m256i under) {
    const __m256i alpha_of = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7,
                                              6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
    const __m256i alpha_lanes = _mm256_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1);
    const __m256i full = _mm256_set1_epi16(255);
    __m256i sa = _mm256_shuffle_epi8(src, alpha_of);
    __m256i factor = _mm256_or_si256(_mm256_andnot_si256(alpha_lanes, sa), _mm256_and_si256(alpha_lanes, full));
    __m256i v = _mm256_add_epi16(mul8_avx2(src, factor), mul8_avx2(under, _mm256_sub_epi16(full, sa)));
    return _mm256_min_epu16(v, full);
}

}  // namespace software
#endif
