#include "software/feedback.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "engine/parallel.h"
#include "engine/cpu_features.h"
#include "engine/filters.h"
#include "software/pixel_ops.h"
#include "software/pixel_ops_avx2.h"
#include "software/pixel_ops_sse2.h"
#include "software/quads.h"

namespace software {

using engine::Filter;

namespace {

using engine::FilterDef;

// The taps of a filter of the table (engine/filters.h); only Taps filters get here.
const FilterDef& taps_of(Filter f) { return *engine::filter_def(f); }

// The offsets in texture coordinates, as the shader compiler folds the constants.
void tap_offset(const FilterDef& d, int i, float& ox, float& oy) {
    float angle = static_cast<float>(i) * d.step();
    ox = std::cos(angle) * d.sx;
    oy = std::sin(angle) * d.sy;
}

// The surface drawn onto itself: one quad over it, (0, 0) to (1, 1).
struct SurfaceQuad {
    Plane u[2], v[2];
    SnappedTriangle tri[2];
};

SurfaceQuad surface_quad(int width, int height) {
    auto w = static_cast<float>(width), h = static_cast<float>(height);
    const float tx[2][3] = {{0, w, 0}, {w, w, 0}};
    const float ty[2][3] = {{0, 0, h}, {0, h, h}};
    const float tu[2][3] = {{0, 1, 0}, {1, 1, 0}};
    const float tv[2][3] = {{0, 0, 1}, {0, 1, 1}};
    SurfaceQuad q;
    for (int t = 0; t < 2; ++t) {
        q.u[t] = attribute_plane(tx[t], ty[t], tu[t]);
        q.v[t] = attribute_plane(tx[t], ty[t], tv[t]);
        q.tri[t] = snap_triangle(tx[t], ty[t]);
    }
    return q;
}

// The first column of each row that the second triangle draws.
std::vector<int32_t> triangle_split(const SurfaceQuad& q, int width, int height) {
    std::vector<int32_t> split(static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        int first = 0, last = 0;
        if (triangle_row_span(q.tri[0], y, 0, width, first, last)) split[static_cast<size_t>(y)] = last;
    }
    return split;
}

// Byte = p * centre + q * sum + r, clamped, for colour and for alpha (whose
// p and q scale with the pass's alpha).
struct Coeffs {
    float p_rgb, q_rgb, r_rgb, p_a, q_a, r_a;
};

Coeffs coeffs_for(const FilterDef& d, uint32_t alpha) {
    float va = static_cast<float>(alpha) / 255.0f;
    float fade = 255.0f * static_cast<float>(d.taps) * d.bias;
    return {1.0f / d.divisor(), d.weight / d.divisor(), -fade / d.divisor(), va, d.weight * va, -fade};
}

inline uint32_t finish_channel(float p, float q, float r, uint32_t centre, uint32_t sum) {
    float v = static_cast<float>(centre) * p + static_cast<float>(sum) * q + r;
    v = v < 0.0f ? 0.0f : v;
    v = v > 255.0f ? 255.0f : v;
    return static_cast<uint32_t>(v + 0.5f);
}

// The filtered pixel from its centre texel and the four channel sums,
// blended over the pixel that was there.
inline uint32_t finish_pixel(const Coeffs& k, uint32_t centre, const uint32_t sum[4], uint32_t under) {
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) out |= finish_channel(k.p_rgb, k.q_rgb, k.r_rgb, channel(centre, c), sum[c]) << (8 * c);
    out |= finish_channel(k.p_a, k.q_a, k.r_a, centre >> 24, sum[3]) << 24;
    return blend_over(under, out);
}

}  // namespace

// Taps of one weight, summed before the one multiply.
struct WeightClass {
    uint32_t first, end;  // groups
    uint16_t weight;
};

struct Group {
    int dx, dy;
    uint16_t weight;
};

struct FeedbackPlan {
    Filter filter = Filter::Blur;
    int width = 0, height = 0;
    bool centre_fixed = true;
    std::vector<Group> groups;  // taps at fixed offsets, merged, by weight
    std::vector<WeightClass> classes;
    int dx_min = 0, dx_max = 0;
    int mapped = 0;                  // taps read through maps (then the centre's maps follow when it is not fixed)
    std::vector<int32_t> col_map;    // [(m * 2 + triangle) * width + x]
    std::vector<int32_t> row_map;    // [(m * 2 + triangle) * height + y]
    std::vector<int32_t> split;      // per row
};

FeedbackCache::FeedbackCache() = default;
FeedbackCache::~FeedbackCache() = default;
FeedbackCache::FeedbackCache(FeedbackCache&&) noexcept = default;
FeedbackCache& FeedbackCache::operator=(FeedbackCache&&) noexcept = default;

