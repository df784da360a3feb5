#include <cstring>

#include "software/cpu_features.h"
#include "software/pixel_ops.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace software {

namespace {

#if defined(__x86_64__)
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i mul8_avx2(__m256i a, __m256i b) {
    __m256i ab = _mm256_mullo_epi16(a, b);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(ab, _mm256_srli_epi16(ab, 8)), _mm256_set1_epi16(128)),
                             8);
}

// Four pixels in 16-bit lanes: colour scaled by the source alpha, alpha by one,
// plus the old pixel scaled by what the source leaves.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i blend4(__m256i src, __m256i dst) {
    const __m256i alpha_of = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7,
                                              6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
    const __m256i alpha_lanes = _mm256_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1);
    const __m256i full = _mm256_set1_epi16(255);
    __m256i sa = _mm256_shuffle_epi8(src, alpha_of);
    __m256i factor = _mm256_or_si256(_mm256_andnot_si256(alpha_lanes, sa), _mm256_and_si256(alpha_lanes, full));
    __m256i v = _mm256_add_epi16(mul8_avx2(src, factor), mul8_avx2(dst, _mm256_sub_epi16(full, sa)));
    return _mm256_min_epu16(v, full);
}

__attribute__((target("avx2"))) size_t blend_span_avx2(uint32_t* dst, const uint32_t* src, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        __m256i lo = blend4(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(s)), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(d)));
        __m256i hi = blend4(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(s, 1)),
                            _mm256_cvtepu8_epi16(_mm256_extracti128_si256(d, 1)));
        __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), packed);
    }
    return i;
}

#endif

}  // namespace

void blend_span(uint32_t* dst, const uint32_t* src, size_t n) {
    size_t i = 0;
#if defined(__x86_64__)
    if (use_avx2()) i = blend_span_avx2(dst, src, n);
#endif
    for (; i < n; ++i) dst[i] = blend_over(dst[i], src[i]);
}

}  // namespace software
