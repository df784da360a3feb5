#include "engine/trig.h"

#include "engine/bits.h"
#include "engine/cpu_features.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Every operation here must round on its own, as written: the library is
// built with -ffp-contract=off (src/engine/CMakeLists.txt), so no multiply
// and add are fused into one rounding where the processor could.

// Four-lane values pass only between functions inlined into the one AVX2
// function, so the ABI GCC warns about is never used.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace engine::trig {

namespace {

// Two lanes: what every x86-64 (SSE2) and ARM64 (NEON) processor has, and
// what the compiler turns these operators into without a library call. Four
// where an x86-64 processor has AVX2: the same operations, so the same bits.
typedef double Lanes __attribute__((vector_size(16)));
typedef uint64_t LaneBits __attribute__((vector_size(16)));
typedef double Lanes4 __attribute__((vector_size(32)));
typedef uint64_t LaneBits4 __attribute__((vector_size(32)));

// The bits of a double or of two lanes, so that one kernel serves both and
// the lanes compute exactly what one call computes.
template <class V>
struct Bits;
template <>
struct Bits<double> {
    using U = uint64_t;
    static U of(double v) { return engine::bit_cast<U>(v); }
    static double from(U u) { return engine::bit_cast<double>(u); }
};
// Vectors by memcpy, which the compiler turns into nothing (the sanitizer
// of GCC 12 misreads a bit_cast of a vector as a load through null).
template <class V, class U>
[[gnu::always_inline]] inline U lanes_as(const V& v) {
    static_assert(sizeof(U) == sizeof(V));
    U u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}
template <>
struct Bits<Lanes> {
    using U = LaneBits;
    static U of(const Lanes& v) { return lanes_as<Lanes, U>(v); }
    static Lanes from(const U& u) { return lanes_as<U, Lanes>(u); }
};
template <>
struct Bits<Lanes4> {
    using U = LaneBits4;
    [[gnu::always_inline]] static U of(const Lanes4& v) { return lanes_as<Lanes4, U>(v); }
    [[gnu::always_inline]] static Lanes4 from(const U& u) { return lanes_as<U, Lanes4>(u); }
};

constexpr double kRound = 0x1.8p52;  // adding and taking it away rounds to an integer

// pi/180 as a head of 13 significant bits and the rest: the head times a
// number of 13 bits is exact, and so is the square of that product.
constexpr double kRadHi = 0x1.1dfp-6;
constexpr double kRadLo = 0x1.1a894a74e4570p-20;
constexpr uint64_t kKeep13 = ~((uint64_t{1} << 40) - 1);  // 1 + 12 significant bits

// sin(x) = x + x^3 S(x^2) and cos(x) = 1 - x^2/2 + x^4 C(x^2) on |x| <= pi/4,
// fitted here (Chebyshev, in x^2) to a few hundredths of an ulp.
constexpr double kS0 = -0x1.5555555555555p-3, kS1 = 0x1.1111111111110p-7, kS2 = -0x1.a01a01a019938p-13,
                 kS3 = 0x1.71de3a546095bp-19, kS4 = -0x1.ae645412c5608p-26, kS5 = 0x1.61217f0b7fdbep-33,
                 kS6 = -0x1.ab17d404c13a7p-41;
constexpr double kC0 = 0x1.5555555555555p-5, kC1 = -0x1.6c16c16c16967p-10, kC2 = 0x1.a01a019f4eb01p-16,
                 kC3 = -0x1.27e4fa17da09cp-22, kC4 = 0x1.1eeb68e93b3ffp-29, kC5 = -0x1.907da36788f50p-37;

// sin and cos of t degrees, |t| <= 45 (a hair more is fine), t exact.
template <class V>
[[gnu::always_inline]] inline void kernel(const V& t, V& s, V& c) {
    using B = Bits<V>;
    // x = t pi/180 as x_hi + x_lo to about 2^-80 of x, x_hi of 26 bits at
    // most, so that x_hi and x_hi^2 are exact.
    V t_hi = B::from(B::of(t) & kKeep13);
    V t_lo = t - t_hi;
    V x_hi = t_hi * kRadHi;
    V x_lo = t_lo * kRadHi + t * kRadLo;
    V x = x_hi + x_lo;
    V z = x * x, z2 = z * z, z4 = z2 * z2;
    V sp = (kS0 + z * kS1) + z2 * (kS2 + z * kS3) + z4 * ((kS4 + z * kS5) + z2 * kS6);
    V cp = (kC0 + z * kC1) + z2 * (kC2 + z * kC3) + z4 * (kC4 + z * kC5);
    // The leading x_hi is exact, so the sine rounds once, at the end.
    s = x_hi + (x_lo + x * z * sp);
    // 1 - x^2/2 with x^2/2 = x_hi^2/2 (exact) + the rest: the subtraction's
    // rounding is recovered, so the cosine too rounds about once.
    V h = 0.5 * (x_hi * x_hi);
    V w = 1.0 - h;
    V e = (1.0 - w) - h;
    V rest = x_lo * (x_hi + 0.5 * x_lo);
    c = w + ((e - rest) + z2 * cp);
}

// sin and cos of d degrees, |d| < 2^40 (or NaN): the quarter turns come off
// exactly, and their count picks the signs and which is which.
template <class V>
[[gnu::always_inline]] inline void sincos_quarters(const V& d, V& s, V& c) {
    using B = Bits<V>;
    using U = typename B::U;
    V big = d * (1.0 / 90) + kRound;
    U q = B::of(big) & 3;  // the quarter turns, mod 4, in the low bits
    V n = big - kRound;
    // Exact: n 90 is, and t is on d's grid with |t| <= 45 (a hair more where
    // d / 90 rounded the other way).
    V t = d - n * 90.0;
    V ks, kc;
    kernel(t, ks, kc);
    // By shifts and masks, not compares: two-lane integer compares would
    // cost a branch per lane here.
    U swap = 0 - (q & 1);
    U sign_s = (q >> 1) << 63;
    U sign_c = ((q + 1) >> 1) << 63;
    V so = B::from((B::of(kc) & swap) | (B::of(ks) & ~swap));
    V co = B::from((B::of(ks) & swap) | (B::of(kc) & ~swap));
    // Adding +0 makes every zero +0 (and changes nothing else); the sine of
    // -0 is -0 again.
    s = B::from(B::of(so) ^ sign_s) + 0.0;
    c = B::from(B::of(co) ^ sign_c) + 0.0;
    s = d == 0 ? d : s;
}

constexpr double kNear = 0x1p40;

}  // namespace