namespace {

int clamp_index(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

std::unique_ptr<FeedbackPlan> make_plan(Filter filter, int width, int height) {
    auto plan = std::make_unique<FeedbackPlan>();
    FeedbackPlan& p = *plan;
    p.filter = filter;
    p.width = width;
    p.height = height;
    const FilterDef& d = taps_of(filter);
    SurfaceQuad q = surface_quad(width, height);
    p.split = triangle_split(q, width, height);
    auto w = static_cast<size_t>(width), h = static_cast<size_t>(height);

    // Every tap's texel, column by column and row by row, in both triangles.
    auto columns = [&](float ox, int t, std::vector<int32_t>& out) {
        for (int x = 0; x < width; ++x) out.push_back(nearest_texel(q.u[t].at(x, 0) + ox, width));
    };
    auto rows = [&](float oy, int t, std::vector<int32_t>& out) {
        for (int y = 0; y < height; ++y) out.push_back(nearest_texel(q.v[t].at(0, y) + oy, height));
    };
    // The fixed offset of a map, or false when it has none.
    auto fixed = [](const int32_t* m, int n, int& offset) {
        offset = m[n / 2] - n / 2;
        for (int i = 0; i < n; ++i)
            if (m[i] != clamp_index(i + offset, n)) return false;
        return true;
    };
    struct Tap {
        std::vector<int32_t> cols, rows;
        int dx = 0, dy = 0;
        bool fixed = false;
    };
    auto make_tap = [&](float ox, float oy) {
        Tap t;
        for (int tri = 0; tri < 2; ++tri) columns(ox, tri, t.cols);
        for (int tri = 0; tri < 2; ++tri) rows(oy, tri, t.rows);
        int dx0 = 0, dx1 = 0, dy0 = 0, dy1 = 0;
        t.fixed = fixed(t.cols.data(), width, dx0) && fixed(t.cols.data() + w, width, dx1) && dx0 == dx1 &&
                  fixed(t.rows.data(), height, dy0) && fixed(t.rows.data() + h, height, dy1) && dy0 == dy1;
        t.dx = dx0;
        t.dy = dy0;
        return t;
    };
    Tap centre = make_tap(0.0f, 0.0f);
    p.centre_fixed = centre.fixed && centre.dx == 0 && centre.dy == 0;

    std::map<std::pair<int, int>, int> merged;  // (dy, dx) -> weight
    std::vector<Tap> mapped;
    for (int i = 0; i < d.taps; ++i) {
        float ox = 0, oy = 0;
        tap_offset(d, i, ox, oy);
        Tap t = make_tap(ox, oy);
        if (t.fixed && p.centre_fixed)
            ++merged[{t.dy, t.dx}];
        else
            mapped.push_back(std::move(t));
    }
    if (!p.centre_fixed) mapped.push_back(std::move(centre));
    for (const auto& [at, weight] : merged) {
        p.groups.push_back({at.second, at.first, static_cast<uint16_t>(weight)});
        p.dx_min = std::min(p.dx_min, at.second);
        p.dx_max = std::max(p.dx_max, at.second);
    }
    std::stable_sort(p.groups.begin(), p.groups.end(), [](const Group& a, const Group& b) { return a.weight < b.weight; });
    for (uint32_t g = 0; g < p.groups.size(); ++g) {
        if (p.classes.empty() || p.classes.back().weight != p.groups[g].weight)
            p.classes.push_back({g, g, p.groups[g].weight});
        p.classes.back().end = g + 1;
    }
    p.mapped = static_cast<int>(mapped.size()) - (p.centre_fixed ? 0 : 1);
    for (const Tap& t : mapped) {
        p.col_map.insert(p.col_map.end(), t.cols.begin(), t.cols.end());
        p.row_map.insert(p.row_map.end(), t.rows.begin(), t.rows.end());
    }
    return plan;
}

FeedbackPlan& plan_for(Filter filter, int width, int height, FeedbackCache& cache) {
    for (auto& p : cache.plans)
        if (p->filter == filter && p->width == width && p->height == height) return *p;
    // Sizes change rarely (a new room); keep the last few.
    if (cache.plans.size() >= 4) cache.plans.erase(cache.plans.begin());
    cache.plans.push_back(make_plan(filter, width, height));
    return *cache.plans.back();
}

// ---- the vector kernel ----------------------------------------------------------


typedef uint8_t V16u8 __attribute__((vector_size(16)));
typedef uint16_t V16u16 __attribute__((vector_size(32)));
typedef uint16_t V8u16 __attribute__((vector_size(16)));
typedef int32_t V8i32 __attribute__((vector_size(32)));
typedef float V8f32 __attribute__((vector_size(32)));

[[gnu::always_inline]] inline V16u16 load_wide(const uint8_t* p) {
    V16u8 b;
    std::memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, V16u16);
}

[[gnu::always_inline]] inline V16u16 mul8v(V16u16 a, V16u16 b) {
    V16u16 ab = a * b;
    return (ab + (ab >> 8) + 128) >> 8;
}

[[gnu::always_inline]] inline V8f32 to_float(V8u16 v) {
    return __builtin_convertvector(__builtin_convertvector(v, V8i32), V8f32);
}

[[gnu::always_inline]] inline V8u16 finish_half(V8f32 centre, V8f32 sum, V8f32 p, V8f32 q, V8f32 r) {
    V8f32 v = centre * p + sum * q + r;
    V8f32 zero = {}, top = zero + 255.0f;
    v = v < zero ? zero : v;
    v = v > top ? top : v;
    return __builtin_convertvector(__builtin_convertvector(v + 0.5f, V8i32), V8u16);
}

struct RowJob {
    const uint8_t* const* rows;  // per group: its source row, already moved by its dx
    const WeightClass* classes;
    size_t class_count;
    const uint8_t* centre;
    const uint8_t* under;
    // Mapped taps' sums, or null: per pixel red and blue, then (from extra_ga)
    // green and alpha, the lanes the vector kernels sum in.
    const uint16_t* extra_rb;
    const uint16_t* extra_ga;
    uint8_t* out;
    size_t begin, end;  // bytes, a multiple of 16 apart
    V8f32 p, q, r;      // per lane of two pixels
};

// Four pixels at a time: sums of the fixed taps in 16-bit lanes, scaled in
// float, blended in 16-bit lanes. The AVX2 and SSE2 kernels below compute
// the same bytes, eight and four pixels at a time.
void filter_row_generic(const RowJob& j, size_t begin) {
    const V16u16 alpha_lanes = {0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF};
    for (size_t at = begin; at < j.end; at += 16) {
        V16u16 sum = {};
        for (size_t c = 0; c < j.class_count; ++c) {
            V16u16 part = {};
            for (uint32_t g = j.classes[c].first; g < j.classes[c].end; ++g) part += load_wide(j.rows[g] + at);
            sum += part * j.classes[c].weight;
        }
        if (j.extra_rb) {
            V8u16 rb, ga;
            std::memcpy(&rb, j.extra_rb + at / 2, sizeof rb);
            std::memcpy(&ga, j.extra_ga + at / 2, sizeof ga);
            sum += __builtin_shufflevector(rb, ga, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
        }
        V16u16 centre = load_wide(j.centre + at);
        V8u16 c_lo = __builtin_shufflevector(centre, centre, 0, 1, 2, 3, 4, 5, 6, 7);
        V8u16 c_hi = __builtin_shufflevector(centre, centre, 8, 9, 10, 11, 12, 13, 14, 15);
        V8u16 s_lo = __builtin_shufflevector(sum, sum, 0, 1, 2, 3, 4, 5, 6, 7);
        V8u16 s_hi = __builtin_shufflevector(sum, sum, 8, 9, 10, 11, 12, 13, 14, 15);
        V8u16 lo = finish_half(to_float(c_lo), to_float(s_lo), j.p, j.q, j.r);
        V8u16 hi = finish_half(to_float(c_hi), to_float(s_hi), j.p, j.q, j.r);
        V16u16 src = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        V16u16 sa = __builtin_shufflevector(src, src, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
        // Colour is scaled by the source alpha, alpha by one.
        V16u16 factor = (sa & ~alpha_lanes) | (alpha_lanes & 255);
        V16u16 under = load_wide(j.under + at);
        V16u16 blended = mul8v(src, factor) + mul8v(under, 255 - sa);
        V16u16 top = {};
        top += 255;
        blended = blended > top ? top : blended;
        V16u8 packed = __builtin_convertvector(blended, V16u8);
        std::memcpy(j.out + at, &packed, sizeof packed);
    }
}

// The vector kernels never widen a byte with a shuffle. A pixel read as two
// 16-bit lanes holds red | green << 8 and blue | alpha << 8: the taps' lanes
// summed as they are (wrapping) and their high bytes summed apart give green
// and alpha, and red and blue as the one sum less the other times 256, exact
// modulo 2^16 because every true sum is below it (the most, Blur's 100 taps of
// 255, is 25500; a weight multiplies both before they are added). Then each channel of a pixel sits in a 32-bit
// lane of its own (the low or high half of those), is finished in float as
// finish_half does, and is blended over the pixel under it in 16-bit lanes
// again: red with blue, green with alpha, packed back as the one | the other << 8.

// The raw and high-byte sums of kBlocks vectors of pixels side by side, `at`
// bytes on from where `rows` point, over the taps of `classes`: V is a vector
// of 16-bit lanes, the kernel's width. Said as vector arithmetic, which the
// compiler keeps in place across the loops.
template <typename V, int kBlocks>
[[gnu::always_inline]] inline void tap_sums(const uint8_t* const* rows, const WeightClass* classes, size_t class_count,
                                            size_t at, V sum[kBlocks], V high[kBlocks]) {
    for (int b = 0; b < kBlocks; ++b) sum[b] = high[b] = V{};
    for (size_t c = 0; c < class_count; ++c) {
        V s[kBlocks] = {}, h[kBlocks] = {};
        for (uint32_t g = classes[c].first; g < classes[c].end; ++g) {
            const uint8_t* row = rows[g] + at;
            for (int b = 0; b < kBlocks; ++b) {
                V v;
                std::memcpy(&v, row + sizeof(V) * static_cast<size_t>(b), sizeof v);
                s[b] += v;
                h[b] += v >> 8;
            }
        }
        for (int b = 0; b < kBlocks; ++b) {
            sum[b] += s[b] * classes[c].weight;
            high[b] += h[b] * classes[c].weight;
        }
    }
}

#if WHORL_X86_AVX2
// Eight lanes (one channel of eight pixels): centre and sum to the filtered values, as finish_half does.
// Without kBias r is zero, and the sum, of products of numbers none below
// zero, is zero or more: adding r and clamping at zero change no bit.
template <bool kBias>
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i finish_avx2(__m256i c, __m256i s, __m256 p, __m256 q,
                                                                        __m256 r) {
    __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(c), p), _mm256_mul_ps(_mm256_cvtepi32_ps(s), q));
    if constexpr (kBias) v = _mm256_max_ps(_mm256_add_ps(v, r), _mm256_setzero_ps());
    v = _mm256_min_ps(v, _mm256_set1_ps(255.0f));
    return _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(0.5f)));
}

