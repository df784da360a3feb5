/*
 * Blends a run of source pixels over a destination run, either directly or after passing each
 * texel through a LookupShade. Each public function hands one index down a chain: the AVX2 loop
 * takes whole groups of eight, the SSE2 loop whole groups of four, and a scalar loop the rest. A
 * loop that is not compiled in, or that the CPU check turns down, leaves the index where it was,
 * so the next one covers its pixels.
 */
#include <cstring>

#include "engine/cpu_features.h"
#include "software/pixel_ops.h"
#include "software/pixel_ops_avx2.h"
#include "software/pixel_ops_sse2.h"
#include "software/quads.h"

namespace software {

namespace {

#if WHORL_X86_AVX2
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i load_avx2(const uint32_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Returns how many pixels are done, a multiple of eight. The target attribute lets this function
// alone use AVX2, so callers must check use_avx2() first.
__attribute__((target("avx2"))) size_t blend_span_avx2(uint32_t* dst, const uint32_t* src, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            blend_over_avx2(load_avx2(src + i), load_avx2(dst + i)));
    return i;
}

// The tables read eight texels at a time; the alpha's not at all when it keeps every alpha.
template <bool kAlphaKept>
__attribute__((target("avx2"))) size_t lookup_blend_span_avx2(uint32_t* dst, const uint32_t* texels, size_t n,
                                                               const LookupShade& shade, const uint32_t* clear) {
    const __m256i red = _mm256_set1_epi32(0xFF), alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const auto* colours = reinterpret_cast<const int*>(shade.colour_of_red);
    const auto* alphas = reinterpret_cast<const int*>(shade.alpha_of_alpha);
    // With a clear colour the destination is never read: every pixel blends over this one value,
    // and dst is only written.
    __m256i under = clear ? _mm256_set1_epi32(static_cast<int>(*clear)) : _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i t = load_avx2(texels + i);
        __m256i a =
            kAlphaKept ? _mm256_and_si256(t, alpha) : _mm256_i32gather_epi32(alphas, _mm256_srli_epi32(t, 24), 4);
        // The low byte of a texel picks its colour entry, so indices run from 0 to 255. Colour and
        // alpha are joined by OR, which needs colour entries whose alpha byte is zero.
        __m256i src = _mm256_or_si256(_mm256_i32gather_epi32(colours, _mm256_and_si256(t, red), 4), a);
        if (!clear) under = load_avx2(dst + i);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), blend_over_avx2(src, under));
    }
    return i;
}
#endif

#if WHORL_SSE2
[[gnu::always_inline]] inline __m128i load_sse2(const uint32_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// From `i` on, four pixels at a time (after the AVX2 loop, its tail).
size_t blend_span_sse2(uint32_t* dst, const uint32_t* src, size_t i, size_t n) {
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), blend_over_sse2(load_sse2(src + i), load_sse2(dst + i)));
    return i;
}

size_t lookup_blend_span_sse2(uint32_t* dst, const uint32_t* texels, size_t i, size_t n, const LookupShade& shade,
                              const uint32_t* clear) {
    __m128i under = clear ? _mm_set1_epi32(static_cast<int>(*clear)) : _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        uint32_t shaded[4];
        // SSE2 has no gather instruction, so the lookups go one by one through the scalar shade
        // and only the blend runs four wide.
        for (size_t k = 0; k < 4; ++k) shaded[k] = shade(texels[i + k], 0);
        if (!clear) under = load_sse2(dst + i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), blend_over_sse2(load_sse2(shaded), under));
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
    // Goes on from the AVX2 loop's index. With n = 23 and both in use, AVX2 does pixels 0 to 15,
    // SSE2 16 to 19, and the scalar loop 20 to 22.
    if (engine::use_sse2()) i = blend_span_sse2(dst, src, i, n);
#endif
    // The scalar blend_over takes the destination first, the vector versions the source first.
    for (; i < n; ++i) dst[i] = blend_over(dst[i], src[i]);
}

void lookup_blend_span(uint32_t* dst, const uint32_t* texels, size_t n, const LookupShade& shade,
                       const uint32_t* clear) {
    size_t i = 0;
#if WHORL_X86_AVX2
    if (engine::use_avx2())
        i = shade.alpha_kept ? lookup_blend_span_avx2<true>(dst, texels, n, shade, clear)
                             : lookup_blend_span_avx2<false>(dst, texels, n, shade, clear);
#endif
#if WHORL_SSE2
    if (engine::use_sse2()) i = lookup_blend_span_sse2(dst, texels, i, n, shade, clear);
#endif
    // Handles what is left, or the whole span when no vector loop ran, choosing the clear colour
    // or dst as the loops above do.
    for (; i < n; ++i) dst[i] = blend_over(clear ? *clear : dst[i], shade(texels[i], 0));
}

}  // namespace software
