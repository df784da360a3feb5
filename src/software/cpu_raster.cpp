#include "software/cpu_raster.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "engine/cpu_features.h"
#include "engine/draw.h"
#include "engine/parallel.h"
#include "engine/shapes.h"
#include "software/pixel_ops.h"

// The float arithmetic below is written operation by operation as llvmpipe
// does it; no multiply and add may be fused, which this library's build
// forbids (-ffp-contract=off in its CMakeLists.txt).

namespace software {

namespace {

using engine::ColorVertex;
using engine::DrawBatch;
using engine::ShapeBatch;
using engine::chunk_count;
using engine::parallel_for;
using engine::streaming_chunk;

struct Clip {
    int x0, x1, y0, y1;  // columns [x0, x1), rows [y0, y1)
};

// A shape whose pixels fit in a small box, as it is worked out: row r of the
// box is `bits[r]`, bit c its column x + c. The box lies within the target.
constexpr int kMaskSize = 16;
struct RasterMask {
    int32_t x, y;
    uint32_t rgba;
    uint16_t bits[kMaskSize];
};
// A mask as the bins keep it (RasterChunk::masks): its words before the rows.
constexpr size_t kMaskHead = 7;
// A value of 32 bits in two words, the low half first.
inline void put_words(uint16_t* w, uint32_t v) {
    w[0] = static_cast<uint16_t>(v);
    w[1] = static_cast<uint16_t>(v >> 16);
}
// A mask's head: x, y and rgba in two words each, then its count of rows.
inline void put_mask_head(uint16_t* w, int32_t x, int32_t y, uint32_t rgba, int32_t rows) {
    put_words(w, static_cast<uint32_t>(x));
    put_words(w + 2, static_cast<uint32_t>(y));
    put_words(w + 4, rgba);
    w[6] = static_cast<uint16_t>(rows);
}

// A covered pixel takes the colour, or has it blended over what is there.
template <bool kBlend>
void plot(uint32_t& pixel, uint32_t rgba) {
    if constexpr (kBlend)
        pixel = blend_over(pixel, rgba);
    else
        pixel = rgba;
}

// Where the fills put the pixels they cover: the target, or a mask. A fill
// hands over a pixel, a run of rows in one column or of columns in one row.
template <bool kBlend>
struct PixelPut {
    uint32_t* pixels;
    int64_t width;
    uint32_t rgba;
    void operator()(int64_t x, int64_t y) const { plot<kBlend>(pixels[y * width + x], rgba); }
    void column(int64_t x, int64_t y0, int64_t y1) const {
        for (int64_t y = y0; y <= y1; ++y) (*this)(x, y);
    }
    void row(int64_t y, int64_t x0, int64_t x1) const {
        for (int64_t x = x0; x <= x1; ++x) (*this)(x, y);
    }
};
struct MaskPut {
    RasterMask& mask;
    bool twice = false;  // some pixel covered by two of the shape's primitives
    void mark(int64_t y, uint32_t bits) { mark_row(static_cast<int32_t>(y - mask.y), bits); }
    void mark_row(int32_t r, uint32_t bits) {
        uint16_t& w = mask.bits[r];
        twice = twice || (w & bits) != 0;
        w = static_cast<uint16_t>(w | bits);
    }
    void operator()(int64_t x, int64_t y) { mark(y, 1u << (x - mask.x)); }
    void column(int64_t x, int64_t y0, int64_t y1) {
        for (int64_t y = y0; y <= y1; ++y) (*this)(x, y);
    }
    void row(int64_t y, int64_t x0, int64_t x1) { mark(y, (2u << (x1 - mask.x)) - (1u << (x0 - mask.x))); }
};



// Off in tests only: small discs go the generic way, the shortcut's twin.
bool shortcuts_on = true;
bool shortcuts_allowed() { return shortcuts_on; }

// ---- lines ------------------------------------------------------------------

// A line set up: the cells whose centre lies in [lo, hi) on the major axis,
// from the near edge (minor coordinate less half a pixel, at lo and at hi) to
// one pixel beyond it, in 1/256 pixel.
struct RasterLine {
    int32_t lo, hi, near_lo, near_hi;
    bool xmajor;
};


// Line set-up in lanes: one line in plain floats, or eight in a vector (GCC's
// vector extension: SSE2 on any x86-64, AVX2 where the CPU switch allows),
// every lane the same IEEE operations, so the same lines either way.
using F8 = float __attribute__((vector_size(32)));
using I8 = int32_t __attribute__((vector_size(32)));
using U8 = uint32_t __attribute__((vector_size(32)));
using D8 = double __attribute__((vector_size(64)));
template <class F>
struct LanesOf {
    using I = int32_t;
    using D = double;
};
template <>
struct LanesOf<F8> {
    using I = I8;
    using D = D8;
};

template <class To, class From>
[[gnu::always_inline]] inline To convert(From v) {
    if constexpr (std::is_floating_point_v<From> && std::is_integral_v<To>) {
        // As the vector conversion does it: NaN and what lies out of range give
        // the integer's minimum (a plain cast of them is undefined).
        constexpr auto least = static_cast<From>(std::numeric_limits<To>::min());
        return v >= least && v < -least ? static_cast<To>(v) : std::numeric_limits<To>::min();
    } else if constexpr (std::is_arithmetic_v<From>)
        return static_cast<To>(v);
    else
        return __builtin_convertvector(v, To);
}
template <class F>
[[gnu::always_inline]] inline F abs_of(F v) {
    if constexpr (std::is_arithmetic_v<F>)
        return std::fabs(v);
    else
        return reinterpret_cast<F>(reinterpret_cast<I8>(v) & 0x7FFFFFFF);
}
// Every lane the least (or greatest) of v's lanes, by halves: no lane is read alone.
template <class V>
[[gnu::always_inline]] inline V lanes_least(V v) {
    v = __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3) < v ? __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3) : v;
    v = __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5) < v ? __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5) : v;
    return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6) < v ? __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6)
                                                                   : v;
}
template <class V>
[[gnu::always_inline]] inline V lanes_most(V v) {
    return -lanes_least(-v);
}
// Whether any lane is not 0, by halves as 64-bit words.
[[gnu::always_inline]] inline bool any_lane(I8 v) {
    using Q = uint64_t __attribute__((vector_size(32)));
    Q w = reinterpret_cast<Q>(v);
    w |= __builtin_shufflevector(w, w, 2, 3, 0, 1);
    w |= __builtin_shufflevector(w, w, 1, 0, 3, 2);
    return w[0] != 0;
}
// Exact for |v| < 2^31, cheaper than the library call.
template <class F>
[[gnu::always_inline]] inline F floor_of(F v) {
    F t = convert<F>(convert<typename LanesOf<F>::I>(v));
    return t > v ? t - 1.0f : t;
}
// Line positions snap to the nearest 1/256, ties away from zero. In lanes in
// floats, with the same answer: v * 256 is exact, and so is what is left of it
// past its truncation (Sterbenz), which moves the truncation away from zero
// from a half on.
template <class F>
[[gnu::always_inline]] inline typename LanesOf<F>::I snap_away(F v) {
    if constexpr (std::is_arithmetic_v<F>) {
        double t = static_cast<double>(v) * 256.0;
        return convert<int32_t>(t >= 0 ? t + 0.5 : t - 0.5);
    } else {
        F8 t = v * 256.0f;
        I8 i = convert<I8>(t);
        F8 f = t - convert<F8>(i);
        // Comparisons give -1 for true. NaN and what is out of range stay the minimum, as the doubles' conversion gives.
        return i + ((-(f >= 0.5f) + (f <= -0.5f)) & (i != std::numeric_limits<int32_t>::min()));
    }
}

template <class F>
struct LineLanes {
    typename LanesOf<F>::I lo, hi, near_lo, near_hi, xmajor, drawn;  // xmajor, drawn: non-zero when so
};

// Each end moves to a pixel boundary before the line is snapped where its own
// pixel's diamond says the end pixel is drawn (start) or not (end) but the
// parallelogram cut at the end itself would say otherwise; decided on `ad` and
// `bd`, the end's offsets from its pixel centre along the major and minor
// axes, `fwd` (the line runs towards larger major coordinates) and `db`, its
// extent on the minor axis. The exact-zero and corner cases are llvmpipe's
// answers, measured. Then the ends and the near edge are snapped relative to
// pixel centres, and the width added once snapped: the far side is always
// exactly one pixel from the near one.
template <class F>
[[gnu::always_inline]] inline LineLanes<F> setup_lanes(F x1, F y1, F x2, F y2) {
    const F zero = x1 * 0.0f, one = zero + 1.0f;  // vertices are finite
    F dx = x2 - x1, dy = y2 - y1;
    auto xmajor = abs_of(dx) >= abs_of(dy);
    F a1 = xmajor ? x1 : y1, b1 = xmajor ? y1 : x1;
    F a2 = xmajor ? x2 : y2, b2 = xmajor ? y2 : x2;
    F da = xmajor ? dx : dy, db = xmajor ? dy : dx;
    auto fwd = da > 0.0f;
    F fa1 = floor_of(a1), fb1 = floor_of(b1), fa2 = floor_of(a2), fb2 = floor_of(b2);
    F ad1 = (a1 - fa1) - 0.5f, bd1 = (b1 - fb1) - 0.5f;
    F ad2 = (a2 - fa2) - 0.5f, bd2 = (b2 - fb2) - 0.5f;
    F boundary = fwd ? zero : one;  // the side of the pixel the line leaves by
    auto inside = abs_of(ad1) + abs_of(bd1) < 0.5f;
    auto corner = (ad1 == 0.0f) & (bd1 == -0.5f);
    auto start_x = fwd ? corner | (inside & (ad1 > 0.0f))
                       : ((bd1 == -0.5f) & (db == 0.0f)) ? ad1 > 0.0f
                                                         : corner ? db > 0.0f : inside & (ad1 <= 0.0f);
    auto start_y = fwd ? (corner ? db > 0.0f : inside & (ad1 >= 0.0f)) : corner | (inside & (ad1 < 0.0f));
    inside = abs_of(ad2) + abs_of(bd2) < 0.5f;
    corner = (ad2 == 0.0f) & (bd2 == -0.5f);
    auto diagonal = abs_of(da) == abs_of(db);
    auto end_x = fwd ? (corner == 0) & inside & (ad2 >= 0.0f)
                     : corner | (diagonal & (db > 0.0f) & (ad2 == -0.5f) & (bd2 == 0.0f)) | (inside & (ad2 <= 0.0f));
    auto end_y = fwd ? corner | (inside & (ad2 >= 0.0f)) : (corner == 0) & inside & (ad2 <= 0.0f);
    F as = (xmajor ? start_x : start_y) ? fa1 + boundary : a1;
    F ae = (xmajor ? end_x : end_y) ? fa2 + boundary : a2;
    F slope = db / da;
    F bs = b1 + (as - a1) * slope;
    F be = b2 + (ae - a2) * slope;
    auto s = snap_away(as - 0.5f) + static_cast<int32_t>(kHalf);
    auto e = snap_away(ae - 0.5f) + static_cast<int32_t>(kHalf);
    auto ns = snap_away(bs - 0.5f), ne = snap_away(be - 0.5f);
    auto up = s < e;
    LineLanes<F> l;
    l.lo = up ? s : e, l.hi = up ? e : s, l.near_lo = up ? ns : ne, l.near_hi = up ? ne : ns;
    l.xmajor = xmajor;
    // Nothing when it has no length, or the moved ends crossed.
    l.drawn = ((dx != 0.0f) | (dy != 0.0f)) & (fwd ? up : s > e);
    return l;
}

bool line_setup(const ColorVertex* v, RasterLine& q) {
    LineLanes<float> l = setup_lanes(v[0].x, v[0].y, v[1].x, v[1].y);
    q = {l.lo, l.hi, l.near_lo, l.near_hi, l.xmajor != 0};
    return l.drawn != 0;
}

// Eight lines set up in lanes into `out`; bit i of the result says line i is drawn.
template <class F = F8>
[[gnu::always_inline]] inline unsigned setup_eight(F x1, F y1, F x2, F y2, RasterLine* out) {
    LineLanes<F> l = setup_lanes(x1, y1, x2, y2);
    unsigned drawn = 0;
    for (int i = 0; i < 8; ++i) {
        out[i] = {l.lo[i], l.hi[i], l.near_lo[i], l.near_hi[i], l.xmajor[i] != 0};
        drawn |= (l.drawn[i] != 0 ? 1u : 0u) << i;
    }
    return drawn;
}
// Eight lines from `v`, two vertices each.
[[gnu::always_inline]] inline unsigned setup_eight_vertices(const ColorVertex* v, RasterLine* out) {
    F8 x1, y1, x2, y2;
    for (int i = 0; i < 8; ++i) x1[i] = v[2 * i].x, y1[i] = v[2 * i].y, x2[i] = v[2 * i + 1].x, y2[i] = v[2 * i + 1].y;
    return setup_eight(x1, y1, x2, y2, out);
}
// A side of a small shape's rim set up for its mask: the major cells [k0, k1]
// and at k0 the two long edges' bounds on the minor cell, as quotient and
// remainder (EdgeStep's, below), found in lanes with no division. When the
// side's minor extent passes its major one (a snapped end moved) that is left
// to fill_line: `quick` 0. Eight sides, lane i side i, as the lanes leave them.
// The far edge lies a pixel beyond the near one, one of the two in and the
// other out: the upper bound is always the lower one's quotient plus one, and
// a quick side's cell is one pixel.
struct MaskLines {
    I8 lo, hi, near_lo, near_hi, xmajor;
    I8 k0, k1, lower_quot, lower_rem, step, den, quick, drawn;  // quick, drawn: -1 or 0
    RasterLine line(int i) const { return {lo[i], hi[i], near_lo[i], near_hi[i], xmajor[i] != 0}; }
};

// A remainder less than two `den` out of [0, den) brought back into it, in lanes.
[[gnu::always_inline]] inline void correct_lanes(I8& quot, I8& rem, I8 den) {
    I8 up = -((rem >= den) + (rem >= den + den));  // comparisons give -1 for true
    I8 down = -((rem < 0) + (rem < -den));
    rem += (down - up) * den;
    quot += up - down;
}