[[gnu::always_inline, gnu::target("avx2")]] inline __m256i load_avx2(const void* at) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(at));
}

struct FinishAvx2 {
    __m256 p_rgb, q_rgb, r_rgb, p_a, q_a, r_a;
};

[[gnu::always_inline, gnu::target("avx2")]] inline FinishAvx2 finish_coeffs_avx2(const RowJob& j) {
    return {_mm256_set1_ps(j.p[0]), _mm256_set1_ps(j.q[0]), _mm256_set1_ps(j.r[0]),
            _mm256_set1_ps(j.p[3]), _mm256_set1_ps(j.q[3]), _mm256_set1_ps(j.r[3])};
}

// Eight pixels from their taps' raw and high-byte sums: finished, blended
// over `under` and stored.
template <bool kSelf, bool kBias>  // under is the centre
[[gnu::always_inline, gnu::target("avx2")]] inline void finish_block_avx2(const RowJob& j, const FinishAvx2& k,
                                                                           size_t at, __m256i sum, __m256i high) {
    const __m256i low_byte = _mm256_set1_epi16(0xFF), low_half = _mm256_set1_epi32(0xFFFF);
    __m256i rb = _mm256_sub_epi16(sum, _mm256_slli_epi16(high, 8)), ga = high;
    if (j.extra_rb) {
        rb = _mm256_add_epi16(rb, load_avx2(j.extra_rb + at / 2));
        ga = _mm256_add_epi16(ga, load_avx2(j.extra_ga + at / 2));
    }
    __m256i centre = load_avx2(j.centre + at);
    __m256i c_rb = _mm256_and_si256(centre, low_byte), c_ga = _mm256_srli_epi16(centre, 8);
    __m256i red = finish_avx2<kBias>(_mm256_and_si256(c_rb, low_half), _mm256_and_si256(rb, low_half), k.p_rgb, k.q_rgb,
                              k.r_rgb);
    __m256i blue = finish_avx2<kBias>(_mm256_srli_epi32(c_rb, 16), _mm256_srli_epi32(rb, 16), k.p_rgb, k.q_rgb, k.r_rgb);
    __m256i green = finish_avx2<kBias>(_mm256_and_si256(c_ga, low_half), _mm256_and_si256(ga, low_half), k.p_rgb, k.q_rgb,
                                k.r_rgb);
    __m256i alpha = finish_avx2<kBias>(_mm256_srli_epi32(c_ga, 16), _mm256_srli_epi32(ga, 16), k.p_a, k.q_a, k.r_a);
    __m256i u_rb = c_rb, u_ga = c_ga;
    if (!kSelf) {
        __m256i under = load_avx2(j.under + at);
        u_rb = _mm256_and_si256(under, low_byte);
        u_ga = _mm256_srli_epi16(under, 8);
    }
    __m256i src_rb = _mm256_or_si256(red, _mm256_slli_epi32(blue, 16));
    __m256i src_ga = _mm256_or_si256(green, _mm256_slli_epi32(alpha, 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(j.out + at),
                        blend_over_lanes_avx2(src_rb, src_ga, alpha, u_rb, u_ga));
}

template <bool kSelf, bool kBias>
__attribute__((target("avx2"))) void filter_row_avx2(const RowJob& job) {
    const RowJob j = job;  // the stores below cannot change it
    const FinishAvx2 k = finish_coeffs_avx2(j);
    size_t at = j.begin;
    for (; at + 128 <= j.end; at += 128) {
        V16u16 sum[4], high[4];
        tap_sums<V16u16, 4>(j.rows, j.classes, j.class_count, at, sum, high);
        for (int b = 0; b < 4; ++b)
            finish_block_avx2<kSelf, kBias>(j, k, at + 32 * static_cast<size_t>(b), reinterpret_cast<__m256i>(sum[b]),
                                     reinterpret_cast<__m256i>(high[b]));
    }
    for (; at + 32 <= j.end; at += 32) {
        V16u16 sum[1], high[1];
        tap_sums<V16u16, 1>(j.rows, j.classes, j.class_count, at, sum, high);
        finish_block_avx2<kSelf, kBias>(j, k, at, reinterpret_cast<__m256i>(sum[0]), reinterpret_cast<__m256i>(high[0]));
    }
    if (at < j.end) filter_row_generic(j, at);
}

#endif

#if WHORL_SSE2
// Four lanes (one channel of four pixels): centre and sum to the filtered values, as finish_half does.
template <bool kBias>
[[gnu::always_inline]] inline __m128i finish_sse2(__m128i c, __m128i s, __m128 p, __m128 q, __m128 r) {
    __m128 v = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(c), p), _mm_mul_ps(_mm_cvtepi32_ps(s), q));
    if constexpr (kBias) v = _mm_max_ps(_mm_add_ps(v, r), _mm_setzero_ps());
    v = _mm_min_ps(v, _mm_set1_ps(255.0f));
    // Truncated as cvttps does; said generically because Emscripten's
    // _mm_cvttps_epi32 goes lane by lane where WebAssembly has one instruction.
    typedef float V4f32 __attribute__((vector_size(16)));
    typedef int32_t V4i32 __attribute__((vector_size(16)));
    return reinterpret_cast<__m128i>(__builtin_convertvector(reinterpret_cast<V4f32>(_mm_add_ps(v, _mm_set1_ps(0.5f))), V4i32));
}