void sincos_deg(double degrees, double& s, double& c) {
    // Far out (or not finite), fmod takes off the turns first, exactly; its
    // zero is made +0, as a zero of the quick way is.
    if (!(std::fabs(degrees) < kNear)) degrees = std::fmod(degrees, 360.0) + 0.0;
    sincos_quarters(degrees, s, c);
}

double sin_deg(double degrees) {
    double s, c;
    sincos_deg(degrees, s, c);
    return s;
}

double cos_deg(double degrees) {
    double s, c;
    sincos_deg(degrees, s, c);
    return c;
}

namespace {

// The whole lanes of a block, `sizeof(V) / 8` at a time; false when a lane
// is too far out for the quick way (the caller then does the block one by one).
template <class V>
[[gnu::always_inline]] inline bool lanes_of_block(const double* degrees, double* s, double* c, size_t n,
                                                  size_t& done) {
    constexpr size_t kWidth = sizeof(V) / sizeof(double);
    V outside = V{} * 0.0;
    size_t i = 0;
    for (; i + kWidth <= n; i += kWidth) {
        V d, vs, vc;
        std::memcpy(&d, degrees + i, sizeof d);
        outside = ((d < kNear) & (d > -kNear)) ? outside : outside + 1.0;
        sincos_quarters(d, vs, vc);
        std::memcpy(s + i, &vs, sizeof vs);
        std::memcpy(c + i, &vc, sizeof vc);
    }
    done = i;
    bool near = true;
    for (size_t k = 0; k < kWidth; ++k) near = near && outside[k] == 0;
    return near;
}

bool two_lanes(const double* degrees, double* s, double* c, size_t n, size_t& done) {
    return lanes_of_block<Lanes>(degrees, s, c, n, done);
}

#if WHORL_X86_AVX2
__attribute__((target("avx2"))) bool four_lanes(const double* degrees, double* s, double* c, size_t n,
                                                size_t& done) {
    return lanes_of_block<Lanes4>(degrees, s, c, n, done);
}
#endif

}  // namespace