// Eight sides set up for masks, side i from (x1, y1) to (x2, y2) in lane i
// (eight sides of one rim, or a side of each of eight), its vertices within
// its mask's box; lane i of `drawn` says side i is drawn.
// The bounds follow fill_line's: minor cell j is beyond the near edge when
// (256j + 128 - near_lo) * d > m * d_near at major offset m from lo (or equal
// when that edge is in); from the near end's cell the floor is within two, as
// a side slopes by at most one over less than a pixel, and every product
// stays well within 32 bits.
[[gnu::always_inline]] inline void setup_rim_lanes(F8 x1, F8 y1, F8 x2, F8 y2, MaskLines& out) {
    LineLanes<F8> l = setup_lanes(x1, y1, x2, y2);
    // A side not drawn may hold any coordinates: zeroed, its lanes' sums below cannot overflow.
    const I8 keep = l.drawn != 0;
    l.lo &= keep, l.hi &= keep, l.near_lo &= keep, l.near_hi &= keep;
    const int32_t one = static_cast<int32_t>(kOne), half = static_cast<int32_t>(kHalf);
    I8 d = l.hi - l.lo, d_near = l.near_hi - l.near_lo;
    I8 k0 = (l.lo + (half - 1)) >> 8, k1 = (l.hi - (half + 1)) >> 8;  // arithmetic shifts: floors
    I8 m0 = k0 * one + half - l.lo;
    I8 near_in = (l.xmajor == 0) | (d_near <= 0);  // -1 or 0
    I8 from = l.near_lo - half;
    I8 den = d * one;
    I8 lower_quot = from >> 8, lower_rem = m0 * d_near + (from & (one - 1)) * d + near_in;
    correct_lanes(lower_quot, lower_rem, den);
    I8 step = d_near * one;
    I8 quick = (d_near <= d) & (-d_near <= d);
    out = {l.lo, l.hi, l.near_lo, l.near_hi, l.xmajor, k0, k1, lower_quot, lower_rem, step, den, quick, keep};
}
// Eight sides of a rim: side i from (x[i], y[i]) to (x[i + 1], y[i + 1]).
[[gnu::always_inline]] inline void setup_eight_rim(const float* x, const float* y, MaskLines& out) {
    F8 x1, y1, x2, y2;
    std::memcpy(&x1, x, sizeof x1);
    std::memcpy(&y1, y, sizeof y1);
    std::memcpy(&x2, x + 1, sizeof x2);
    std::memcpy(&y2, y + 1, sizeof y2);
    setup_rim_lanes(x1, y1, x2, y2, out);
}
unsigned line_setup_eight(const ColorVertex* v, RasterLine* out) { return setup_eight_vertices(v, out); }
#if WHORL_X86_AVX2
[[gnu::target("avx2")]] unsigned line_setup_eight_avx2(const ColorVertex* v, RasterLine* out) {
    return setup_eight_vertices(v, out);
}
#endif

// The rows (x-major) or columns the parallelogram's minor extent may reach.
void line_minor_range(const RasterLine& q, int64_t& first, int64_t& last) {
    int64_t lo = std::min(q.near_lo, q.near_hi), hi = std::max(q.near_lo, q.near_hi) + kOne;
    first = floor_div(lo - kHalf, kOne);
    last = floor_div(hi - kHalf, kOne);
}

// One edge's bound on the minor cell index as the major cell steps: the bound
// is floor(value / den), value growing by `step` a cell.
struct EdgeStep {
    int64_t quot, rem, step, den;
    void start(int64_t value, int64_t d, int64_t st) {
        den = d;
        step = st;
        // A double quotient is within one of the true floor; the fix-up makes it exact.
        start_near(value, d, st, static_cast<int64_t>(static_cast<double>(value) / static_cast<double>(den)));
    }
    // The same from `near`, known to be within two of the floor: no division.
    void start_near(int64_t value, int64_t d, int64_t st, int64_t near) {
        den = d;
        step = st;
        quot = near;
        rem = value - quot * den;
        correct();
    }
    // A remainder less than two `den` out of [0, den) brought back into it.
    void correct() {
        int64_t up = (rem >= den) + (rem >= 2 * den);
        int64_t down = (rem < 0) + (rem < -den);
        rem += (down - up) * den;
        quot += up - down;
    }
    // The same edge with its value moved by `add`, at most den + 1 either way.
    EdgeStep moved(int64_t add) const {
        EdgeStep e = *this;
        e.rem += add;
        e.correct();
        return e;
    }
    // Steps between cells of one line move the bound by less than two (the
    // parallelogram's sides slope by at most one, give or take a snap).
    void advance() {
        rem += step;
        correct();
    }
};

template <class Put>
void fill_line(const RasterLine& q, const Clip& clip, Put& put) {
    bool xmajor = q.xmajor;
    // Major cells k have centres 256k + 128 in [lo, hi).
    int64_t k0 = floor_div(q.lo - kHalf + kOne - 1, kOne);
    int64_t k1 = floor_div(q.hi - kHalf - 1, kOne);
    int64_t major_min = xmajor ? clip.x0 : clip.y0, major_max = xmajor ? clip.x1 - 1 : clip.y1 - 1;
    int64_t minor_min = xmajor ? clip.y0 : clip.x0, minor_max = xmajor ? clip.y1 - 1 : clip.x1 - 1;
    k0 = std::max(k0, major_min);
    k1 = std::min(k1, major_max);
    if (k0 > k1) return;
    int64_t d = q.hi - q.lo;
    int64_t d_near = static_cast<int64_t>(q.near_hi) - q.near_lo;
    if (k1 - k0 > 8 && d_near != 0) {
        // A long line: only the cells where it can reach the clip's minor range.
        double slope = static_cast<double>(d_near) / static_cast<double>(d);
        double lo_edge = static_cast<double>(minor_min * kOne) - 3.0 * kOne;
        double hi_edge = static_cast<double>((minor_max + 1) * kOne) + 3.0 * kOne;
        double m_a = static_cast<double>(q.lo) + (lo_edge - q.near_lo) / slope;
        double m_b = static_cast<double>(q.lo) + (hi_edge - q.near_lo) / slope;
        double m_min = std::min(m_a, m_b), m_max = std::max(m_a, m_b);
        double k_min = std::floor((m_min - kHalf) / kOne) - 1.0, k_max = std::ceil((m_max - kHalf) / kOne) + 1.0;
        if (!(k_min <= static_cast<double>(k1) && k_max >= static_cast<double>(k0))) return;
        if (k_min > static_cast<double>(k0)) k0 = static_cast<int64_t>(k_min);
        if (k_max < static_cast<double>(k1)) k1 = static_cast<int64_t>(k_max);
    }
    // The top-left rule on the long edges. x-major: the edge above is in when
    // it rises or is flat, the edge below when it falls (both sides slope
    // alike). y-major: the left edge is in, the right one out.
    bool near_in = xmajor ? d_near <= 0 : true;
    bool far_in = xmajor ? d_near > 0 : false;
    // Minor cell j lies beyond the near edge when (256j + 128 - near_lo) * d > (M - lo) * d_near,
    // or equal when that edge is in; likewise short of the far edge, one pixel further.
    int64_t den = kOne * d;
    int64_t m0 = k0 * kOne + kHalf - q.lo;
    int64_t base = m0 * d_near + (q.near_lo - kHalf) * d;
    EdgeStep lower{};
    // From a first cell less than a pixel past `lo`, a side sloping by at most
    // one moves the bound by less than a pixel from the near end's row: the
    // floor is within two of that row's, with no division.
    if (m0 < kOne && std::abs(d_near) <= d)
        lower.start_near(base - (near_in ? 1 : 0), den, kOne * d_near, floor_div(q.near_lo - kHalf, kOne));
    else
        lower.start(base - (near_in ? 1 : 0), den, kOne * d_near);
    EdgeStep upper = lower.moved(kOne * d - (far_in ? 0 : 1) + (near_in ? 1 : 0));
    for (int64_t k = k0;; ++k) {
        int64_t j0 = std::max(lower.quot + 1, minor_min), j1 = std::min(upper.quot, minor_max);
        if (j0 <= j1) xmajor ? put.column(k, j0, j1) : put.row(k, j0, j1);
        if (k == k1) break;
        lower.advance();
        upper.advance();
    }
}

// A short line as the pixels fill_line finds of it over the whole target,
// filed as they are so that no band sets it up again: one pixel a major cell
// (the far edge lies a pixel beyond the near one, one of them in), the minor
// cell stepping by at most one, always the same way. In the bins as
// kWalkWords words: kWalkRef with the count of cells less one (bits 0-3),
// x-major (bit 4), the minor cell stepping down (bit 5) and where it steps
// (bit 6 + i: after cell i); then the first pixel's x and y, and the place
// of its rgba among the chunk's walk colours (a chunk's trail pieces share a
// few colours, and a word a band less keeps a million lines' bins small).
constexpr uint16_t kWalkRef = 0x4000, kRefKind = 0xC000;
constexpr size_t kWalkWords = 4;
constexpr int kWalkCells = 9;
struct WalkPut {
    int64_t major = 0, minor = 0, first_minor = 0;
    int count = 0, dir = 0;
    unsigned steps = 0;
    bool ok = true;  // false when the pixels do not make a walk
    void cell(int64_t k, int64_t j0, int64_t j1) {
        int64_t dj = j0 - minor;
        if (count == 0) {
            major = k, minor = first_minor = j0;
        } else if (k != major + 1 || count == kWalkCells || dj < -1 || dj > 1 || (dj != 0 && dir != 0 && dj != dir)) {
            ok = false;
        } else {
            if (dj != 0) dir = static_cast<int>(dj), steps |= 1u << (count - 1);
            major = k, minor = j0;
        }
        ok = ok && j0 == j1;
        ++count;
    }
    void column(int64_t x, int64_t y0, int64_t y1) { cell(x, y0, y1); }
    void row(int64_t y, int64_t x0, int64_t x1) { cell(y, x0, x1); }
};

// Up to eight line shapes `s` (`n` of them) at scale 1 set up in lanes,
// with their vertices as engine/shapes.h makes them and each one kept only
// when it may show (drawable's test, in lanes), and the walks of those that
// make one within the target found as fill_line steps them from the near
// end's cell (setup_eight_rim's bounds, one pixel a cell): bit i of `walks`
// says lane i of `w` holds line i's head word, its first pixel and its last
// row. Bit i of the result says line i is drawn.
struct WalkLanes {
    I8 head, x, y, y_last;
    LineLanes<F8> set_up;
    RasterLine line(int i) {
        return {set_up.lo[i], set_up.hi[i], set_up.near_lo[i], set_up.near_hi[i], set_up.xmajor[i] != 0};
    }
};
[[gnu::always_inline]] inline unsigned walk_eight_of(const engine::Shape* s, int n, int width, int height,
                                                     WalkLanes& w, unsigned& walks) {
    F8 x1{}, y1{}, x2{}, y2{};
    I8 present{};
    for (int i = 0; i < n; ++i) x1[i] = s[i].a, y1[i] = s[i].b, x2[i] = s[i].c, y2[i] = s[i].d, present[i] = -1;
    // No lambda here takes a vector: one left outlined would take it by another ABI.
    x1 = convert<F8>(convert<D8>(x1) + engine::kLineOffset), y1 = convert<F8>(convert<D8>(y1) + engine::kLineOffset);
    x2 = convert<F8>(convert<D8>(x2) + engine::kLineOffset), y2 = convert<F8>(convert<D8>(y2) + engine::kLineOffset);
    const I8 held = (abs_of(x1) <= kSnapLimit) & (abs_of(y1) <= kSnapLimit) & (abs_of(x2) <= kSnapLimit) &
                    (abs_of(y2) <= kSnapLimit);  // NaN too
    const float margin = 2.0f, fw = static_cast<float>(width), fh = static_cast<float>(height);
    const F8 xmin = x1 < x2 ? x1 : x2, xmax = x1 < x2 ? x2 : x1, ymin = y1 < y2 ? y1 : y2, ymax = y1 < y2 ? y2 : y1;
    const I8 off = (xmax + margin < 0.0f) | (xmin - margin >= fw) | (ymax + margin < 0.0f) | (ymin - margin >= fh);
    const I8 shown = present & held & (off == 0);
    // What is not shown becomes a line of no length at the origin: not drawn.
    x1 = shown ? x1 : 0.0f, y1 = shown ? y1 : 0.0f, x2 = shown ? x2 : 0.0f, y2 = shown ? y2 : 0.0f;
    const LineLanes<F8> l = setup_lanes(x1, y1, x2, y2);
    // Only lines that may show. Lanes read one by one are never const here:
    // GCC 12's sanitizers misread those.
    I8 kept = shown & (l.drawn != 0);
    unsigned drawn = 0;
    for (int i = 0; i < 8; ++i) drawn |= (kept[i] != 0 ? 1u : 0u) << i;
    const int32_t one = static_cast<int32_t>(kOne), half = static_cast<int32_t>(kHalf);
    I8 d = l.hi - l.lo, d_near = l.near_hi - l.near_lo;
    // Short, sloping by at most one; the other lanes zeroed, so that their sums cannot overflow.
    const I8 short_line = kept & (d <= kWalkCells * one) & (d_near <= d) & (-d_near <= d);
    const I8 lo = l.lo & short_line, hi = l.hi & short_line, near_lo = l.near_lo & short_line;
    d &= short_line, d_near &= short_line;
    const I8 k0 = (lo + (half - 1)) >> 8, k1 = (hi - (half + 1)) >> 8;  // arithmetic shifts: floors
    I8 last = k1 - k0;
    const I8 xm = l.xmajor != 0;
    const I8 near_in = (xm == 0) | (d_near <= 0);  // -1 or 0
    const I8 from = near_lo - half, den = d * one, step = d_near * one;
    I8 quot = from >> 8, rem = (k0 * one + half - lo) * d_near + (from & (one - 1)) * d + near_in;
    correct_lanes(quot, rem, den);
    const I8 first = quot + 1;
    I8 j = first, steps = I8{} + 0;
    int longest = 0;
    for (int i = 0; i < 8; ++i) longest = std::max(longest, last[i]);
    for (int t = 0; t < longest && t < kWalkCells - 1; ++t) {
        rem += step;
        correct_lanes(quot, rem, den);
        const I8 more = t < last, next = quot + 1;
        steps |= (more & (next != j)) & (1 << t);
        j = more ? next : j;
    }
    const I8 x = xm ? k0 : first, y = xm ? first : k0, x_last = xm ? k1 : j, y_last = xm ? j : k1;
    I8 inside = short_line & (last >= 0) & (x >= 0) & (x_last >= 0) & (x < width) & (x_last < width) & (y >= 0) &
                (y_last >= 0) & (y < height) & (y_last < height);
    w = {kWalkRef | last | (xm & 16) | ((d_near < 0) & 32) | steps << 6, x, y, y_last, l};
    walks = 0;
    for (int i = 0; i < 8; ++i) walks |= (inside[i] != 0 ? 1u : 0u) << i;
    return drawn;
}
unsigned walk_eight(const engine::Shape* s, int n, int width, int height, WalkLanes& w, unsigned& walks) {
    return walk_eight_of(s, n, width, height, w, walks);
}
#if WHORL_X86_AVX2
[[gnu::target("avx2")]] unsigned walk_eight_avx2(const engine::Shape* s, int n, int width, int height, WalkLanes& w,
                                                 unsigned& walks) {
    return walk_eight_of(s, n, width, height, w, walks);
}
#endif

// A walk's pixels within the band's rows.
template <bool kBlend>
void draw_walk(const uint16_t* w, uint32_t rgba, const Clip& clip, TargetView target) {
    const unsigned head = w[0];
    int x = w[1], y = w[2];
    const int last = static_cast<int>(head & 15), dir = head >> 5 & 1 ? -1 : 1;
    const bool xmajor = head >> 4 & 1;
    for (int i = 0;; ++i) {
        if (y >= clip.y0 && y < clip.y1)
            plot<kBlend>(target.pixels[static_cast<ptrdiff_t>(y) * target.width + x], rgba);
        if (i == last) break;
        int step = head >> (6 + i) & 1 ? dir : 0;
        xmajor ? (x += 1, y += step) : (y += 1, x += step);
    }
}

