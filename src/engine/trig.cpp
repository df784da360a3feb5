#include "engine/trig.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

// Every operation here must round on its own, as written: the library is
// built with -ffp-contract=off (src/engine/CMakeLists.txt), so no multiply
// and add are fused into one rounding where the processor could.

namespace engine::trig {

namespace {

// Two lanes: what every x86-64 (SSE2) and ARM64 (NEON) processor has, and
// what the compiler turns these operators into without a library call.
typedef double Lanes __attribute__((vector_size(16)));
typedef uint64_t LaneBits __attribute__((vector_size(16)));

// The bits of a double or of two lanes, so that one kernel serves both and
// the lanes compute exactly what one call computes.
template <class V>
struct Bits;
template <>
struct Bits<double> {
    using U = uint64_t;
    static U of(double v) { return std::bit_cast<U>(v); }
    static double from(U u) { return std::bit_cast<double>(u); }
};
template <>
struct Bits<Lanes> {
    using U = LaneBits;
    static U of(Lanes v) { return std::bit_cast<U>(v); }
    static Lanes from(U u) { return std::bit_cast<Lanes>(u); }
};

constexpr double kRound = 0x1.8p52;  // adding and taking it away rounds to an integer

// pi/180 as a head of 24 significant bits and the rest: the head times a
// number of 28 bits is exact.
constexpr double kRadHi = 0x1.1df46ap-6;
constexpr double kRadLo = 0x1.294e9c8ae0ec6p-33;
constexpr uint64_t kKeep28 = ~((uint64_t{1} << 25) - 1);  // 1 + 27 significant bits
constexpr uint64_t kKeep26 = ~((uint64_t{1} << 27) - 1);  // 1 + 25 significant bits

// sin(x) = x + x^3 S(x^2) and cos(x) = 1 - x^2/2 + x^4 C(x^2) on |x| <= pi/4,
// fitted here (Chebyshev, in x^2) to a few hundredths of an ulp.
constexpr double kS0 = -0x1.5555555555555p-3, kS1 = 0x1.1111111111110p-7, kS2 = -0x1.a01a01a019938p-13,
                 kS3 = 0x1.71de3a546095bp-19, kS4 = -0x1.ae645412c5608p-26, kS5 = 0x1.61217f0b7fdbep-33,
                 kS6 = -0x1.ab17d404c13a7p-41;
constexpr double kC0 = 0x1.5555555555555p-5, kC1 = -0x1.6c16c16c16967p-10, kC2 = 0x1.a01a019f4eb01p-16,
                 kC3 = -0x1.27e4fa17da09cp-22, kC4 = 0x1.1eeb68e93b3ffp-29, kC5 = -0x1.907da36788f50p-37;

// sin and cos of t degrees, |t| <= 45 (a hair more is fine), t exact.
template <class V>
inline void kernel(V t, V& s, V& c) {
    using B = Bits<V>;
    // x = t pi/180 as x_hi + x_lo, x_hi exact, to about 2^-80 of x.
    V t_hi = B::from(B::of(t) & kKeep28);
    V t_lo = t - t_hi;
    V x_hi = t_hi * kRadHi;
    V x_lo = t_lo * kRadHi + t * kRadLo;
    V x = x_hi + x_lo;
    V z = x * x, z2 = z * z, z4 = z2 * z2;
    V sp = (kS0 + z * kS1) + z2 * (kS2 + z * kS3) + z4 * ((kS4 + z * kS5) + z2 * kS6);
    V cp = (kC0 + z * kC1) + z2 * (kC2 + z * kC3) + z4 * (kC4 + z * kC5);
    // The leading x_hi is exact, so the sine rounds once, at the end.
    s = x_hi + (x_lo + x * z * sp);
    s = t == 0 ? t : s;  // the sign of a zero
    // 1 - x^2/2 with x^2/2 = a1^2/2 (exact) + the rest: the subtraction's
    // rounding is recovered, so the cosine too rounds about once.
    V a1 = B::from(B::of(x_hi) & kKeep26);
    V a2 = x_hi - a1;
    V h1 = 0.5 * (a1 * a1);
    V w = 1.0 - h1;
    V e = (1.0 - w) - h1;
    V rest = a1 * a2 + (0.5 * (a2 * a2) + x_lo * (x_hi + 0.5 * x_lo));
    c = w + ((e - rest) + z2 * cp);
}

// sin and cos of r degrees, |r| < 360 (or NaN): the quarter turns come off
// exactly, and their count picks the signs and which is which.
template <class V>
inline void sincos_reduced(V r, V& s, V& c) {
    using B = Bits<V>;
    V big = r * (1.0 / 90) + kRound;
    typename B::U q = B::of(big) & 3;  // the quarter turns, mod 4, in the low bits
    V n = big - kRound;
    V t = r - n * 90.0;  // exact: |t| <= 45 and t is on r's grid
    V ks, kc;
    kernel(t, ks, kc);
    auto swap = (q & 1) != 0;
    auto neg_s = (q & 2) != 0;
    auto neg_c = ((q + 1) & 2) != 0;
    V so = swap ? kc : ks;
    V co = swap ? ks : kc;
    // 0 - v rather than -v: a zero that a quadrant negates comes out +0.
    s = neg_s ? 0.0 - so : so;
    c = neg_c ? 0.0 - co : co;
}

// fmod(d, 360) for |d| < 2^50: d - 360 n is exact for the nearest integer n
// of d / 360 (|d - 360 n| stays below 181 and on d's grid), and one
// correction by 360, exact as well, gives fmod's range and sign.
template <class V>
inline V reduce_near(V d) {
    V n = (d * (1.0 / 360.0) + kRound) - kRound;
    V r = d - n * 360.0;
    r = ((d >= 0) & (r < 0)) ? r + 360.0 : r;
    r = ((d < 0) & (r > 0)) ? r - 360.0 : r;
    return r == 0 ? d * 0.0 : r;  // fmod's zero takes the sign of d
}

constexpr double kNear = 0x1p50;

}  // namespace

double reduce_degrees(double d) {
    if (!(std::fabs(d) < kNear)) return std::fmod(d, 360.0);  // huge, infinite or NaN: fmod is exact
    return reduce_near(d);
}

void sincos_deg(double degrees, double& s, double& c) { sincos_reduced(reduce_degrees(degrees), s, c); }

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

void sincos_deg_block(const double* degrees, double* s, double* c, size_t n) {
    const Lanes limit = {kNear, kNear};
    Lanes outside = {0, 0};  // lanes where the quick reduction does not hold
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        Lanes d, vs, vc;
        std::memcpy(&d, degrees + i, sizeof d);
        outside = ((d < limit) & (d > -limit)) ? outside : outside + 1.0;
        sincos_reduced(reduce_near(d), vs, vc);
        std::memcpy(s + i, &vs, sizeof vs);
        std::memcpy(c + i, &vc, sizeof vc);
    }
    for (; i < n; ++i) sincos_deg(degrees[i], s[i], c[i]);
    if (outside[0] != 0 || outside[1] != 0) {
        for (size_t k = 0; k < n; ++k) sincos_deg(degrees[k], s[k], c[k]);
    }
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
    double t = num / den;
    if (t < 0x1p-27) {  // atan t = t - t^3/3 to far below an ulp; num may be too small for the products
        const Split& b = base[0];
        double small = t * (t * t * kA[0]);
        return minus ? b.hi + ((b.lo - small) - t) : b.hi + ((b.lo + small) + t);
    }
    int k;
    double n, d, d_err;
    if (t < 7.0 / 16) {
        k = 0, n = num, d = den, d_err = 0;
    } else if (t < 11.0 / 16) {
        k = 1, n = 2 * num - den, d = 2 * den + num;  // 2 num - den is exact here
        d_err = num - (d - 2 * den);                   // the sum's rounding, exactly
    } else {
        k = 2, n = num - den, d = den + num;  // num - den is exact here
        d_err = num - (d - den);
    }
    double u = n / d, p, p_err;
    exact_product(u, d, p, p_err);
    double u_lo = (((n - p) - p_err) - u * d_err) / d;  // u + u_lo is n / (d + d_err) to about 2^-100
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