// Four pixels from their taps' raw and high-byte sums, as finish_block_avx2 does eight.
template <bool kSelf, bool kBias>  // under is the centre
[[gnu::always_inline]] inline void finish_block_sse2(const RowJob& j, const __m128 k[6], size_t at, __m128i sum,
                                                     __m128i high) {
    const __m128i low_byte = _mm_set1_epi16(0xFF), low_half = _mm_set1_epi32(0xFFFF);
    auto load = [](const void* from) { return _mm_loadu_si128(static_cast<const __m128i*>(from)); };
    __m128i rb = _mm_sub_epi16(sum, _mm_slli_epi16(high, 8)), ga = high;
    if (j.extra_rb) {
        rb = _mm_add_epi16(rb, load(j.extra_rb + at / 2));
        ga = _mm_add_epi16(ga, load(j.extra_ga + at / 2));
    }
    __m128i centre = load(j.centre + at);
    __m128i c_rb = _mm_and_si128(centre, low_byte), c_ga = _mm_srli_epi16(centre, 8);
    __m128i red = finish_sse2<kBias>(_mm_and_si128(c_rb, low_half), _mm_and_si128(rb, low_half), k[0], k[1], k[2]);
    __m128i blue = finish_sse2<kBias>(_mm_srli_epi32(c_rb, 16), _mm_srli_epi32(rb, 16), k[0], k[1], k[2]);
    __m128i green = finish_sse2<kBias>(_mm_and_si128(c_ga, low_half), _mm_and_si128(ga, low_half), k[0], k[1], k[2]);
    __m128i alpha = finish_sse2<kBias>(_mm_srli_epi32(c_ga, 16), _mm_srli_epi32(ga, 16), k[3], k[4], k[5]);
    __m128i u_rb = c_rb, u_ga = c_ga;
    if (!kSelf) {
        __m128i under = load(j.under + at);
        u_rb = _mm_and_si128(under, low_byte);
        u_ga = _mm_srli_epi16(under, 8);
    }
    __m128i src_rb = _mm_or_si128(red, _mm_slli_epi32(blue, 16));
    __m128i src_ga = _mm_or_si128(green, _mm_slli_epi32(alpha, 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(j.out + at), blend_over_lanes_sse2(src_rb, src_ga, alpha, u_rb, u_ga));
}

template <bool kSelf, bool kBias>
void filter_row_sse2(const RowJob& job) {
    const RowJob j = job;  // the stores below cannot change it
    const __m128 k[6] = {_mm_set1_ps(j.p[0]), _mm_set1_ps(j.q[0]), _mm_set1_ps(j.r[0]),
                         _mm_set1_ps(j.p[3]), _mm_set1_ps(j.q[3]), _mm_set1_ps(j.r[3])};
    size_t at = j.begin;
    for (; at + 64 <= j.end; at += 64) {
        V8u16 sum[4], high[4];
        tap_sums<V8u16, 4>(j.rows, j.classes, j.class_count, at, sum, high);
        for (int b = 0; b < 4; ++b)
            finish_block_sse2<kSelf, kBias>(j, k, at + 16 * static_cast<size_t>(b), reinterpret_cast<__m128i>(sum[b]),
                                     reinterpret_cast<__m128i>(high[b]));
    }
    for (; at < j.end; at += 16) {
        V8u16 sum[1], high[1];
        tap_sums<V8u16, 1>(j.rows, j.classes, j.class_count, at, sum, high);
        finish_block_sse2<kSelf, kBias>(j, k, at, reinterpret_cast<__m128i>(sum[0]), reinterpret_cast<__m128i>(high[0]));
    }
}
#endif

void filter_row(const RowJob& j) {
    [[maybe_unused]] bool self = j.under == j.centre, bias = j.r[0] != 0.0f || j.r[3] != 0.0f;
#if WHORL_X86_AVX2
    if (engine::use_avx2()) {
        constexpr void (*kernels[4])(const RowJob&) = {filter_row_avx2<false, false>, filter_row_avx2<false, true>,
                                                       filter_row_avx2<true, false>, filter_row_avx2<true, true>};
        return kernels[(self ? 2 : 0) + (bias ? 1 : 0)](j);
    }
#endif
#if WHORL_SSE2
    if (engine::use_sse2()) {
        constexpr void (*kernels[4])(const RowJob&) = {filter_row_sse2<false, false>, filter_row_sse2<false, true>,
                                                       filter_row_sse2<true, false>, filter_row_sse2<true, true>};
        return kernels[(self ? 2 : 0) + (bias ? 1 : 0)](j);
    }
#endif
    filter_row_generic(j, j.begin);
}

// Scratch rows of one worker thread.
struct RowScratch {
    std::vector<const uint8_t*> rows;
    std::vector<uint16_t> extra;  // mapped taps: red, blue per pixel, then green, alpha
    std::vector<uint32_t> edges;  // per group, what it reads at an edge
    std::vector<const uint8_t*> edge_rows;
};

void apply_rows(const FeedbackPlan& p, const Coeffs& k, const uint32_t* in, const uint32_t* under, uint32_t* out,
                size_t y_begin, size_t y_end) {
    thread_local RowScratch rs;
    const int w = p.width, h = p.height;
    auto uw = static_cast<size_t>(w), uh = static_cast<size_t>(h);
    bool any_mapped = p.mapped > 0 || !p.centre_fixed;
    if (any_mapped) rs.extra.assign(4 * uw, 0);
    // Columns every fixed tap reads inside the row, done by the vector kernel.
    // The edges are as wide as the farthest tap reaches, in blocks of eight
    // pixels; a row too narrow for two edges and a block goes pixel by pixel.
    int reach = std::max(-p.dx_min, p.dx_max), edge = (reach + 7) / 8 * 8;
    edge = std::max(edge, 8);
    bool vector_rows = p.centre_fixed && w >= 2 * edge + 8;
    if (vector_rows) {
        rs.edges.resize(p.groups.size() * static_cast<size_t>(edge));
        rs.edge_rows.resize(p.groups.size());
    }
    const V8f32 pv = {k.p_rgb, k.p_rgb, k.p_rgb, k.p_a, k.p_rgb, k.p_rgb, k.p_rgb, k.p_a};
    const V8f32 qv = {k.q_rgb, k.q_rgb, k.q_rgb, k.q_a, k.q_rgb, k.q_rgb, k.q_rgb, k.q_a};
    const V8f32 rv = {k.r_rgb, k.r_rgb, k.r_rgb, k.r_a, k.r_rgb, k.r_rgb, k.r_rgb, k.r_a};

    // Taps read through maps, summed per channel over row y; the centre's own maps last.
    uint32_t centre_mapped_row[2] = {0, 0};
    auto mapped_sums = [&](size_t yy) {
        std::fill(rs.extra.begin(), rs.extra.end(), 0);
        int split = p.split[yy];
        for (int m = 0; m < p.mapped; ++m) {
            for (int t = 0; t < 2; ++t) {
                const int32_t* cols = p.col_map.data() + (static_cast<size_t>(m) * 2 + t) * uw;
                auto r = static_cast<size_t>(p.row_map[(static_cast<size_t>(m) * 2 + t) * uh + yy]);
                const uint32_t* src = in + r * uw;
                int x0 = t == 0 ? 0 : split, x1 = t == 0 ? split : w;
                for (int x = x0; x < x1; ++x) {
                    uint32_t px = src[cols[x]];
                    uint16_t* rb = rs.extra.data() + 2 * static_cast<size_t>(x);
                    uint16_t* ga = rb + 2 * uw;
                    rb[0] = static_cast<uint16_t>(rb[0] + (px & 0xFFu));
                    ga[0] = static_cast<uint16_t>(ga[0] + ((px >> 8) & 0xFFu));
                    rb[1] = static_cast<uint16_t>(rb[1] + ((px >> 16) & 0xFFu));
                    ga[1] = static_cast<uint16_t>(ga[1] + (px >> 24));
                }
            }
        }
        if (!p.centre_fixed) {
            for (int t = 0; t < 2; ++t)
                centre_mapped_row[t] =
                    static_cast<uint32_t>(p.row_map[(static_cast<size_t>(p.mapped) * 2 + t) * uh + yy]);
        }
    };

    if (!vector_rows) {
        for (size_t yy = y_begin; yy < y_end; ++yy) {
            auto y = static_cast<int>(yy);
            if (any_mapped) mapped_sums(yy);
            const uint32_t* centre_row = in + yy * uw;
            for (int x = 0; x < w; ++x) {
                uint32_t sum[4] = {0, 0, 0, 0};
                for (const Group& g : p.groups) {
                    auto r = static_cast<size_t>(clamp_index(y + g.dy, h));
                    uint32_t px = in[r * uw + static_cast<size_t>(clamp_index(x + g.dx, w))];
                    for (int c = 0; c < 4; ++c) sum[c] += g.weight * channel(px, c);
                }
                if (any_mapped)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += rs.extra[2 * static_cast<size_t>(x) + (c & 1 ? 2 * uw : 0) +
                                           static_cast<size_t>(c >> 1)];
                uint32_t centre = centre_row[x];
                if (!p.centre_fixed) {
                    int t = x < p.split[yy] ? 0 : 1;
                    const int32_t* cols = p.col_map.data() + (static_cast<size_t>(p.mapped) * 2 + t) * uw;
                    centre = in[centre_mapped_row[t] * uw + static_cast<size_t>(cols[x])];
                }
                size_t at = yy * uw + static_cast<size_t>(x);
                out[at] = finish_pixel(k, centre, sum, under[at]);
            }
        }
        return;
    }

    // Columns [x0 + from, x0 + from + n) of row y by the vector kernel, each
    // group reading from where `rows` point for column x0 on.
    auto run = [&](size_t yy, const uint8_t* const* rows, int x0, int from, int n) {
        size_t at = yy * uw + static_cast<size_t>(x0);
        RowJob j{rows,
                 p.classes.data(),
                 p.classes.size(),
                 reinterpret_cast<const uint8_t*>(in + at),
                 reinterpret_cast<const uint8_t*>(under + at),
                 any_mapped ? rs.extra.data() + 2 * static_cast<size_t>(x0) : nullptr,
                 any_mapped ? rs.extra.data() + 2 * uw + 2 * static_cast<size_t>(x0) : nullptr,
                 reinterpret_cast<uint8_t*>(out + at),
                 4 * static_cast<size_t>(from),
                 4 * static_cast<size_t>(from + n),
                 pv,
                 qv,
                 rv};
        filter_row(j);
    };
    // The edges through short copies of what each group reads there,
    // clamped, so they take the vector kernel too; the middle straight
    // from the rows, its last block overlapping the one before.
    auto edge_side = [&](size_t yy, int side) {
        auto y = static_cast<int>(yy);
        int x0 = side == 0 ? 0 : w - edge;
        for (size_t g = 0; g < p.groups.size(); ++g) {
            const uint32_t* src = in + static_cast<size_t>(clamp_index(y + p.groups[g].dy, h)) * uw;
            int from = x0 + p.groups[g].dx, i = 0;
            if (from >= 0 && from + edge <= w) {  // a tap that stays on the row reads it as it is
                rs.edge_rows[g] = reinterpret_cast<const uint8_t*>(src + from);
                continue;
            }
            uint32_t* copy = rs.edges.data() + g * static_cast<size_t>(edge);
            // The row's end pixel where the tap falls off it, the rest as it is.
            for (; i < edge && from + i < 0; ++i) copy[i] = src[0];
            int inside = std::min(edge, w - from) - i;
            if (inside > 0) std::memcpy(copy + i, src + from + i, 4 * static_cast<size_t>(inside));
            for (i += std::max(inside, 0); i < edge; ++i) copy[i] = src[w - 1];
            rs.edge_rows[g] = reinterpret_cast<const uint8_t*>(copy);
        }
        run(yy, rs.edge_rows.data(), x0, 0, edge);
    };
    rs.rows.resize(p.groups.size());
    const int middle = w - 2 * edge, blocks = middle / 8 * 8;
    for (size_t yy = y_begin; yy < y_end; ++yy) {
        for (size_t g = 0; g < p.groups.size(); ++g) {
            auto r = static_cast<size_t>(clamp_index(static_cast<int>(yy) + p.groups[g].dy, h));
            // Where the group reads for the first column after the left edge.
            rs.rows[g] = reinterpret_cast<const uint8_t*>(in + r * uw + static_cast<size_t>(edge + p.groups[g].dx));
        }
        if (any_mapped) mapped_sums(yy);
        edge_side(yy, 0);
        run(yy, rs.rows.data(), edge, 0, blocks);
        if (blocks < middle) run(yy, rs.rows.data(), edge, middle - 8, 8);
        edge_side(yy, 1);
    }
}

}  // namespace