// Eight sides set up for masks (setup_rim_lanes's) into them, as fill_line
// fills them: the same bounds cell by cell, a cell of every side a step,
// started at each side's first cell, without the search for a long line's
// cells near the clip, as the sides lie within the box: lane i's pixels
// within the box [x0, x1) by [y0, y1) (the mask's, cut to the target), which
// starts at (x0, y0). `to` takes them: to.mark(i, row, bits) for lane i's
// pixels `bits` in row `row` of its mask, and to.slow(i, line, clip) for a
// side that is not `quick`, which goes through fill_line.
template <class To>
[[gnu::always_inline]] inline void fill_rim_lanes(const MaskLines& q, I8 x0, I8 x1, I8 y0, I8 y1, To& to) {
    // Lanes read, never written one by one: a vector built lane by lane costs more than the sides.
    const I8 slow = q.drawn & ~q.quick;
    if (any_lane(slow))
        for (int i = 0; i < 8; ++i)
            if (slow[i]) to.slow(i, q.line(i), Clip{x0[i], x1[i], y0[i], y1[i]});
    const I8 xm = q.xmajor != 0;
    I8 k = q.k0, quot = q.lower_quot, rem = q.lower_rem, on = q.drawn & q.quick & (k <= q.k1);
    for (;;) {
        // x-major: column k, row j; y-major: row k, column j.
        const I8 j = quot + 1, x = xm ? k : j, y = xm ? j : k;
        const I8 in = on & (x >= x0) & (x < x1) & (y >= y0) & (y < y1);
        // Every lane, without a branch: a lane not drawn ORs nothing into a row
        // in range. Shifts of lanes not drawn are kept in range, their bits
        // cleared after; a lane's row above its bits, read from the lanes at once.
        const U8 at = ((U8{} + 1) << U8((x - x0) & 31) & U8(in)) | U8((y - y0) & (kMaskSize - 1)) << 16;
        for (int i = 0; i < 8; ++i) to.mark(i, static_cast<int32_t>(at[i] >> 16), at[i] & 0xFFFF);
        on &= k < q.k1;
        if (!any_lane(on)) break;  // most sides of a small outline have a cell or none
        rem += q.step;
        correct_lanes(quot, rem, q.den);
        k += 1;
    }
}
// Eight sides of a rim (setup_eight_rim's) into its mask.
struct RimInto {
    MaskPut& put;
    uint32_t seen = 0;  // as mark_row, its test on the word as each lane leaves it
    [[gnu::always_inline]] void mark(int, int32_t row, uint32_t bits) {
        uint16_t& w = put.mask.bits[row];
        seen |= w & bits;
        w = static_cast<uint16_t>(w | bits);
    }
    void slow(int, const RasterLine& q, const Clip& clip) { fill_line(q, clip, put); }
};
[[gnu::always_inline]] inline void fill_rim_eight(const float* x, const float* y, const Clip& clip, MaskPut& put) {
    MaskLines q;
    setup_eight_rim(x, y, q);
    RimInto to{put};
    fill_rim_lanes(q, I8{} + clip.x0, I8{} + clip.x1, I8{} + clip.y0, I8{} + clip.y1, to);
    put.twice = put.twice || to.seen != 0;
}
void rim_fill_eight(const float* x, const float* y, const Clip& clip, MaskPut& put) { fill_rim_eight(x, y, clip, put); }
#if WHORL_X86_AVX2
[[gnu::target("avx2")]] void rim_fill_eight_avx2(const float* x, const float* y, const Clip& clip, MaskPut& put) {
    fill_rim_eight(x, y, clip, put);
}
#endif

// ---- triangles ----------------------------------------------------------------

// Snapped vertices with a positive signed area.
struct RasterTriangle {
    int32_t x[3], y[3];
};

bool tri_setup(const ColorVertex* v, RasterTriangle& q) {
    for (int i = 0; i < 3; ++i) {
        q.x[i] = snap_even(v[i].x);
        q.y[i] = snap_even(v[i].y);
    }
    int64_t area = (static_cast<int64_t>(q.x[1]) - q.x[0]) * (static_cast<int64_t>(q.y[2]) - q.y[0]) -
                   (static_cast<int64_t>(q.y[1]) - q.y[0]) * (static_cast<int64_t>(q.x[2]) - q.x[0]);
    if (area == 0) return false;
    if (area < 0) {
        std::swap(q.x[1], q.x[2]);
        std::swap(q.y[1], q.y[2]);
    }
    return true;
}

template <class Put>
void fill_triangle(const RasterTriangle& q, const Clip& clip, Put& put) {
    int64_t x0 = q.x[0], x1 = q.x[1], x2 = q.x[2], y0 = q.y[0], y1 = q.y[1], y2 = q.y[2];
    int64_t c0 = std::max<int64_t>(floor_div(std::min({x0, x1, x2}) - kHalf, kOne), clip.x0);
    int64_t c1 = std::min<int64_t>(floor_div(std::max({x0, x1, x2}) - kHalf, kOne), clip.x1 - 1);
    int64_t r0 = std::max<int64_t>(floor_div(std::min({y0, y1, y2}) - kHalf, kOne), clip.y0);
    int64_t r1 = std::min<int64_t>(floor_div(std::max({y0, y1, y2}) - kHalf, kOne), clip.y1 - 1);
    if (c0 > c1 || r0 > r1) return;
    // Edge i runs from vertex i to i + 1; inside is e >= 0 once the edges that
    // are neither top nor left have given up their ties.
    int64_t px = c0 * kOne + kHalf, py = r0 * kOne + kHalf;
    auto edge = [&](int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t& e, int64_t& sx, int64_t& sy) {
        int64_t ex = bx - ax, ey = by - ay;
        e = ex * (py - ay) - ey * (px - ax) - (top_left(ex, ey) ? 0 : 1);
        sx = -ey * kOne;
        sy = ex * kOne;
    };
    int64_t e0, e1, e2, sx0, sx1, sx2, sy0, sy1, sy2;
    edge(x0, y0, x1, y1, e0, sx0, sy0);
    edge(x1, y1, x2, y2, e1, sx1, sy1);
    edge(x2, y2, x0, y0, e2, sx2, sy2);
    for (int64_t r = r0; r <= r1; ++r, e0 += sy0, e1 += sy1, e2 += sy2) {
        int64_t f0 = e0, f1 = e1, f2 = e2;
        for (int64_t c = c0; c <= c1; ++c, f0 += sx0, f1 += sx1, f2 += sx2)
            if ((f0 | f1 | f2) >= 0) put(c, r);
    }
}

// ---- fans ---------------------------------------------------------------------

constexpr size_t kMaxFan = 64;

// The triangles of a filled circle or ellipse, fanned round its centre, cover
// a convex polygon; they are drawn as that polygon, turning the positive way.
struct RasterFanVertex {
    int32_t x, y;
};

// How many triangles from `t` make one closed fan: one draw call, sharing their
// first vertex, each starting where the one before ended, the last ending
// where the first began. 0 when they do not.
size_t fan_length(const ColorVertex* t, size_t available) {
    const ColorVertex& centre = t[0];
    for (size_t k = 1; k < available && k < kMaxFan; ++k) {
        const ColorVertex* a = t + 3 * k;
        const ColorVertex& before = t[3 * k - 1];
        if (a[0].x != centre.x || a[0].y != centre.y || a[0].seq != centre.seq || a[1].x != before.x ||
            a[1].y != before.y)
            return 0;
        if (a[2].x == t[1].x && a[2].y == t[1].y) return k + 1 >= 3 ? k + 1 : 0;
    }
    return 0;
}

int64_t cross(int64_t ax, int64_t ay, int64_t bx, int64_t by) { return ax * by - ay * bx; }

// Which quarter turn a non-zero vector points into, half-open all round.
int quadrant(int64_t x, int64_t y) {
    if (x > 0 && y >= 0) return 0;
    if (x <= 0 && y > 0) return 1;
    if (x < 0 && y <= 0) return 2;
    return 3;
}

// Snaps a fan of `k` triangles and checks that they tile a convex polygon,
// going round its centre once, every one of them with a positive area. Then
// the pixels they cover are the polygon's under the top-left rule: inside,
// each pixel centre falls to exactly one triangle; on a rim vertex the two
// triangles meeting there agree with the polygon, since where the rim turns
// from a top-left edge to another kind the centre lies below the vertex (and
// above it where it turns back), which settles the spoke between them.
bool fan_setup(const ColorVertex* t, size_t k, RasterFanVertex* out) {
    int64_t cx = snap_even(t[0].x), cy = snap_even(t[0].y);
    int64_t x[kMaxFan], y[kMaxFan];
    for (size_t j = 0; j < k; ++j) {
        x[j] = snap_even(t[3 * j + 1].x) - cx;  // relative to the centre
        y[j] = snap_even(t[3 * j + 1].y) - cy;
    }
    if (cross(x[0], y[0], x[1], y[1]) < 0) {
        std::reverse(x, x + k);
        std::reverse(y, y + k);
    }
    int turns = 0;
    for (size_t j = 0; j < k; ++j) {
        size_t n = (j + 1) % k, nn = (j + 2) % k;
        if (cross(x[j], y[j], x[n], y[n]) <= 0) return false;  // each triangle positive
        if (cross(x[n] - x[j], y[n] - y[j], x[nn] - x[n], y[nn] - y[n]) < 0) return false;  // convex
        turns += (quadrant(x[n], y[n]) - quadrant(x[j], y[j]) + 4) % 4;
    }
    if (turns != 4) return false;  // once round
    for (size_t j = 0; j < k; ++j) out[j] = {static_cast<int32_t>(x[j] + cx), static_cast<int32_t>(y[j] + cy)};
    return true;
}

// A mask's rows of a convex polygon, sixteen columns at once: column c of a
// row is in when every edge's value there, e + c * sx, is not negative (the
// span fill_fan narrows towards, edge by edge). Within a mask's box every
// value fits 32 bits.
using I4 = int32_t __attribute__((vector_size(16)));
struct FanEdges {
    int32_t e[kMaxFan], sx[kMaxFan], sy[kMaxFan];
};
[[gnu::always_inline]] inline void fan_rows_of(const FanEdges& f, size_t n, int width, int rows, uint16_t* out) {
    // Columns 0-7 and 8-15 in two vectors of eight, the width a vector holds.
    const I8 column = {0, 1, 2, 3, 4, 5, 6, 7}, weight = {1, 2, 4, 8, 16, 32, 64, 128};
    I8 lo[kMaxFan], hi[kMaxFan];
    for (size_t i = 0; i < n; ++i) {
        lo[i] = f.e[i] + column * f.sx[i];
        hi[i] = lo[i] + 8 * f.sx[i];
    }
    const I8 in_lo = column <= width, in_hi = column + 8 <= width;
    for (int r = 0; r < rows; ++r) {
        I8 a = in_lo, b = in_hi;
        for (size_t i = 0; i < n; ++i) {
            a &= lo[i] >= 0;
            b &= hi[i] >= 0;
            lo[i] += f.sy[i];
            hi[i] += f.sy[i];
        }
        // The lanes' bits folded together in vector registers, halving each time.
        I8 bits = (a & weight) | ((b & weight) << 8);
        I4 b4 = __builtin_shufflevector(bits, bits, 0, 1, 2, 3) | __builtin_shufflevector(bits, bits, 4, 5, 6, 7);
        I4 b2 = b4 | __builtin_shufflevector(b4, b4, 2, 3, 0, 1);
        out[r] = static_cast<uint16_t>(b2[0] | b2[1]);
    }
}
void fan_rows(const FanEdges& f, size_t n, int width, int rows, uint16_t* out) { fan_rows_of(f, n, width, rows, out); }
#if WHORL_X86_AVX2
[[gnu::target("avx2")]] void fan_rows_avx2(const FanEdges& f, size_t n, int width, int rows, uint16_t* out) {
    fan_rows_of(f, n, width, rows, out);
}
#endif

// The rows of fill_fan's polygon from its edges' values at column c0 of row
// r0, into a mask; false when they do not fit a mask's rows (then the caller
// goes column by column).
bool fan_mask_rows(const int64_t* e, const int64_t* sx, const int64_t* sy, size_t n, int64_t width, int64_t rows,
                   int64_t c0, int64_t r0, MaskPut& put) {
    if (width >= kMaskSize || rows > kMaskSize) return false;
    FanEdges f;
    constexpr int64_t kLimit = int64_t{1} << 30;
    for (size_t i = 0; i < n; ++i) {
        if (std::abs(e[i]) + kMaskSize * (std::abs(sx[i]) + std::abs(sy[i])) >= kLimit) return false;
        f.e[i] = static_cast<int32_t>(e[i]);
        f.sx[i] = static_cast<int32_t>(sx[i]);
        f.sy[i] = static_cast<int32_t>(sy[i]);
    }
    uint16_t out[kMaskSize];
#if WHORL_X86_AVX2
    (engine::use_avx2() ? fan_rows_avx2 : fan_rows)(f, n, static_cast<int>(width), static_cast<int>(rows), out);
#else
    fan_rows(f, n, static_cast<int>(width), static_cast<int>(rows), out);
#endif
    auto shift = static_cast<int>(c0 - put.mask.x);
    for (int64_t r = 0; r < rows; ++r)
        if (out[r]) put.mark(r0 + r, static_cast<uint32_t>(out[r]) << shift);
    return true;
}

template <class Put>
void fill_fan(const RasterFanVertex* v, size_t n, const Clip& clip, Put& put) {
    int64_t xmin = v[0].x, xmax = v[0].x, ymin = v[0].y, ymax = v[0].y;
    for (size_t i = 1; i < n; ++i) {
        xmin = std::min<int64_t>(xmin, v[i].x), xmax = std::max<int64_t>(xmax, v[i].x);
        ymin = std::min<int64_t>(ymin, v[i].y), ymax = std::max<int64_t>(ymax, v[i].y);
    }
    int64_t c0 = std::max<int64_t>(floor_div(xmin - kHalf, kOne), clip.x0);
    int64_t c1 = std::min<int64_t>(floor_div(xmax - kHalf, kOne), clip.x1 - 1);
    int64_t r0 = std::max<int64_t>(floor_div(ymin - kHalf, kOne), clip.y0);
    int64_t r1 = std::min<int64_t>(floor_div(ymax - kHalf, kOne), clip.y1 - 1);
    if (c0 > c1 || r0 > r1) return;
    // Each row's span narrows edge by edge from the box: the polygon is convex,
    // so what every edge lets in is one run of pixels. The edge values are
    // exact at every pixel tried.
    int64_t e[kMaxFan], sx[kMaxFan], sy[kMaxFan];
    int64_t px = c0 * kOne + kHalf, py = r0 * kOne + kHalf;
    for (size_t i = 0; i < n; ++i) {
        const RasterFanVertex& a = v[i];
        const RasterFanVertex& b = v[(i + 1) % n];
        int64_t ex = static_cast<int64_t>(b.x) - a.x, ey = static_cast<int64_t>(b.y) - a.y;
        e[i] = ex * (py - a.y) - ey * (px - a.x) - (top_left(ex, ey) ? 0 : 1);
        sx[i] = -ey * kOne;
        sy[i] = ex * kOne;
    }
    int64_t width = c1 - c0;
    if constexpr (std::is_same_v<Put, MaskPut>) {
        if (fan_mask_rows(e, sx, sy, n, width, r1 - r0 + 1, c0, r0, put)) return;
    }
    for (int64_t r = r0; r <= r1; ++r) {
        int64_t lo = 0, hi = width;
        for (size_t i = 0; i < n && lo <= hi; ++i) {
            int64_t step = sx[i];
            if (step > 0) {
                for (int64_t at = e[i] + lo * step; lo <= hi && at < 0; at += step) ++lo;
            } else if (step < 0) {
                for (int64_t at = e[i] + hi * step; hi >= lo && at < 0; at -= step) --hi;
            } else if (e[i] < 0) {
                hi = lo - 1;
            }
        }
        for (size_t i = 0; i < n; ++i) e[i] += sy[i];
        if (lo <= hi) put.row(r, c0 + lo, c0 + hi);
    }
}

