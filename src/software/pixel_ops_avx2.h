// The pixel arithmetic of pixel_ops.h on AVX2, eight RGBA pixels at a time
// in sixteen 16-bit lanes, for the vector paths of the blends and the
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

// blend_over of eight pixels without widening a byte: a pixel as two 16-bit
// lanes is red | green << 8 and blue | alpha << 8, so its red and blue are
// the lanes' low bytes and its green and alpha their high bytes. `src_rb`
// and `src_ga` are the source's red | blue << 16 and green | alpha << 16 per
// pixel, `alpha` its alpha alone, `rb` and `ga` the same of the pixel under
// it. Colour is scaled by the source alpha, alpha by one, plus what is under
// scaled by what the source leaves; the result is packed back.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i blend_over_lanes_avx2(__m256i src_rb, __m256i src_ga,
                                                                                  __m256i alpha, __m256i rb,
                                                                                  __m256i ga) {
    const __m256i full = _mm256_set1_epi16(255);
    __m256i sa = _mm256_or_si256(alpha, _mm256_slli_epi32(alpha, 16));
    __m256i keep = _mm256_sub_epi16(full, sa);
    __m256i one = _mm256_or_si256(alpha, _mm256_set1_epi32(255 << 16));
    __m256i out_rb = _mm256_min_epu16(_mm256_add_epi16(mul8_avx2(src_rb, sa), mul8_avx2(rb, keep)), full);
    __m256i out_ga = _mm256_min_epu16(_mm256_add_epi16(mul8_avx2(src_ga, one), mul8_avx2(ga, keep)), full);
    return _mm256_or_si256(out_rb, _mm256_slli_epi16(out_ga, 8));
}

// Eight pixels over eight.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i blend_over_avx2(__m256i src, __m256i under) {
    const __m256i low_byte = _mm256_set1_epi16(0xFF);
    return blend_over_lanes_avx2(_mm256_and_si256(src, low_byte), _mm256_srli_epi16(src, 8), _mm256_srli_epi32(src, 24),
                                 _mm256_and_si256(under, low_byte), _mm256_srli_epi16(under, 8));
}

}  // namespace software
#endif