void sincos_deg_block(const double* degrees, double* s, double* c, size_t n) {
    size_t four = 0, two = 0;
    bool near = true;
#if WHORL_X86_AVX2
    if (use_avx2()) near = four_lanes(degrees, s, c, n, four);
#endif
    near = near && two_lanes(degrees + four, s + four, c + four, n - four, two);
    for (size_t i = near ? four + two : 0; i < n; ++i) sincos_deg(degrees[i], s[i], c[i]);
}

namespace {

constexpr double kPi4 = 0x1.921fb54442d18p-1, kPi2 = 0x1.921fb54442d18p+0, kPi = 0x1.921fb54442d18p+1,
                 k3Pi4 = 0x1.2d97c7f3321d2p+1;

// atan(u) = u + u^3 A(u^2) on |u| <= 7/16, fitted here like the sine.
constexpr double kA[12] = {-0x1.5555555555555p-2, 0x1.99999999998c5p-3,  -0x1.2492492485502p-3,
                           0x1.c71c71bd2b813p-4,  -0x1.745d154c8322ep-4, 0x1.3b1375ce2c6b0p-4,
                           -0x1.110c9ce4b4c44p-4, 0x1.e1707fcccef5cp-5,  -0x1.ab59b28202ca7p-5,
                           0x1.70017af5629d1p-5,  -0x1.0f62acb838168p-5, 0x1.e4163912f2944p-7};

// The angle of the octant's base and table angle c (0, atan 1/2, pi/4), as
// a double and the rest: c, pi/2 - c, pi - c and pi/2 + c, by octant.
struct Split {
    double hi, lo;
};
constexpr Split kBase[4][3] = {
    // right of the axis, shallow: c
    {{0, 0}, {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56}, {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55}},
    // right, steep: pi/2 - c
    {{0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54}, {0x1.1b6e192ebbe44p+0, 0x1.b1b466a88828ep-54},
     {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55}},
    // left, shallow: pi - c
    {{0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53}, {0x1.56c6e7397f5aep+1, 0x1.660b64ece6f4bp-53},
     {0x1.2d97c7f3321d2p+1, 0x1.a79394c9e8a0ap-54}},
    // left, steep: pi/2 + c
    {{0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54}, {0x1.0468a8ace4df6p+1, 0x1.0620bf7406affp-55},
     {0x1.2d97c7f3321d2p+1, 0x1.a79394c9e8a0ap-54}},
};

// a * b exactly, as p + err (Dekker's product: no fused multiply-add needed).
// |a|, |b| below 2^995 and the product far from underflow.
void exact_product(double a, double b, double& p, double& err) {
    auto split = [](double v, double& hi, double& lo) {
        double c = 134217729.0 * v;  // 2^27 + 1
        hi = c - (c - v);
        lo = v - hi;
    };
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    p = a * b;
    err = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// The angle of (den, num) with 0 < num <= den, both finite, in the octant
// of kBase. atan(num/den) is c + atan(u), u = (num - c den)/(den + c num)
// kept within 7/16; u's roundings are recovered, so the sum rounds about once.
double octant_angle(double num, double den, int octant) {
    const Split(&base)[3] = kBase[octant];
    // Powers of two scale exactly, and keep the products below from overflow
    // and from underflow.
    if (den > 0x1p900) num *= 0x1p-600, den *= 0x1p-600;
    else if (den < 0x1p-900) num *= 0x1p600, den *= 0x1p600;
    bool minus = octant == 1 || octant == 2;  // pi/2 - c - atan u, pi - c - atan u
    if (num < 0x1p-27 * den) {  // atan t = t - t^3/3 to far below an ulp; num may be too small for the products
        double t = num / den;
        const Split& b = base[0];
        double small = t * (t * t * kA[0]);
        return minus ? b.hi + ((b.lo - small) - t) : b.hi + ((b.lo + small) + t);
    }
    // Which table angle, by multiplications: a ratio that rounds to the other
    // side of a bound is as well served by either.
    int k;
    double n, d, d_err;
    if (num < (7.0 / 16) * den) {
        k = 0, n = num, d = den, d_err = 0;
    } else if (num < (11.0 / 16) * den) {
        k = 1, n = 2 * num - den, d = 2 * den + num;  // 2 num - den is exact here
        d_err = num - (d - 2 * den);                   // the sum's rounding, exactly
    } else {
        k = 2, n = num - den, d = den + num;  // num - den is exact here
        d_err = num - (d - den);
    }
    // One division: u is n / d to an ulp or two, and its residual, worked out
    // exactly, gives the rest.
    double inv = 1 / d;
    double u = n * inv, p, p_err;
    exact_product(u, d, p, p_err);
    double u_lo = (((n - p) - p_err) - u * d_err) * inv;  // u + u_lo is n / (d + d_err) to about 2^-100
    double z = u * u, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    double a = ((kA[0] + z * kA[1]) + z2 * (kA[2] + z * kA[3])) +
               z4 * ((kA[4] + z * kA[5]) + z2 * (kA[6] + z * kA[7])) +
               z8 * ((kA[8] + z * kA[9]) + z2 * (kA[10] + z * kA[11]));
    double small = (u_lo - u_lo * z) + u * z * a;  // atan(u + u_lo) - u
    const Split& b = base[k];
    return minus ? b.hi + ((b.lo - small) - u) : b.hi + ((b.lo + small) + u);
}

}  // namespace

double atan2(double y, double x) {
    if (std::isnan(x) || std::isnan(y)) return x + y;
    double ax = std::fabs(x), ay = std::fabs(y);
    bool left = std::signbit(x);
    double angle;
    if (std::isinf(ax) || std::isinf(ay)) {
        if (std::isinf(ax) && std::isinf(ay)) angle = left ? k3Pi4 : kPi4;
        else if (std::isinf(ay)) angle = kPi2;
        else angle = left ? kPi : 0.0;
    } else if (ay == 0) {
        angle = left ? kPi : 0.0;
    } else if (ax == 0) {
        angle = kPi2;
    } else {
        bool steep = ay > ax;
        angle = octant_angle(steep ? ax : ay, steep ? ay : ax, 2 * left + steep);
    }
    return std::copysign(angle, y);
}

double hypot(double x, double y) {
    double ax = std::fabs(x), ay = std::fabs(y);
    if (std::isinf(ax) || std::isinf(ay)) return HUGE_VAL;
    if (std::isnan(ax) || std::isnan(ay)) return ax + ay;
    double big = ax > ay ? ax : ay, small = ax > ay ? ay : ax;
    if (big == 0) return 0;
    // Powers of two scale exactly: far from the ends of the range the squares
    // neither overflow nor lose bits to underflow.
    double scale = 1, unscale = 1;
    if (big > 0x1p500) scale = 0x1p-600, unscale = 0x1p600;
    else if (big < 0x1p-500) scale = 0x1p600, unscale = 0x1p-600;
    big *= scale;
    small *= scale;
    // The sum of the squares exactly as s + s_lo, its square root, and one
    // Newton step against the exact square: the result rounds about once.
    double p1, e1, p2, e2;
    exact_product(big, big, p1, e1);
    exact_product(small, small, p2, e2);
    double s = p1 + p2;
    double s_lo = ((p1 - s) + p2) + (e1 + e2);
    double r = std::sqrt(s), q, q_err;
    exact_product(r, r, q, q_err);
    r += (((s - q) - q_err) + s_lo) / (2 * r);
    return r * unscale;
}

}  // namespace engine::trig
