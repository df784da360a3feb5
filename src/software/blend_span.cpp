#include <cstring>

#include "engine/cpu_features.h"
#include "software/pixel_ops.h"
#include "software/pixel_ops_avx2.h"
#include "software/pixel_ops_sse2.h"

namespace software {

namespace {

#if WHORL_X86_AVX2
__attribute__((target("avx2"))) size_t blend_span_avx2(uint32_t* dst, const uint32_t* src, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        __m256i lo = blend_over_avx2(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(s)),
                                     _mm256_cvtepu8_epi16(_mm256_castsi256_si128(d)));
        __m256i hi = blend_over_avx2(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(s, 1)),
                                     _mm256_cvtepu8_epi16(_mm256_extracti128_si256(d, 1)));
        __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), packed);
    }
    return i;
}

#endif

#if WHORL_SSE2
// From `i` on, four pixels at a time (after the AVX2 loop, its tail).
size_t blend_span_sse2(uint32_t* dst, const uint32_t* src, size_t i, size_t n) {
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        __m128i lo = blend_over_sse2(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
        __m128i hi = blend_over_sse2(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
    return i;
}
#endif

}  // namespace

void blend_span(uint32_t* dst, const uint32_t* src, size_t n) {
    size_t i = 0;
#if WHORL_X86_AVX2
    if (engine::use_avx2()) i = blend_span_avx2(dst, src, n);
#endif
#if WHORL_SSE2
    if (engine::use_sse2()) i = blend_span_sse2(dst, src, i, n);
#endif
    for (; i < n; ++i) dst[i] = blend_over(dst[i], src[i]);
}

}  // namespace software