// A disc's fan straight into its mask, eight rim vertices to a vector: the
// vertices snapped as fan_setup snaps them, its checks that the fan tiles a
// convex polygon going round once (false when it does not: the caller then
// sets the triangles up one by one, as each_primitive does), and the edges
// started as fill_fan starts them, for fan_rows. The `n` rim vertices (a
// multiple of eight, the first again after them) lie within a mask's box,
// where every product below fits 32 bits.
// Always inlined, as every helper that takes or gives a vector here: called
// from the AVX2 copy, an outlined one would pass its vectors by another ABI.
[[gnu::always_inline]] inline I8 load_lanes(const int32_t* p) {
    I8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// quadrant() in lanes; the comparisons give -1 for true.
[[gnu::always_inline]] inline I8 quadrant_of(I8 qx, I8 qy) {
    return 3 + 3 * ((qx > 0) & (qy >= 0)) + 2 * ((qx <= 0) & (qy > 0)) + ((qx < 0) & (qy <= 0));
}
[[gnu::always_inline]] inline bool disc_rows_of(const float* x, const float* y, size_t n, float cx, float cy,
                                                const Clip& clip, MaskPut& put) {
    if (n < 8 || n > kMaxFan) return false;
    constexpr double kMagic = 6755399441055744.0;  // as snap_even
    const int32_t csx = snap_even(cx), csy = snap_even(cy);
    int32_t X[kMaxFan + 2], Y[kMaxFan + 2];  // relative to the centre, the first two again at the end
    for (size_t j = 0; j < n; j += 8) {
        F8 fx, fy;
        std::memcpy(&fx, x + j, sizeof fx);
        std::memcpy(&fy, y + j, sizeof fy);
        D8 tx = convert<D8>(fx) * 256.0, ty = convert<D8>(fy) * 256.0;
        I8 sx = convert<I8>((tx + kMagic) - kMagic) - csx, sy = convert<I8>((ty + kMagic) - kMagic) - csy;
        std::memcpy(X + j, &sx, sizeof sx);
        std::memcpy(Y + j, &sy, sizeof sy);
    }
    if (static_cast<int64_t>(X[0]) * Y[1] - static_cast<int64_t>(Y[0]) * X[1] < 0) {
        std::reverse(X, X + n);
        std::reverse(Y, Y + n);
    }
    X[n] = X[0], Y[n] = Y[0], X[n + 1] = X[1], Y[n + 1] = Y[1];
    I8 bad = I8{} + 0, turns = I8{} + 0;
    for (size_t j = 0; j < n; j += 8) {
        I8 ax = load_lanes(X + j), ay = load_lanes(Y + j), bx = load_lanes(X + j + 1), by = load_lanes(Y + j + 1);
        I8 nx = load_lanes(X + j + 2), ny = load_lanes(Y + j + 2);
        bad |= (ax * by - ay * bx) <= 0;                             // each triangle positive
        bad |= ((bx - ax) * (ny - by) - (by - ay) * (nx - bx)) < 0;  // convex
        turns += (quadrant_of(bx, by) - quadrant_of(ax, ay) + 4) & 3;
    }
    int32_t turned = 0;
    for (int i = 0; i < 8; ++i) {
        if (bad[i]) return false;
        turned += turns[i];
    }
    if (turned != 4) return false;  // once round
    int32_t xmin = X[0], xmax = X[0], ymin = Y[0], ymax = Y[0];
    for (size_t j = 1; j < n; ++j) {
        xmin = std::min(xmin, X[j]), xmax = std::max(xmax, X[j]);
        ymin = std::min(ymin, Y[j]), ymax = std::max(ymax, Y[j]);
    }
    int64_t c0 = std::max<int64_t>(floor_div(int64_t{xmin} + csx - kHalf, kOne), clip.x0);
    int64_t c1 = std::min<int64_t>(floor_div(int64_t{xmax} + csx - kHalf, kOne), clip.x1 - 1);
    int64_t r0 = std::max<int64_t>(floor_div(int64_t{ymin} + csy - kHalf, kOne), clip.y0);
    int64_t r1 = std::min<int64_t>(floor_div(int64_t{ymax} + csy - kHalf, kOne), clip.y1 - 1);
    if (c0 > c1 || r0 > r1) return true;
    // The first pixel's centre relative to the disc's.
    auto px = static_cast<int32_t>(c0 * kOne + kHalf - csx), py = static_cast<int32_t>(r0 * kOne + kHalf - csy);
    uint16_t out[kMaskSize];
    auto rows = static_cast<int>(r1 - r0 + 1);
    auto width = static_cast<int>(c1 - c0);
    FanEdges f;
    const int32_t one = static_cast<int32_t>(kOne);
    for (size_t j = 0; j < n; j += 8) {
        I8 ax = load_lanes(X + j), ay = load_lanes(Y + j), ex = load_lanes(X + j + 1) - ax, ey = load_lanes(Y + j + 1) - ay;
        I8 top_left_edge = (ey < 0) | ((ey == 0) & (ex > 0));
        I8 e = ex * (py - ay) - ey * (px - ax) - 1 - top_left_edge, step_x = -ey * one, step_y = ex * one;
        std::memcpy(f.e + j, &e, sizeof e);
        std::memcpy(f.sx + j, &step_x, sizeof step_x);
        std::memcpy(f.sy + j, &step_y, sizeof step_y);
    }
    fan_rows_of(f, n, width, rows, out);
    auto shift = static_cast<int>(c0 - put.mask.x);
    for (int r = 0; r < rows; ++r)
        if (out[r]) put.mark(r0 + r, static_cast<uint32_t>(out[r]) << shift);
    return true;
}

// ---- binning ------------------------------------------------------------------

// Whether a primitive is drawn: its vertices are finite and within
// kSnapLimit (where the integer set-up stays within 64 bits), and it comes
// within `margin` of the target.
bool drawable(const ColorVertex* v, int n, float margin, TargetView t) {
    float xmin = v[0].x, xmax = v[0].x, ymin = v[0].y, ymax = v[0].y;
    for (int i = 0; i < n; ++i) {
        if (!(std::fabs(v[i].x) <= kSnapLimit && std::fabs(v[i].y) <= kSnapLimit)) return false;  // NaN too
        xmin = std::min(xmin, v[i].x), xmax = std::max(xmax, v[i].x);
        ymin = std::min(ymin, v[i].y), ymax = std::max(ymax, v[i].y);
    }
    auto w = static_cast<float>(t.width), h = static_cast<float>(t.height);
    return !(xmax + margin < 0.0f || xmin - margin >= w || ymax + margin < 0.0f || ymin - margin >= h);
}

struct BandRange {
    int64_t first, last;  // rows
};

// Sets up each line and triangle of one shape turned into vertices that may
// show on the target, and hands `use` the rows it may touch and how to fill
// it: use(rows, fill), where fill(clip, put) puts the pixels it covers there.
// `held`: its vertices are known to be within what the set-up holds, and
// what it fills is cut to the target anyway.
// A shape's lines (two vertices each) and triangles (three each).
struct Prims {
    const ColorVertex* lines;
    size_t line_count;
    const ColorVertex* tris;
    size_t tri_count;
};
Prims prims_of(const DrawBatch& piece) {
    return {piece.lines.data(), piece.lines.size() / 2, piece.tris.data(), piece.tris.size() / 3};
}

template <class Use>
void each_primitive(const Prims& piece, TargetView target, bool held, Use&& use) {
    auto use_line = [&](const RasterLine& q) {
        BandRange rows{};
        if (q.xmajor) {
            line_minor_range(q, rows.first, rows.last);
        } else {
            rows.first = floor_div(q.lo - kHalf + kOne - 1, kOne);
            rows.last = floor_div(q.hi - kHalf - 1, kOne);
        }
        use(rows, [&](const Clip& clip, auto& put) { fill_line(q, clip, put); });
    };
    size_t l = 0, lines = piece.line_count;
    if (held) {
#if WHORL_X86_AVX2
        auto eight = engine::use_avx2() ? line_setup_eight_avx2 : line_setup_eight;
#else
        auto eight = line_setup_eight;
#endif
        for (; l + 8 <= lines; l += 8) {
            RasterLine q[8];
            for (unsigned drawn = eight(&piece.lines[2 * l], q); drawn; drawn &= drawn - 1)
                use_line(q[__builtin_ctz(drawn)]);
        }
    }
    for (; l < lines; ++l) {
        const ColorVertex* v = &piece.lines[2 * l];
        // The parallelogram reaches half a pixel past the line, its moved
        // ends up to a pixel more; the exact extent comes from the setup.
        RasterLine q{};
        if ((held || drawable(v, 2, 2.0f, target)) && line_setup(v, q)) use_line(q);
    }
    const size_t tris = piece.tri_count;
    for (size_t i = 0; i < tris;) {
        const ColorVertex* v = &piece.tris[3 * i];
        size_t fan = fan_length(v, tris - i);
        if (fan) {
            // The centre and the rim; one shape, so one colour all round.
            ColorVertex corners[kMaxFan + 1];
            corners[0] = v[0];
            for (size_t j = 0; j < fan; ++j) corners[j + 1] = v[3 * j + 1];
            if (!(held || drawable(corners, static_cast<int>(fan + 1), 1.0f, target))) {
                i += fan;
                continue;
            }
            RasterFanVertex rim[kMaxFan];
            if (fan_setup(v, fan, rim)) {
                int64_t ymin = rim[0].y, ymax = rim[0].y;
                for (size_t j = 1; j < fan; ++j) {
                    ymin = std::min<int64_t>(ymin, rim[j].y);
                    ymax = std::max<int64_t>(ymax, rim[j].y);
                }
                use(BandRange{floor_div(ymin - kHalf, kOne), floor_div(ymax - kHalf, kOne)},
                    [&](const Clip& clip, auto& put) { fill_fan(rim, fan, clip, put); });
                i += fan;
                continue;
            }
        }
        // One by one: a single triangle, or a fan that is not a convex polygon.
        for (size_t j = 0, count = std::max<size_t>(fan, 1); j < count; ++j, ++i) {
            const ColorVertex* tri = &piece.tris[3 * i];
            RasterTriangle q{};
            if (!(held || drawable(tri, 3, 1.0f, target)) || !tri_setup(tri, q)) continue;
            int64_t ymin = std::min({q.y[0], q.y[1], q.y[2]}), ymax = std::max({q.y[0], q.y[1], q.y[2]});
            use(BandRange{floor_div(ymin - kHalf, kOne), floor_div(ymax - kHalf, kOne)},
                [&](const Clip& clip, auto& put) { fill_triangle(q, clip, put); });
        }
    }
}

// One shape turned into vertices, into a buffer of the thread's own.
const DrawBatch& expand(const ShapeBatch& batch, int scale, size_t i) {
    thread_local DrawBatch local;
    local.clear();
    local.next_seq = static_cast<uint32_t>(i);
    engine::shapes_to_vertices(batch, scale, i, i + 1, local);
    return local;
}

// Where the pixels of a shape may fall, when that fits in a mask: within two
// pixels of its `n` vertices at(i) (a line's moved ends reach one pixel past
// them, its sides half a pixel and a snap), cut to the target. False when it
// does not fit, or the shape is not finite.
template <class At>
bool mask_box(size_t n, At at, TargetView target, Clip& box) {
    if (n == 0) return false;
    float xmin = at(0).x, xmax = xmin, ymin = at(0).y, ymax = ymin;
    for (size_t i = 0; i < n; ++i) {
        ColorVertex p = at(i);
        if (!(std::fabs(p.x) <= kSnapLimit && std::fabs(p.y) <= kSnapLimit)) return false;  // NaN too
        xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x);
        ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
    }
    auto x0 = static_cast<int64_t>(floor_of(xmin)) - 2, x1 = static_cast<int64_t>(floor_of(xmax)) + 3;
    auto y0 = static_cast<int64_t>(floor_of(ymin)) - 2, y1 = static_cast<int64_t>(floor_of(ymax)) + 3;
    if (x1 - x0 > kMaskSize || y1 - y0 > kMaskSize) return false;
    box = {static_cast<int>(std::max<int64_t>(x0, 0)), static_cast<int>(std::min<int64_t>(x1, target.width)),
           static_cast<int>(std::max<int64_t>(y0, 0)), static_cast<int>(std::min<int64_t>(y1, target.height))};
    return true;
}

// What became of a small shape's mask: not tried, too large (or not finite),
// off the target, or made.
enum class MaskFit { Untried, Large, Off, Made };

// Starts the mask of the shape whose pixels may fall in the `n` vertices at(i).
template <class At>
MaskFit mask_start(size_t n, At at, uint32_t rgba, TargetView target, Clip& box, RasterMask& m) {
    if (!mask_box(n, at, target, box)) return MaskFit::Large;
    if (box.x0 >= box.x1 || box.y0 >= box.y1) return MaskFit::Off;
    m = {box.x0, box.y0, rgba, {}};
    return MaskFit::Made;
}

// A shape expanded into vertices, as a mask when it fits one.
MaskFit piece_mask(const DrawBatch& piece, uint32_t rgba, TargetView target, RasterMask& m, bool& twice) {
    const std::vector<ColorVertex>& v = piece.lines.empty() ? piece.tris : piece.lines;
    Clip box{};
    MaskFit fit = mask_start(v.size(), [&](size_t i) { return v[i]; }, rgba, target, box, m);
    if (fit != MaskFit::Made) return fit;
    MaskPut put{m};
    each_primitive(prims_of(piece), target, true, [&](BandRange, auto&& fill) { fill(box, put); });
    twice = put.twice;
    return fit;
}