void feedback_apply(Filter filter, const uint32_t* in, const uint32_t* under, uint32_t* out, int width, int height,
                    uint32_t alpha, FeedbackCache& cache) {
    const FilterDef* def = engine::filter_def(filter);
    if (width <= 0 || height <= 0 || !def || def->kind != engine::FilterKind::Taps) return;
    const FeedbackPlan& p = plan_for(filter, width, height, cache);
    Coeffs k = coeffs_for(taps_of(filter), alpha);
    engine::parallel_for(static_cast<size_t>(height), 4, [&](size_t y0, size_t y1, size_t) {
        apply_rows(p, k, in, under, out, y0, y1);
    });
}

FeedbackShape feedback_shape(Filter filter, int width, int height, FeedbackCache& cache) {
    const FeedbackPlan& p = plan_for(filter, width, height, cache);
    return {static_cast<int>(p.groups.size()), p.mapped, p.centre_fixed};
}

void feedback_reference(Filter filter, const uint32_t* in, const uint32_t* under, uint32_t* out, int width, int height,
                        uint32_t alpha) {
    // The shader's arithmetic, tap by tap in float, every texel found afresh.
    const FilterDef& d = taps_of(filter);
    SurfaceQuad q = surface_quad(width, height);
    std::vector<int32_t> split = triangle_split(q, width, height);
    float va = static_cast<float>(alpha) / 255.0f;
    auto uw = static_cast<size_t>(width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int t = x < split[static_cast<size_t>(y)] ? 0 : 1;
            float u = q.u[t].at(x, y), v = q.v[t].at(x, y);
            auto texel = [&](float ox, float oy, float c[4]) {
                int tx = nearest_texel(u + ox, width), ty = nearest_texel(v + oy, height);
                uint32_t px = in[static_cast<size_t>(ty) * uw + static_cast<size_t>(tx)];
                for (int i = 0; i < 4; ++i) c[i] = static_cast<float>(channel(px, i)) / 255.0f;
                c[3] *= va;
            };
            float c[4], s[4];
            texel(0, 0, c);
            for (int i = 0; i < d.taps; ++i) {
                float ox = 0, oy = 0;
                tap_offset(d, i, ox, oy);
                texel(ox, oy, s);
                for (int ch = 0; ch < 4; ++ch) c[ch] += s[ch] * d.weight - d.bias;
            }
            uint32_t px = 0;
            for (int ch = 0; ch < 3; ++ch) px |= unorm8(c[ch] / d.divisor()) << (8 * ch);
            px |= unorm8(c[3]) << 24;
            size_t at = static_cast<size_t>(y) * uw + static_cast<size_t>(x);
            out[at] = blend_over(under[at], px);
        }
    }
}

}  // namespace software