// The rim's floats as the expansion rounds them (cx + rx * cos, then to
// float), eight vertices to a vector; `sides` a multiple of eight.
[[gnu::always_inline]] inline void rim_floats_of(const engine::ShapeRim& rim, float* x, float* y) {
    const auto n = static_cast<size_t>(rim.sides);
    for (size_t j = 0; j < n; j += 8) {
        D8 c, s;
        std::memcpy(&c, rim.cos + j, sizeof c);
        std::memcpy(&s, rim.sin + j, sizeof s);
        F8 fx = convert<F8>(rim.cx + rim.rx * c), fy = convert<F8>(rim.cy + rim.ry * s);
        std::memcpy(x + j, &fx, sizeof fx);
        std::memcpy(y + j, &fy, sizeof fy);
    }
    x[n] = static_cast<float>(rim.x(rim.sides));
    y[n] = static_cast<float>(rim.y(rim.sides));
}

// mask_start for the points (x, y) [0, n), n a multiple of eight, and (px,
// py), in lanes: the same box, as the least and greatest floats do not
// depend on the order they are found in.
[[gnu::always_inline]] inline MaskFit mask_start_lanes(const float* x, const float* y, size_t n, float px, float py,
                                                       uint32_t rgba, TargetView target, Clip& box, RasterMask& m) {
    F8 xmin = F8{} + px, xmax = xmin, ymin = F8{} + py, ymax = ymin;
    I8 finite = (abs_of(xmin) <= kSnapLimit) & (abs_of(ymin) <= kSnapLimit);
    for (size_t j = 0; j < n; j += 8) {
        F8 fx, fy;
        std::memcpy(&fx, x + j, sizeof fx);
        std::memcpy(&fy, y + j, sizeof fy);
        finite &= (abs_of(fx) <= kSnapLimit) & (abs_of(fy) <= kSnapLimit);  // NaN too
        xmin = fx < xmin ? fx : xmin, xmax = fx > xmax ? fx : xmax;
        ymin = fy < ymin ? fy : ymin, ymax = fy > ymax ? fy : ymax;
    }
    // Held when no lane is 0: the greatest of -1s and 0s.
    finite = lanes_most(finite);
    if (!finite[0]) return MaskFit::Large;
    xmin = lanes_least(xmin), xmax = lanes_most(xmax), ymin = lanes_least(ymin), ymax = lanes_most(ymax);
    float x_lo = xmin[0], x_hi = xmax[0], y_lo = ymin[0], y_hi = ymax[0];
    // As mask_box: within two pixels, cut to the target.
    auto bx0 = static_cast<int64_t>(floor_of(x_lo)) - 2, bx1 = static_cast<int64_t>(floor_of(x_hi)) + 3;
    auto by0 = static_cast<int64_t>(floor_of(y_lo)) - 2, by1 = static_cast<int64_t>(floor_of(y_hi)) + 3;
    if (bx1 - bx0 > kMaskSize || by1 - by0 > kMaskSize) return MaskFit::Large;
    box = {static_cast<int>(std::max<int64_t>(bx0, 0)), static_cast<int>(std::min<int64_t>(bx1, target.width)),
           static_cast<int>(std::max<int64_t>(by0, 0)), static_cast<int>(std::min<int64_t>(by1, target.height))};
    if (box.x0 >= box.x1 || box.y0 >= box.y1) return MaskFit::Off;
    m = {box.x0, box.y0, rgba, {}};
    return MaskFit::Made;
}

// A disc of a multiple of eight sides into its mask in lanes, as shape_mask's
// generic way makes it: the rim's floats (into x and y), the check that its
// triangles make the one fan fan_length finds, the box mask_start finds (the
// rim and the centre) and the fan's rows. Untried when it is not that fan or
// the lanes do not take it: the caller goes the generic way from x and y.
[[gnu::always_inline]] inline MaskFit disc_mask_of(const engine::ShapeRim& rim, uint32_t rgba, TargetView target,
                                                   float* x, float* y, RasterMask& m, bool& twice) {
    rim_floats_of(rim, x, y);
    const auto n = static_cast<size_t>(rim.sides);
    if (!(x[n] == x[0] && y[n] == y[0])) return MaskFit::Untried;
    const float cx = static_cast<float>(rim.cx), cy = static_cast<float>(rim.cy);
    const I8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const F8 x0 = F8{} + x[0], y0 = F8{} + y[0];
    I8 again = I8{} + 0;
    for (size_t j = 0; j < n; j += 8) {
        F8 fx, fy;
        std::memcpy(&fx, x + j, sizeof fx);
        std::memcpy(&fy, y + j, sizeof fy);
        again |= (fx == x0) & (fy == y0) & (lane + static_cast<int32_t>(j) >= 2);  // the fan closes early
    }
    for (int i = 0; i < 8; ++i)
        if (again[i]) return MaskFit::Untried;
    Clip box{};
    MaskFit fit = mask_start_lanes(x, y, n, cx, cy, rgba, target, box, m);
    if (fit != MaskFit::Made) return fit;
    MaskPut put{m};
    if (!disc_rows_of(x, y, n, cx, cy, box, put)) return MaskFit::Untried;
    twice = put.twice;
    return MaskFit::Made;
}
MaskFit disc_mask(const engine::ShapeRim& rim, uint32_t rgba, TargetView target, float* x, float* y, RasterMask& m,
                  bool& twice) {
    return disc_mask_of(rim, rgba, target, x, y, m, twice);
}
#if WHORL_X86_AVX2
[[gnu::target("avx2")]] MaskFit disc_mask_avx2(const engine::ShapeRim& rim, uint32_t rgba, TargetView target, float* x,
                                               float* y, RasterMask& m, bool& twice) {
    return disc_mask_of(rim, rgba, target, x, y, m, twice);
}
#endif

// An outline of a multiple of eight sides into its mask, its rim's floats
// (into x and y) in lanes, its sides eight at a time as rim_fill_eight.
[[gnu::always_inline]] inline MaskFit outline_mask_of(const engine::ShapeRim& rim, uint32_t rgba, TargetView target,
                                                      float* x, float* y, RasterMask& m, bool& twice) {
    rim_floats_of(rim, x, y);
    const auto sides = static_cast<size_t>(rim.sides);
    Clip box{};
    MaskFit fit = mask_start_lanes(x, y, sides, x[sides], y[sides], rgba, target, box, m);
    if (fit != MaskFit::Made) return fit;
    MaskPut put{m};
    for (size_t l = 0; l < sides; l += 8) fill_rim_eight(x + l, y + l, box, put);
    twice = put.twice;
    return fit;
}
MaskFit outline_mask(const engine::ShapeRim& rim, uint32_t rgba, TargetView target, float* x, float* y,
                     RasterMask& m, bool& twice) {
    return outline_mask_of(rim, rgba, target, x, y, m, twice);
}
#if WHORL_X86_AVX2
[[gnu::target("avx2")]] MaskFit outline_mask_avx2(const engine::ShapeRim& rim, uint32_t rgba, TargetView target,
                                                  float* x, float* y, RasterMask& m, bool& twice) {
    return outline_mask_of(rim, rgba, target, x, y, m, twice);
}
#endif

// Eight outlines of one count of sides into their masks at once, one a lane,
// as outline_mask_of makes each: the same rim floats, box (Large when it is
// not finite or too large, Off when it misses the target) and sides, side j
// of every outline in a step. Only for an opaque batch: a pixel covered twice
// is not looked for. A lane whose mask is not made has its rim zeroed, its
// sides then drawing nothing.
struct LanesInto {
    RasterMask* masks;
    [[gnu::always_inline]] void mark(int i, int32_t row, uint32_t bits) {
        masks[i].bits[row] = static_cast<uint16_t>(masks[i].bits[row] | bits);
    }
    void slow(int i, const RasterLine& q, const Clip& clip) {
        MaskPut put{masks[i]};
        fill_line(q, clip, put);
    }
};
[[gnu::always_inline]] inline void outlines_eight_of(const engine::ShapeRim* rim, const uint32_t* rgba,
                                                     TargetView target, MaskFit* fit, RasterMask* masks) {
    const auto n = static_cast<size_t>(rim[0].sides);
    const double *cos = rim[0].cos, *sin = rim[0].sin;
    D8 cx, cy, rx, ry;
    for (int i = 0; i < 8; ++i) cx[i] = rim[i].cx, cy[i] = rim[i].cy, rx[i] = rim[i].rx, ry[i] = rim[i].ry;
    F8 X[kMaxFan + 1], Y[kMaxFan + 1];  // the rims' floats, as rim_floats_of rounds them
    I8 keep = I8{} - 1;
    F8 xmin{}, xmax{}, ymin{}, ymax{};
    for (size_t j = 0; j <= n; ++j) {
        const F8 fx = convert<F8>(cx + rx * cos[j]), fy = convert<F8>(cy + ry * sin[j]);
        X[j] = fx, Y[j] = fy;
        keep &= (abs_of(fx) <= kSnapLimit) & (abs_of(fy) <= kSnapLimit);  // NaN too
        if (j == 0) xmin = xmax = fx, ymin = ymax = fy;
        xmin = fx < xmin ? fx : xmin, xmax = fx > xmax ? fx : xmax;
        ymin = fy < ymin ? fy : ymin, ymax = fy > ymax ? fy : ymax;
    }
    // As mask_box; only what is held is converted.
    xmin = keep ? xmin : F8{}, xmax = keep ? xmax : F8{}, ymin = keep ? ymin : F8{}, ymax = keep ? ymax : F8{};
    const I8 bx0 = convert<I8>(floor_of(xmin)) - 2, bx1 = convert<I8>(floor_of(xmax)) + 3;
    const I8 by0 = convert<I8>(floor_of(ymin)) - 2, by1 = convert<I8>(floor_of(ymax)) + 3;
    keep &= (bx1 - bx0 <= kMaskSize) & (by1 - by0 <= kMaskSize);
    const I8 zero = I8{} + 0;
    const I8 x0 = bx0 > 0 ? bx0 : zero, x1 = bx1 < target.width ? bx1 : zero + target.width;
    const I8 y0 = by0 > 0 ? by0 : zero, y1 = by1 < target.height ? by1 : zero + target.height;
    const I8 off = keep & ((x0 >= x1) | (y0 >= y1)), made = keep & ~off;
    for (int i = 0; i < 8; ++i) {
        fit[i] = made[i] ? MaskFit::Made : off[i] ? MaskFit::Off : MaskFit::Large;
        masks[i] = {x0[i], y0[i], rgba[i], {}};
    }
    LanesInto to{masks};
    F8 ax = made ? X[0] : F8{}, ay = made ? Y[0] : F8{};
    for (size_t j = 0; j < n; ++j) {
        const F8 bx = made ? X[j + 1] : F8{}, by = made ? Y[j + 1] : F8{};
        MaskLines q;
        setup_rim_lanes(ax, ay, bx, by, q);
        fill_rim_lanes(q, x0, x1, y0, y1, to);
        ax = bx, ay = by;
    }
}
void outlines_eight(const engine::ShapeRim* rim, const uint32_t* rgba, TargetView target, MaskFit* fit,
                    RasterMask* masks) {
    outlines_eight_of(rim, rgba, target, fit, masks);
}
#if WHORL_X86_AVX2
[[gnu::target("avx2")]] void outlines_eight_avx2(const engine::ShapeRim* rim, const uint32_t* rgba,
                                                 TargetView target, MaskFit* fit, RasterMask* masks) {
    outlines_eight_of(rim, rgba, target, fit, masks);
}
#endif

// The small outlines of shapes [first, end) of an opaque batch at scale 1,
// eight at a time in lanes: fit[i - first] and masks[i - first] for shape i,
// the other shapes' left as they are.
void outline_masks(const ShapeBatch& batch, size_t first, size_t end, TargetView target, MaskFit* fit,
                   RasterMask* masks) {
#if WHORL_X86_AVX2
    auto eight = engine::use_avx2() ? outlines_eight_avx2 : outlines_eight;
#else
    auto eight = outlines_eight;
#endif
    engine::ShapeRim rims[8];
    uint32_t colours[8];
    size_t places[8];
    int k = 0;
    auto run = [&] {
        for (int i = k; i < 8; ++i) rims[i] = rims[0], colours[i] = colours[0];  // lanes filled, then left
        MaskFit fits[8];
        RasterMask made[8];
        eight(rims, colours, target, fits, made);
        for (int i = 0; i < k; ++i) fit[places[i]] = fits[i], masks[places[i]] = made[i];
        k = 0;
    };
    // Every rim the same circle's at scale 1, its centre and radii the shape's
    // own, widened: shape_rim once, not a call and a copy an outline.
    const engine::ShapeRim unit = engine::shape_rim(engine::Shape{}, batch.circle_precision, 1);
    for (size_t i = first; i < end; ++i) {
        const engine::Shape& shape = batch.shapes[i];
        if (shape.kind != engine::ShapeKind::Ellipse) continue;
        rims[k] = {unit.sides, double{shape.a}, double{shape.b}, double{shape.c}, double{shape.d}, unit.cos, unit.sin};
        colours[k] = shape.rgba;
        places[k] = i - first;
        if (++k == 8) run();
    }
    if (k) run();
}

// Eight discs' centres and radii as shape_rim gives them, one a lane.
struct DiscLanes {
    double cx[8], cy[8], rx[8], ry[8];
};

// What the lanes made of a disc: Untried when they turned it away, else its
// pixels on the target from (x, y), row r's columns at bits 8r on, column c
// of them at bit c (none when it lies off the target).
struct DiscFound {
    int32_t x, y;
    uint64_t rows;
    MaskFit fit;
    uint8_t count;  // the rows from y, once the filing has cut them to the pixels
};

// snap_even in lanes for |v| < kNear, in floats and the same: v * 256 is
// exact, and adding 1.5 * 2^23 rounds it to an integer, ties to even, which
// the sum's bits hold from a constant on. Always inlined, as every helper
// that takes or gives a vector (a lambda would not be: from the AVX2 copy,
// another ABI).
constexpr float kNear = 16384.0f;
[[gnu::always_inline]] inline I8 snap_near(F8 v) {
    constexpr float kMagic = 12582912.0f;
    F8 t = v * 256.0f + kMagic;
    I8 bits;
    std::memcpy(&bits, &t, sizeof bits);
    return bits - 0x4B400000;  // kMagic's bits
}

// The columns [0, kColumns) of a row outside an edge, where e is below 0: e
// at the first, going on by step.
template <int kColumns>
[[gnu::always_inline]] inline I8 columns_out(I8 e, I8 step) {
    I8 bits = I8{} + 0;
    for (int c = 0; c < kColumns; ++c, e += step) bits |= (e < 0) & (1 << c);
    return bits;
}

// Eight discs of one count of sides (a multiple of eight) at once, one disc a
// lane, as disc_mask_of makes each: the same rim floats and snaps, checks
// that the fan tiles a convex polygon going round once, and box. A lane that
// any check turns away is left Untried, and so, to keep the checks few, is
// one whose centre or radii would not fit a mask (what mask_start turns away
// and more) or lies kNear or more from the origin, and one whose fan turns
// the other way (negative radii: its triangles' areas are negative).
//
// The checks left are enough, and the one that it goes round once is
// cheaper: with every triangle's area positive each side turns forwards
// round the centre by less than half a turn, so it goes from the lower half
// turn into the upper one only across angle 0, once a time round (which
// fan_setup counts by quadrants, four a time round); and a fan that came
// back to its first vertex early would have gone round twice.
//
// The rows come from the edges that reach each row alone, not every edge at
// every pixel, and are the same. A row's centre line y = Y within [ymin,
// ymax] meets the polygon in a span [xl, xr], and the edges whose closed y
// extent holds Y are those through its two ends (and one lying along it). On
// that line their closed half-planes meet in exactly [xl, xr], which lies in
// every edge's, so they let in what all the edges let in. The ties agree
// too: a point of the span on the line of an edge that does not reach Y lies
// on a collinear edge that does, turned the same way, so under the same
// top-left rule. A row whose centre is outside [ymin, ymax] has no pixel.
// When every edge rises or falls by less than a pixel, each reaches one row
// centre at most, and takes away its columns there (eight at most) from
// that row: rows to 8 and columns to 8 fit a 64-bit word. A lane with more is
// left Untried too.
[[gnu::always_inline]] inline void discs_eight_of(const DiscLanes& d, const engine::ShapeRim& unit,
                                                  TargetView target, DiscFound* found) {
    const auto n = static_cast<size_t>(unit.sides);
    const double *cos = unit.cos, *sin = unit.sin;
    D8 cx, cy, rx, ry;
    std::memcpy(&cx, d.cx, sizeof cx);
    std::memcpy(&cy, d.cy, sizeof cy);
    std::memcpy(&rx, d.rx, sizeof rx);
    std::memcpy(&ry, d.ry, sizeof ry);
    // Held: a centre within kNear of the origin with room for a rim no wider
    // than a mask, so that every vertex is too (NaN is not held).
    constexpr float kRoom = kNear - 32.0f;
    F8 fcx = convert<F8>(cx), fcy = convert<F8>(cy);
    const F8 frx = convert<F8>(rx), fry = convert<F8>(ry);
    I8 keep = (abs_of(fcx) <= kRoom) & (abs_of(fcy) <= kRoom) & (frx >= 0) & (frx <= 8) & (fry >= 0) & (fry <= 8);
    const I8 zero = I8{} + 0;
    fcx = keep ? fcx : F8{}, fcy = keep ? fcy : F8{};
    const I8 csx = snap_near(fcx), csy = snap_near(fcy);
    // The rim's vertices relative to the snapped centre, the first two again
    // at the end; which half turn they lie in; the least and greatest of their floats.
    I8 X[kMaxFan + 2], Y[kMaxFan + 2], Q[kMaxFan + 1];
    F8 x_lo{}, x_hi{}, y_lo{}, y_hi{}, x0{}, y0{};
    for (size_t j = 0; j < n; ++j) {
        F8 fx = convert<F8>(cx + rx * cos[j]), fy = convert<F8>(cy + ry * sin[j]);
        fx = keep ? fx : F8{}, fy = keep ? fy : F8{};
        if (j == 0) x0 = x_lo = x_hi = fx, y0 = y_lo = y_hi = fy;
        x_lo = fx < x_lo ? fx : x_lo, x_hi = fx > x_hi ? fx : x_hi;
        y_lo = fy < y_lo ? fy : y_lo, y_hi = fy > y_hi ? fy : y_hi;
        X[j] = snap_near(fx) - csx, Y[j] = snap_near(fy) - csy;
        Q[j] = (Y[j] > 0) | ((Y[j] == 0) & (X[j] > 0));  // in the upper half turn, from angle 0 on
    }
    if (!(cos[n] == cos[0] && sin[n] == sin[0])) {  // else the last vertex is the first's floats
        F8 fx = convert<F8>(cx + rx * cos[n]), fy = convert<F8>(cy + ry * sin[n]);
        keep &= (fx == x0) & (fy == y0);  // one fan, closing where it started
    }
    X[n] = X[0], Y[n] = Y[0], X[n + 1] = X[1], Y[n + 1] = Y[1], Q[n] = Q[0];
    // As mask_box, the centre with the rim.
    {
        F8 xmin = fcx < x_lo ? fcx : x_lo, xmax = fcx > x_hi ? fcx : x_hi;
        F8 ymin = fcy < y_lo ? fcy : y_lo, ymax = fcy > y_hi ? fcy : y_hi;
        I8 bx0 = convert<I8>(floor_of(xmin)) - 2, bx1 = convert<I8>(floor_of(xmax)) + 3;
        I8 by0 = convert<I8>(floor_of(ymin)) - 2, by1 = convert<I8>(floor_of(ymax)) + 3;
        keep &= (bx1 - bx0 <= kMaskSize) & (by1 - by0 <= kMaskSize);
    }
    // The pixels whose centres the polygon's box holds, cut to the target
    // (the mask's box holds them all): snapping keeps the order of the floats.
    const int32_t one = static_cast<int32_t>(kOne), half = static_cast<int32_t>(kHalf);
    const I8 sx_lo = snap_near(x_lo), sy_lo = snap_near(y_lo) - csy, sy_hi = snap_near(y_hi) - csy;
    I8 c0 = (sx_lo - half + (one - 1)) >> 8, c1 = (snap_near(x_hi) - half) >> 8;
    I8 r0 = (sy_lo + csy - half + (one - 1)) >> 8, r1 = (sy_hi + csy - half) >> 8;
    c0 = c0 > 0 ? c0 : zero, c1 = c1 < target.width - 1 ? c1 : zero + (target.width - 1);
    r0 = r0 > 0 ? r0 : zero, r1 = r1 < target.height - 1 ? r1 : zero + (target.height - 1);
    const I8 empty = (c0 > c1) | (r0 > r1);
    const I8 width = c1 - c0, rows = r1 - r0 + 1;
    keep &= empty | ((width < 8) & (rows <= 8));
    const I8 lit = keep & ~empty;  // the lanes whose rows are worked out
    const I8 px = (c0 * one + half - csx) & lit, py = (r0 * one + half - csy) & lit;
    const int columns = lanes_most(lit & (width + 1))[0];
    // The least area and bend, the least and greatest rise, over the edges.
    I8 area_least = zero + INT32_MAX, bend_least = area_least, rise_least = area_least, rise_most = -area_least;
    I8 rounds = zero;  // less one for every time round
    I8 out_lo = zero, out_hi = zero;  // the pixels each edge leaves out, row r's columns at bits 8r on
    for (size_t j = 0; j < n; ++j) {
        const I8 &ax = X[j], &ay = Y[j], &bx = X[j + 1], &by = Y[j + 1], &nx = X[j + 2], &ny = Y[j + 2];
        const I8 ex = bx - ax, ey = by - ay;
        const I8 area = ax * by - ay * bx, bend = ex * (ny - by) - ey * (nx - bx);
        area_least = area < area_least ? area : area_least, bend_least = bend < bend_least ? bend : bend_least;
        rise_least = ey < rise_least ? ey : rise_least, rise_most = ey > rise_most ? ey : rise_most;
        rounds += Q[j + 1] & ~Q[j];
        I8 ylo = ay < by ? ay : by, yhi = ay < by ? by : ay;
        // The row it reaches, if any: those past the lane's rows are not
        // kept, nor are the lanes not lit, but what goes into the words must
        // be rows 0 to 7.
        const I8 r = (ylo - py + (one - 1)) >> 8;
        const I8 reaches = ((r & ~7) == 0) & (py + r * one <= yhi);
        const I8 top_left_edge = (ey < 0) | ((ey == 0) & (ex > 0));
        I8 e = ex * (py + r * one - ay) - ey * (px - ax) - 1 - top_left_edge, step_x = -ey * one;
        const I8 bits = (columns <= 4   ? columns_out<4>(e, step_x)
                         : columns <= 5 ? columns_out<5>(e, step_x)
                                        : columns_out<8>(e, step_x)) &
                        reaches;
        // Rows 0 to 3 in the low word, 4 to 7 in the high one.
        const I8 at = bits << ((r & 3) * 8);
        out_lo |= r < 4 ? at : zero, out_hi |= r < 4 ? zero : at;
    }
    const I8 tall = (rise_most >= one) | (rise_least <= -one);
    keep &= (area_least > 0) & (bend_least >= 0) & (rounds == -1) & (empty | ~tall);  // each triangle positive, convex
    // Each row whose centre lies within the polygon's rows, its columns to c1.
    const I8 ra = (sy_lo - py + (one - 1)) >> 8, rb = (sy_hi - py) >> 8;
    const I8 first = ra > 0 ? ra : zero, last = rb < rows - 1 ? rb : rows - 1;
    I8 full = ((2 << (width & lit)) - 1) & lit;  // columns c0 to c1
    full |= full << 8;
    full |= full << 16;
    const I8 in_lo = full & ~out_lo, in_hi = full & ~out_hi;
    for (int i = 0; i < 8; ++i) {
        uint64_t pixels = 0;
        if (lit[i] && first[i] <= last[i]) {
            const auto in = static_cast<uint64_t>(static_cast<uint32_t>(in_lo[i])) |
                            static_cast<uint64_t>(static_cast<uint32_t>(in_hi[i])) << 32;
            pixels = in >> (8 * first[i]) << (8 * first[i]) << (56 - 8 * last[i]) >> (56 - 8 * last[i]);
        }
        found[i] = {c0[i], r0[i], pixels, keep[i] ? MaskFit::Made : MaskFit::Untried, 0};
    }
}
void discs_eight(const DiscLanes& d, const engine::ShapeRim& unit, TargetView target, DiscFound* found) {
    discs_eight_of(d, unit, target, found);
}
#if WHORL_X86_AVX2
[[gnu::target("avx2")]] void discs_eight_avx2(const DiscLanes& d, const engine::ShapeRim& unit, TargetView target,
                                              DiscFound* found) {
    discs_eight_of(d, unit, target, found);
}
#endif

// An ellipse outline at scale 1 or a disc, as a mask straight from its shape
// without a vertex batch: the floats engine/shapes.h would make, set up as
// each_primitive sets up the batch it would make (the outline's sides eight at
// a time from its rim, the disc's fan as the expansion lays it), so the same
// pixels. Untried for any other shape, and for more sides than a fan holds.
MaskFit shape_mask(const ShapeBatch& batch, int scale, size_t i, TargetView target, RasterMask& m, bool& twice) {
    const engine::Shape& s = batch.shapes[i];
    bool outline = s.kind == engine::ShapeKind::Ellipse && scale == 1;
    if (!(outline || s.kind == engine::ShapeKind::Disc) || batch.circle_precision > static_cast<int>(kMaxFan))
        return MaskFit::Untried;
    engine::ShapeRim rim = engine::shape_rim(s, batch.circle_precision, scale);
    auto sides = static_cast<size_t>(rim.sides);
    auto f = [](double v) { return static_cast<float>(v); };
    float x[kMaxFan + 1], y[kMaxFan + 1];
    if (sides % 8 == 0) {
#if WHORL_X86_AVX2
        const bool avx2 = engine::use_avx2();
        auto lanes = outline ? (avx2 ? outline_mask_avx2 : outline_mask) : (avx2 ? disc_mask_avx2 : disc_mask);
#else
        auto lanes = outline ? outline_mask : disc_mask;
#endif
        MaskFit fit = lanes(rim, s.rgba, target, x, y, m, twice);
        if (fit != MaskFit::Untried) return fit;
    } else {
        for (int j = 0; j <= rim.sides; ++j) x[j] = f(rim.x(j)), y[j] = f(rim.y(j));
    }
    Clip box{};
    if (outline) {
        MaskFit fit = mask_start(sides + 1, [&](size_t j) { return ColorVertex{x[j], y[j], 0, 0}; }, s.rgba, target,
                                 box, m);
        if (fit != MaskFit::Made) return fit;
        MaskPut put{m};
#if WHORL_X86_AVX2
        auto eight = engine::use_avx2() ? rim_fill_eight_avx2 : rim_fill_eight;
#else
        auto eight = rim_fill_eight;
#endif
        size_t l = 0;
        for (; l + 8 <= sides; l += 8) eight(x + l, y + l, box, put);
        for (; l < sides; ++l) {
            ColorVertex v[2] = {{x[l], y[l], 0, 0}, {x[l + 1], y[l + 1], 0, 0}};
            RasterLine q{};
            if (line_setup(v, q)) fill_line(q, box, put);
        }
        twice = put.twice;
        return fit;
    }
    const float cx = f(rim.cx), cy = f(rim.cy);
    ColorVertex t[3 * kMaxFan];
    for (size_t j = 0; j < sides; ++j) {
        t[3 * j] = {cx, cy, 0, 0};
        t[3 * j + 1] = {x[j], y[j], 0, 0};
        t[3 * j + 2] = {x[j + 1], y[j + 1], 0, 0};
    }
    MaskFit fit = mask_start(3 * sides, [&](size_t j) { return t[j]; }, s.rgba, target, box, m);
    if (fit != MaskFit::Made) return fit;
    MaskPut put{m};
    each_primitive(Prims{nullptr, 0, t, sides}, target, true, [&](BandRange, auto&& fill) { fill(box, put); });
    twice = put.twice;
    return fit;
}

// A line shape's vertices at scale 1, as engine/shapes.h makes them, when
// they are within what the set-up holds (not NaN).
bool line_vertices(const engine::Shape& s, ColorVertex* v) {
    auto at = [](float e) { return static_cast<float>(double{e} + engine::kLineOffset); };
    v[0] = {at(s.a), at(s.b), s.rgba, 0};
    v[1] = {at(s.c), at(s.d), s.rgba, 0};
    return std::fabs(v[0].x) <= kSnapLimit && std::fabs(v[0].y) <= kSnapLimit && std::fabs(v[1].x) <= kSnapLimit &&
           std::fabs(v[1].y) <= kSnapLimit;
}

size_t band_count(TargetView t) { return static_cast<size_t>((t.height + kBandRows - 1) / kBandRows); }

// Shapes are binned kChunkShapes to a chunk: enough chunks for every thread
// at 100k shapes, and a chunk's places fit a ref. Chunks do not change the
// pixels: each band draws what touches it in painter's order whatever they are.
constexpr size_t kChunkShapes = 1024;
// Shapes binned at once: some 2 MB of bins at 1M circlines, two such held at a time.
constexpr size_t kRoundShapes = 96 * kChunkShapes;
// A mask of at most kMaskSize rows touches two bands at most, a copy in each.
static_assert(kChunkShapes * (2 * kMaskHead + kMaskSize) <= kMaskRef, "a chunk's places and masks fit below kMaskRef");
static_assert(kChunkShapes * (kMaskHead + kMaskSize) < 0x10000, "a mask's place as it is made fits a word");
static_assert(kChunkShapes < 0x10000, "a walk colour's place fits a word");

// A ref under a band, or a walk's words (the first of them its ref).
struct Filed {
    uint32_t band;
    uint16_t words[kWalkWords];
};

// Files shapes [first, end) of a chunk: a short line as its walk; a small
// shape other than a line as a mask made once, which is its pixels whatever
// the order of its primitives when the batch is opaque or no pixel of it is
// covered twice; any other as its place in the chunk. Each under every band
// it may touch, in band order.
void bin_chunk(const ShapeBatch& batch, int scale, size_t first, size_t end, TargetView target, RasterChunk& c) {
    thread_local std::vector<Filed> filed;
    filed.clear();
    // The masks as they are made, in batch order, with room for all a chunk
    // may make; laid out for the bands below.
    thread_local std::vector<uint16_t> made;
    if (made.size() < kChunkShapes * (kMaskHead + kMaskSize)) made.resize(kChunkShapes * (kMaskHead + kMaskSize));
    size_t made_used = 0;
    // The chunk's discs eight at a time in lanes, ahead of the filing in order.
    // What they found of each, by its place: a disc's alone, and only when they ran.
    thread_local std::vector<DiscFound> disc_found;
    disc_found.resize(end - first);
    const bool disc_lanes = batch.circle_precision <= static_cast<int>(kMaxFan) &&
                            std::max(batch.circle_precision, 4) % 8 == 0 && shortcuts_allowed();
    if (disc_lanes) {
#if WHORL_X86_AVX2
        auto eight = engine::use_avx2() ? discs_eight_avx2 : discs_eight;
#else
        auto eight = discs_eight;
#endif
        // A disc's rim is the unit disc's with its centre and radii the
        // shape's times the unit's (read field by field: copied whole as it
        // is returned, a rim stalls on the stores that made it).
        const engine::ShapeRim unit =
            engine::shape_rim(engine::Shape{1, 1, 1, 1, 0, engine::ShapeKind::Disc}, batch.circle_precision, scale);
        const double k_x = unit.cx, k_y = unit.cy, k_rx = unit.rx, k_ry = unit.ry;
        DiscLanes lanes;
        size_t places[8];
        int k = 0;
        auto run = [&] {
            for (int i = k; i < 8; ++i)  // lanes filled, then left
                lanes.cx[i] = lanes.cx[0], lanes.cy[i] = lanes.cy[0], lanes.rx[i] = lanes.rx[0],
                lanes.ry[i] = lanes.ry[0];
            DiscFound found[8];
            eight(lanes, unit, target, found);
            for (int i = 0; i < k; ++i) disc_found[places[i]] = found[i];
            k = 0;
        };
        for (size_t i = first; i < end; ++i) {
            const engine::Shape& shape = batch.shapes[i];
            if (shape.kind != engine::ShapeKind::Disc) continue;
            lanes.cx[k] = double{shape.a} * k_x, lanes.cy[k] = double{shape.b} * k_y;
            lanes.rx[k] = double{shape.c} * k_rx, lanes.ry[k] = double{shape.d} * k_ry;
            places[k] = i - first;
            if (++k == 8) run();
        }
        if (k) run();
    }
    // The chunk's small outlines eight at a time in lanes too, in an opaque batch,
    // where a pixel covered twice does not matter.
    // What they made of each, by its place; Untried for any other shape.
    thread_local std::vector<MaskFit> outline_fit;
    thread_local std::vector<RasterMask> outline_made;
    const bool outline_lanes =
        batch.opaque && scale == 1 && batch.circle_precision <= static_cast<int>(kMaxFan) && shortcuts_allowed();
    if (outline_lanes) {
        outline_fit.assign(end - first, MaskFit::Untried);
        if (outline_made.size() < end - first) outline_made.resize(end - first);
        outline_masks(batch, first, end, target, outline_fit.data(), outline_made.data());
    }
    // A walk's colour by its place among the chunk's, found through a small
    // table by the colour's hash; a colour whose slot another took is added
    // again, which only costs a word. At most one walk a shape: a place fits.
    c.walk_colours.clear();
    thread_local std::array<uint16_t, 64> colour_slot;  // place + 1, or 0
    colour_slot.fill(0);
    auto walk_colour = [&](uint32_t rgba) {
        uint16_t& slot = colour_slot[(rgba * 0x9E3779B1u) >> 26];
        if (slot == 0 || c.walk_colours[slot - 1u] != rgba) {
            c.walk_colours.push_back(rgba);
            slot = static_cast<uint16_t>(c.walk_colours.size());
        }
        return static_cast<uint16_t>(slot - 1u);
    };
    // Each band's words counted as they are filed, and the words of its
    // masks' copies.
    const size_t bands = band_count(target);
    c.band_start.assign(bands + 1, 0);
    thread_local std::vector<uint32_t> mask_start;
    mask_start.assign(bands + 1, 0);
    auto file = [&](BandRange rows, uint16_t ref) {
        rows.first = std::max<int64_t>(rows.first, 0);
        rows.last = std::min<int64_t>(rows.last, target.height - 1);
        for (int64_t b = rows.first / kBandRows; b <= rows.last / kBandRows; ++b) {
            // Written in place: a copy made on the stack word by word stalls its reload whole.
            Filed& f = filed.emplace_back();
            f.band = static_cast<uint32_t>(b), f.words[0] = ref;
            ++c.band_start[static_cast<size_t>(b) + 1];
        }
    };
    // A mask of `rows` rows from y on the target filed under the bands of its
    // rows, with the words its copy in each will take: by its place in
    // `made`, or (`disc` 1) its disc's in the chunk.
    auto file_rows = [&](int32_t y, size_t rows, size_t place, uint16_t disc) {
        const auto y_end = y + static_cast<int32_t>(rows);
        for (int32_t b = y / kBandRows; b <= (y_end - 1) / kBandRows; ++b) {
            Filed& f = filed.emplace_back();
            f.band = static_cast<uint32_t>(b);
            f.words[0] = kMaskRef;
            f.words[1] = static_cast<uint16_t>(place);
            f.words[2] = disc;
            ++c.band_start[static_cast<size_t>(b) + 1];
            const int32_t y0 = std::max(y, b * kBandRows), y1 = std::min(y_end, (b + 1) * kBandRows);
            mask_start[static_cast<size_t>(b) + 1] += static_cast<uint32_t>(kMaskHead) + static_cast<uint32_t>(y1 - y0);
        }
    };
    // A mask of `rows` rows from (x, y) on the target, row(r) its columns
    // from x, laid in `made` and filed.
    auto file_mask = [&](int32_t x, int32_t y, uint32_t rgba, size_t rows, auto row) {
        const size_t at = made_used;
        made_used += kMaskHead + rows;
        file_rows(y, rows, at, 0);
        uint16_t* w = &made[at];
        put_mask_head(w, x, y, rgba, static_cast<int32_t>(rows));
        for (size_t r = 0; r < rows; ++r) w[kMaskHead + r] = row(r);
    };
    // Walks need the first pixel's place in a word.
    const bool walkable = target.width <= 0x10000 && target.height <= 0x10000;
    const Clip whole{0, target.width, 0, target.height};
    auto file_walk = [&](int64_t x, int64_t y, int64_t y_last, unsigned head, uint32_t rgba) {
        // Its pixels lie on the target: the bands of its rows.
        const Filed f{0, {static_cast<uint16_t>(head), static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                          walk_colour(rgba)}};
        const int64_t top = std::min(y, y_last) / kBandRows, bottom = std::max(y, y_last) / kBandRows;
        for (int64_t b = top; b <= bottom; ++b) {
            filed.push_back(f);
            filed.back().band = static_cast<uint32_t>(b);
            c.band_start[static_cast<size_t>(b) + 1] += static_cast<uint32_t>(kWalkWords);
        }
    };
    // A line set up, shown and drawn: its walk found by fill_line itself, cut
    // to the target, or else its place with its rows from its vertices, set
    // up again in the bands.
    auto file_line = [&](const RasterLine& q, size_t at) {
        const engine::Shape& line = batch.shapes[at];
        if (walkable && q.hi - q.lo <= kWalkCells * kOne) {
            WalkPut walk;
            fill_line(q, whole, walk);
            if (walk.count == 0) return;  // nothing on the target
            if (walk.ok) {
                int64_t x = q.xmajor ? walk.major - walk.count + 1 : walk.first_minor;
                int64_t y = q.xmajor ? walk.first_minor : walk.major - walk.count + 1;
                file_walk(x, y, q.xmajor ? walk.minor : walk.major,
                          kWalkRef | static_cast<unsigned>(walk.count - 1) | (q.xmajor ? 1u : 0u) << 4 |
                              (walk.dir < 0 ? 1u : 0u) << 5 | walk.steps << 6,
                          line.rgba);
                return;
            }
        }
        ColorVertex e[2];
        line_vertices(line, e);
        file(BandRange{static_cast<int64_t>(floor_of(std::min(e[0].y, e[1].y))) - 2,
                       static_cast<int64_t>(floor_of(std::max(e[0].y, e[1].y))) + 2},
             static_cast<uint16_t>(at - first));
    };
    // The chunk's lines eight at a time in lanes, whatever lies between them,
    // ahead of the filing in order: what the lanes found of each kept for it.
    enum class LaneFound : uint8_t { Nothing, Walk, SetUp };
    struct LineFound {
        LaneFound what;
        int32_t head, x, y, y_last;
        RasterLine q;
    };
    thread_local std::vector<LineFound> line_found;
    if (scale == 1) {
#if WHORL_X86_AVX2
        auto walk_lines = engine::use_avx2() ? walk_eight_avx2 : walk_eight;
#else
        auto walk_lines = walk_eight;
#endif
        line_found.resize(end - first);
        engine::Shape lines[8];
        size_t places[8];
        bool alone[8];
        int k = 0;
        auto run = [&] {
            WalkLanes lanes;
            unsigned walked = 0;
            const unsigned drawn = walk_lines(lines, k, target.width, target.height, lanes, walked);
            for (int j = 0; j < k; ++j) {
                LineFound& f = line_found[places[j]];
                if (!(drawn >> j & 1))
                    f.what = LaneFound::Nothing;
                else if (walkable && walked >> j & 1) {
                    f = {LaneFound::Walk, lanes.head[j], lanes.x[j], lanes.y[j], lanes.y_last[j], {}};
                    // A line or two between other shapes has long been filed
                    // by fill_line, which leaves a walk that never steps going up.
                    if (alone[j] && (f.head & ~kRefKind) >> 6 == 0) f.head &= ~32;
                } else
                    f.what = LaneFound::SetUp, f.q = lanes.line(j);
            }
            k = 0;
        };
        // Lines fewer than this in a row, or left over past runs of eight.
        constexpr size_t kFewLines = 3;
        size_t group_end = first;
        bool few = false;
        for (size_t i = first; i < end; ++i) {
            if (batch.shapes[i].kind != engine::ShapeKind::Line) continue;
            if (i >= group_end) {
                group_end = i + 1;
                while (group_end < end && group_end < i + 8 && batch.shapes[group_end].kind == engine::ShapeKind::Line)
                    ++group_end;
                few = group_end - i < kFewLines;
            }
            lines[k] = batch.shapes[i];
            places[k] = i - first;
            alone[k] = few;
            if (++k == 8) run();
        }
        if (k) run();
    }
    for (size_t i = first; i < end; ++i) {
        const engine::Shape& shape = batch.shapes[i];
        if (shape.kind == engine::ShapeKind::Line && scale == 1) {
            // Each short one filed as its walk, any other by its place; those
            // the bands would draw nothing of are left out.
            const LineFound& f = line_found[i - first];
            if (f.what == LaneFound::Walk)
                file_walk(f.x, f.y, f.y_last, static_cast<unsigned>(f.head), shape.rgba);
            else if (f.what == LaneFound::SetUp)
                file_line(f.q, i);
            continue;
        }
        DiscFound& disc = disc_found[i - first];
        if (disc_lanes && shape.kind == engine::ShapeKind::Disc && disc.fit == MaskFit::Made) {
            // Kept from its first row and column with pixels to its last row,
            // its words made where each band's copy is laid.
            const uint64_t w = disc.rows;
            if (w == 0) continue;
            const int top = __builtin_ctzll(w) >> 3, bottom = (63 - __builtin_clzll(w)) >> 3;
            uint64_t columns = w | w >> 32;
            columns |= columns >> 16;
            columns |= columns >> 8;
            const int left = __builtin_ctz(static_cast<unsigned>(columns & 0xFF));
            disc.x += left, disc.y += top, disc.count = static_cast<uint8_t>(bottom - top + 1);
            disc.rows = w >> (8 * top) >> left & (0x0101010101010101u * (0xFFu >> left));  // no column left of it
            file_rows(disc.y, disc.count, i - first, 1);
            continue;
        }
        RasterMask m{};
        bool twice = false;
        const DrawBatch* piece = nullptr;
        MaskFit fit = outline_lanes ? outline_fit[i - first] : MaskFit::Untried;
        if (fit == MaskFit::Untried)
            fit = shape_mask(batch, scale, i, target, m, twice);
        else
            m = outline_made[i - first];
        if (fit == MaskFit::Untried && shape.kind != engine::ShapeKind::Line) {
            piece = &expand(batch, scale, i);
            fit = piece_mask(*piece, shape.rgba, target, m, twice);
        }
        if (fit == MaskFit::Off) continue;
        if (fit == MaskFit::Made && (batch.opaque || !twice)) {
            // Kept from its first row and column with pixels to its last row.
            int top = kMaskSize, bottom = -1;
            unsigned columns = 0;
            for (int r = 0; r < kMaskSize; ++r)
                if (m.bits[r]) top = std::min(top, r), bottom = r, columns |= m.bits[r];
            if (bottom >= 0) {
                int left = __builtin_ctz(columns);
                file_mask(m.x + left, m.y + top, m.rgba, static_cast<size_t>(bottom - top + 1), [&](size_t r) {
                    return static_cast<uint16_t>(m.bits[static_cast<size_t>(top) + r] >> left);
                });
            }
            continue;
        }
        if (!piece) piece = &expand(batch, scale, i);
        BandRange rows{INT64_MAX, INT64_MIN};
        each_primitive(prims_of(*piece), target, false, [&](BandRange r, auto&&) {
            rows.first = std::min(rows.first, r.first);
            rows.last = std::max(rows.last, r.last);
        });
        if (rows.first <= rows.last) file(rows, static_cast<uint16_t>(i - first));
    }
    for (size_t b = 0; b < bands; ++b) c.band_start[b + 1] += c.band_start[b];
    c.refs.resize(c.band_start[bands]);
    thread_local std::vector<uint32_t> at;
    at.assign(c.band_start.begin(), c.band_start.end() - 1);
    uint32_t* next = at.data();
    uint16_t* refs = c.refs.data();
    // Each band's copy of a mask holds its rows in that band, and the copies
    // lie in the order the bands read them: a band reads its masks front to
    // back, where the hardware fetches ahead, not scattered over the chunk's.
    // Laid as the refs are, band after band in turn: each copy's words alone.
    for (size_t b = 0; b < bands; ++b) mask_start[b + 1] += mask_start[b];
    c.masks.resize(mask_start[bands]);
    uint32_t* laid = mask_start.data();
    // A copy of a mask's rows [y, y + rows) in band `band`, where that band's
    // next copy goes, named by the ref at `to`: its words, and the rows
    // [y0, y1) it keeps.
    auto lay = [&](uint32_t band, uint32_t to, int32_t y, int32_t rows, int32_t& y0, int32_t& y1) {
        const auto band_y0 = static_cast<int32_t>(band) * kBandRows;
        y0 = std::max(y, band_y0), y1 = std::min(y + rows, band_y0 + kBandRows);
        const uint32_t copy = laid[band];
        laid[band] = copy + static_cast<uint32_t>(kMaskHead) + static_cast<uint32_t>(y1 - y0);
        refs[to] = static_cast<uint16_t>(kMaskRef | copy);
        return &c.masks[copy];
    };
    for (const Filed& f : filed) {
        const uint32_t to = next[f.band];
        next[f.band] = to + 1;
        if ((f.words[0] & kRefKind) == kWalkRef) {
            std::memcpy(refs + to, f.words, sizeof f.words);
            next[f.band] = to + static_cast<uint32_t>(kWalkWords);
        } else if (f.words[0] & kMaskRef && f.words[2]) {
            const DiscFound& disc = disc_found[f.words[1]];
            int32_t y0 = 0, y1 = 0;
            uint16_t* into = lay(f.band, to, disc.y, disc.count, y0, y1);
            put_mask_head(into, disc.x, y0, batch.shapes[first + f.words[1]].rgba, y1 - y0);
            uint64_t rows = disc.rows >> (8 * (y0 - disc.y));
            for (int32_t r = 0; r < y1 - y0; ++r, rows >>= 8) into[kMaskHead + static_cast<size_t>(r)] = rows & 0xFF;
        } else if (f.words[0] & kMaskRef) {
            const uint16_t* w = &made[f.words[1]];
            auto y = static_cast<int32_t>(static_cast<uint32_t>(w[2]) | static_cast<uint32_t>(w[3]) << 16);
            int32_t y0 = 0, y1 = 0;
            uint16_t* into = lay(f.band, to, y, static_cast<int32_t>(w[6]), y0, y1);
            std::memcpy(into, w, kMaskHead * sizeof *w);
            std::memcpy(into + kMaskHead, w + kMaskHead + (y0 - y), static_cast<size_t>(y1 - y0) * sizeof *w);
            put_words(into + 2, static_cast<uint32_t>(y0));
            into[6] = static_cast<uint16_t>(y1 - y0);
        } else {
            refs[to] = f.words[0];
        }
    }
}

// A mask's rows laid opaque over the 16 pixels from `row` on, each row
// `stride` further, eight pixels to a vector: its pixels take `rgba`, the rest
// are written back as they were.
using U8 = uint32_t __attribute__((vector_size(32)));
[[gnu::always_inline]] inline void stamp_rows(uint32_t* row, ptrdiff_t stride, const uint16_t* bits, int rows,
                                              uint32_t rgba) {
    const I8 weight = {1, 2, 4, 8, 16, 32, 64, 128};
    const U8 colour = U8{} + rgba;
    for (int r = 0; r < rows; ++r, row += stride) {
        int b = bits[r];
        U8 lo, hi;
        std::memcpy(&lo, row, sizeof lo);
        lo = (weight & b) != 0 ? colour : lo;
        std::memcpy(row, &lo, sizeof lo);
        if (b >> 8) {
            std::memcpy(&hi, row + 8, sizeof hi);
            hi = (weight & (b >> 8)) != 0 ? colour : hi;
            std::memcpy(row + 8, &hi, sizeof hi);
        }
    }
}
void stamp_rows_plain(uint32_t* row, ptrdiff_t stride, const uint16_t* bits, int rows, uint32_t rgba) {
    stamp_rows(row, stride, bits, rows, rgba);
}
#if WHORL_X86_AVX2
[[gnu::target("avx2")]] void stamp_rows_avx2(uint32_t* row, ptrdiff_t stride, const uint16_t* bits, int rows,
                                             uint32_t rgba) {
    stamp_rows(row, stride, bits, rows, rgba);
}
#endif

// Each band draws what touches it, chunk after chunk, in batch order: a mask
// as it stands, a shape filed by its place set up again within the band. The
// same loop runs `also(i)` for i in [0, also_count) after the bands (the next
// round's binning), so that no thread waits between the two, and hands each
// band's rows to `done` once drawn.
template <bool kBlend, class Also>
void draw_bands(const ShapeBatch& batch, int scale, const RasterScratch& s, size_t begin, size_t chunks,
                TargetView target, size_t also_count, Also&& also, RowsDone done) {
    size_t bands = band_count(target);
#if WHORL_X86_AVX2
    auto stamp = engine::use_avx2() ? stamp_rows_avx2 : stamp_rows_plain;
    auto setup_lines = engine::use_avx2() ? line_setup_eight_avx2 : line_setup_eight;
#else
    auto stamp = stamp_rows_plain;
    auto setup_lines = line_setup_eight;
#endif
    parallel_for(bands + also_count, 1, [&](size_t b, size_t, size_t) {
        if (b >= bands) return also(b - bands);
        Clip clip{0, target.width, static_cast<int>(b) * kBandRows,
                  std::min(target.height, static_cast<int>(b + 1) * kBandRows)};
        for (size_t k = 0; k < chunks; ++k) {
            // A band reads a little of each chunk: its starts fetched four
            // chunks ahead, and from them its words two ahead.
            if (k + 4 < chunks && s.chunks[k + 4].band_start.size() == bands + 1)
                __builtin_prefetch(s.chunks[k + 4].band_start.data() + b);
            if (k + 2 < chunks && s.chunks[k + 2].band_start.size() == bands + 1) {
                const RasterChunk& ahead = s.chunks[k + 2];
                const uint16_t* words = ahead.refs.data();
                for (size_t at = ahead.band_start[b], stop = ahead.band_start[b + 1]; at < stop; at += 32)
                    __builtin_prefetch(words + at);
            }
            const RasterChunk& c = s.chunks[k];
            if (c.band_start.size() != bands + 1) continue;  // it found no memory
            size_t first = begin + k * kChunkShapes;
            for (uint32_t r = c.band_start[b], stop = c.band_start[b + 1]; r < stop; ++r) {
                uint16_t ref = c.refs[r];
                if ((ref & kRefKind) == kWalkRef) {
                    draw_walk<kBlend>(&c.refs[r], c.walk_colours[c.refs[r + 3]], clip, target);
                    r += static_cast<uint32_t>(kWalkWords - 1);
                    continue;
                }
                // The band's shapes and masks lie all over: fetched a few ahead
                // (a word of a walk may be taken for a ref: kept in bounds).
                if (r + 8 < stop) {
                    uint16_t ahead = c.refs[r + 8];
                    size_t mask_at = ahead & ~kMaskRef;
                    if (ahead & kMaskRef) {
                        if (mask_at < c.masks.size()) __builtin_prefetch(c.masks.data() + mask_at);
                    } else if (first + ahead < batch.shapes.size()) {
                        __builtin_prefetch(&batch.shapes[first + ahead]);
                    }
                }
                if (ref & kMaskRef) {
                    const uint16_t* w = &c.masks[ref & ~kMaskRef];
                    auto word = [&](size_t at) {
                        return static_cast<uint32_t>(w[at]) | static_cast<uint32_t>(w[at + 1]) << 16;
                    };
                    auto x = static_cast<int32_t>(word(0)), y = static_cast<int32_t>(word(2));
                    uint32_t rgba = word(4);
                    int y0 = std::max(y, clip.y0), y1 = std::min(y + static_cast<int>(w[6]), clip.y1);
                    if (y0 >= y1) continue;
                    uint32_t* row = target.pixels + static_cast<ptrdiff_t>(y0) * target.width + x;
                    const uint16_t* bits = w + kMaskHead + (y0 - y);
                    if (!kBlend && x + kMaskSize <= target.width) {
                        // Whole rows of the band: what lies beside the mask is this thread's too.
                        stamp(row, target.width, bits, y1 - y0, rgba);
                        continue;
                    }
                    for (int i = 0; i < y1 - y0; ++i, row += target.width)
                        for (unsigned left = bits[i]; left; left &= left - 1)
                            plot<kBlend>(row[__builtin_ctz(left)], rgba);
                    continue;
                }
                const engine::Shape& shape = batch.shapes[first + ref];
                PixelPut<kBlend> put{target.pixels, target.width, shape.rgba};
                if (shape.kind == engine::ShapeKind::Line && scale == 1) {
                    // This line and the lines filed right after it, up to eight,
                    // set up together, then drawn in their order.
                    ColorVertex v[16];
                    uint32_t rgba[8];
                    unsigned shown = 0;
                    int n = 0;
                    for (; n < 8 && r + static_cast<uint32_t>(n) < stop; ++n) {
                        uint16_t at = c.refs[r + static_cast<uint32_t>(n)];
                        if (at & kRefKind) break;  // a mask or a walk
                        const engine::Shape& line = batch.shapes[first + at];
                        if (n > 0 && line.kind != engine::ShapeKind::Line) break;
                        rgba[n] = line.rgba;
                        if (line_vertices(line, v + 2 * n) && drawable(v + 2 * n, 2, 2.0f, target))
                            shown |= 1u << n;
                        else
                            v[2 * n] = v[2 * n + 1] = {};  // no length: not drawn
                    }
                    RasterLine q[8];
                    unsigned drawn = 0;
                    if (n == 8) {
                        drawn = setup_lines(v, q);
                    } else {
                        for (int i = 0; i < n; ++i) drawn |= (line_setup(v + 2 * i, q[i]) ? 1u : 0u) << i;
                    }
                    for (unsigned left = drawn & shown; left; left &= left - 1) {
                        int i = __builtin_ctz(left);
                        put.rgba = rgba[i];
                        fill_line(q[i], clip, put);
                    }
                    r += static_cast<uint32_t>(n - 1);
                    continue;
                }
                const Prims piece = prims_of(expand(batch, scale, first + ref));
                each_primitive(piece, target, false, [&](BandRange rows, auto&& fill) {
                    if (rows.last >= clip.y0 && rows.first < clip.y1) fill(clip, put);
                });
            }
        }
        if (done.rows) done.rows(done.context, clip.y0, clip.y1);
    });
}

// Bins keep their storage from batch to batch. When they have held more than
// four times what each batch used for a run of batches (a burst is over),
// all of it is given back and the next batch grows what it needs: a steady
// state never reallocates, whatever mix of large and small batches a frame has.
constexpr uint32_t kBinWindow = 240;       // batches in a row: some two seconds of frames
constexpr size_t kBinSlack = size_t{2} << 20;  // what a round of small shapes may take

// Bytes the first `count` chunks hold (`capacity`) or use.
size_t bin_bytes(const std::vector<RasterChunk>& chunks, size_t count, bool capacity) {
    auto bytes = [capacity](const auto& v) {
        return (capacity ? v.capacity() : v.size()) * sizeof(typename std::decay_t<decltype(v)>::value_type);
    };
    size_t total = 0;
    for (size_t i = 0; i < count && i < chunks.size(); ++i) {
        const RasterChunk& c = chunks[i];
        total += bytes(c.refs) + bytes(c.band_start) + bytes(c.masks) + bytes(c.walk_colours);
    }
    return total;
}

// Once a batch is drawn.
void settle_bins(RasterScratch& s) {
    size_t used = s.batch_used;
    s.batch_used = 0;
    if (bin_bytes(s.chunks, s.chunks.size(), true) + bin_bytes(s.spare, s.spare.size(), true) <= 4 * used + kBinSlack) {
        s.quiet_batches = 0;
        return;
    }
    if (++s.quiet_batches < kBinWindow) return;
    s.quiet_batches = 0;
    std::vector<RasterChunk>().swap(s.chunks);
    std::vector<RasterChunk>().swap(s.spare);
    // The bins were filled on the workers, from their own arenas, where freed
    // blocks would stay with the process: the pages go back to the system.
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void raster_shapes_unguarded(const ShapeBatch& batch, int scale, size_t begin, size_t end, TargetView target,
                             RasterScratch& s, RowsDone done) {
    end = std::min(end, batch.shapes.size());
    if (target.width <= 0 || target.height <= 0 || !target.pixels || begin >= end) {
        settle_bins(s);  // a batch with nothing to draw uses no bins, as after key C
        if (done.rows && target.height > 0) done.rows(done.context, 0, target.height);
        return;
    }
    // The batch goes in rounds of kRoundShapes: while the bands draw one
    // round, the same loop bins the next into the spare bins, so the bins
    // hold two rounds whatever the batch, and painter's order holds.
    auto chunks_of = [&](size_t from) {
        return from < end ? chunk_count(std::min(end, from + kRoundShapes) - from, kChunkShapes) : 0;
    };
    auto bin_round = [&](std::vector<RasterChunk>& into, size_t from) {
        if (into.size() < chunks_of(from)) into.resize(chunks_of(from));
        return [&into, &batch, &target, scale, from, to = std::min(end, from + kRoundShapes)](size_t c) {
            RasterChunk& chunk = into[c];
            try {
                size_t first = from + c * kChunkShapes;
                bin_chunk(batch, scale, first, std::min(to, first + kChunkShapes), target, chunk);
            } catch (const std::bad_alloc&) {
                chunk.band_start.clear();  // out of memory: the chunk is left out
            }
        };
    };
    auto first_bins = bin_round(s.chunks, begin);
    parallel_for(chunks_of(begin), 1, [&](size_t c, size_t, size_t) { first_bins(c); });
    auto draw = [&](size_t from, auto&& also, size_t also_count, RowsDone after) {
        if (batch.opaque)
            draw_bands<false>(batch, scale, s, from, chunks_of(from), target, also_count, also, after);
        else
            draw_bands<true>(batch, scale, s, from, chunks_of(from), target, also_count, also, after);
    };
    for (size_t from = begin; from < end; from += kRoundShapes) {
        const size_t next = from + kRoundShapes;
        if (next < end) {
            draw(from, bin_round(s.spare, next), chunks_of(next), RowsDone{});
        } else {
            // The last round's loop apart, so that the pool keeps the two loops' costs apart;
            // one that hands its rows on (a lambda of its own) apart again.
            if (done.rows)
                draw(from, [](size_t) {}, 0, done);
            else
                draw(from, [](size_t) {}, 0, RowsDone{});
        }
        s.batch_used = std::max(s.batch_used, bin_bytes(s.chunks, chunks_of(from), false) +
                                                  bin_bytes(s.spare, chunks_of(next), false));
        s.chunks.swap(s.spare);
    }
    settle_bins(s);
}

}  // namespace

void raster_shapes(const ShapeBatch& batch, int scale, size_t begin, size_t end, TargetView target,
                   RasterScratch& s, RowsDone done) {
    try {
        raster_shapes_unguarded(batch, scale, begin, end, target, s, done);
    } catch (const std::bad_alloc&) {
        // Out of memory for the bins: the shapes drawn so far stay, the rest
        // are left out, and the bins' memory goes back.
        std::vector<RasterChunk>().swap(s.chunks);
        std::vector<RasterChunk>().swap(s.spare);
        if (done.rows && target.height > 0) done.rows(done.context, 0, target.height);
    }
}

void raster_allow_shortcuts(bool allowed) { shortcuts_on = allowed; }

void raster_fill(TargetView target, uint32_t rgba) {
    if (!target.pixels || target.width <= 0 || target.height <= 0) return;
    auto rows = static_cast<size_t>(target.height);
    parallel_for(rows, streaming_chunk(rows), [&](size_t begin, size_t end, size_t) {
        uint32_t* from = target.pixels + begin * static_cast<size_t>(target.width);
        std::fill(from, from + (end - begin) * static_cast<size_t>(target.width), rgba);
    });
}

}  // namespace software
