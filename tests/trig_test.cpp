// The step's own trigonometry (engine/trig.h): accuracy against a long double
// reference over every kind of argument, the special values, and the block
// giving what the single call gives, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "engine/cpu_features.h"
#include "engine/trig.h"

namespace {

namespace trig = engine::trig;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A pi rounded to double would be off by a fraction of an ulp itself, and the limits below would
// count that against the result.
constexpr long double kPiL = 3.141592653589793238462643383279502884L;

// Unlike ==, this tells -0.0 from 0.0, and two NaNs match only with the same payload, so NaN
// results are checked with std::isnan instead.
bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// How many units in the last place `got` is from the true value `want`.
double ulps(double got, long double want) {
    // No spacing exists around a true zero, so anything but a zero of either sign is infinitely
    // far off.
    if (want == 0) return got == 0 ? 0 : kInf;
    int e = std::ilogb(static_cast<double>(want));
    // The spacing of doubles at `want`: for 0.75, e is -1 and an ulp is 2^-53. Below 2^-1022 the
    // spacing stays 2^-1074, hence the clamp, which also catches a `want` so small that it became
    // 0 in the cast.
    double ulp = std::ldexp(1.0, std::max(e, -1022) - 52);
    return static_cast<double>(std::fabs(static_cast<long double>(got) - want) / ulp);
}

// sin and cos of d degrees in long double: the turn and the quarter turns come
// off exactly in double, what is left is at most 45 degrees.
void reference_sincos(double d, long double& s, long double& c) {
    // fmod is exact and keeps the sign of d, so n runs from -4 to 4.
    double r = std::fmod(d, 360.0);
    double n = std::nearbyint(r / 90);
    double t = r - 90 * n;  // exact
    long double x = static_cast<long double>(t) * kPiL / 180;
    long double ks = std::sin(x), kc = std::cos(x);
    // The low two bits pick the quarter turn for negative n too. For d = -100, n is -1 and t is
    // -10; -1 & 3 is 3, so s = -cos(-10) = -0.985 and c = sin(-10) = -0.174.
    switch (static_cast<int>(n) & 3) {
        case 0: s = ks, c = kc; break;
        case 1: s = kc, c = -ks; break;
        case 2: s = -ks, c = -kc; break;
        default: s = -kc, c = ks; break;
    }
}

// Angles of every kind the step meets, and the awkward ones around them.
std::vector<double> angles() {
    std::vector<double> v = {0.0, -0.0, 1e-320, -1e-320, 5e-324, 1e-300, 1e-10, 0.5, 30, 45, 60, 89.99999999999999,
                             90.00000000000001, 135, 225, 315, 359.99999999999994, -359.99999999999994, 719.5,
                             0x1p50, -0x1p50, std::nextafter(0x1p50, 0.0), 0x1p53 + 2, 1e22, -1e22, 1e300, -1e300};
    for (int k = -16; k <= 16; ++k) v.push_back(45.0 * k);  // the multiples of pi/4 and pi/2
    // At k = 1e15 doubles lie 16 apart, so 90 * k + 45 is stored as 90 * k + 48. The reference
    // reduces the stored value, so the comparison still holds.
    for (double k : {1e6, 1e12, 1e15}) {
        v.push_back(90 * k), v.push_back(90 * k + 45), v.push_back(std::nextafter(90 * k, 0.0));
    }
    // The fixed seed gives each test that calls this the same list, and a failure comes back on
    // the next run.
    std::mt19937_64 g(99);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int> scale(-60, 60), whole(-200000, 200000);
    for (int i = 0; i < 200000; ++i) {
        switch (i % 4) {
            case 0: v.push_back(unit(g) * 360); break;
            case 1: v.push_back(static_cast<double>(whole(g))); break;  // whole degrees
            case 2: v.push_back(std::ldexp(unit(g), scale(g))); break;   // every magnitude
            // The target is nearly always farther out than 45 * 200000 = 9e6, so the angle moves
            // one double up or down about equally often.
            default: v.push_back(std::nextafter(45.0 * whole(g), unit(g) * 1e9)); break;  // just off an octant
        }
    }
    return v;
}

TEST(Trig, SineAndCosineOfDegreesAreWithinAnUlp) {
    double worst_s = 0, worst_c = 0;
    for (double d : angles()) {
        long double ws, wc;
        reference_sincos(d, ws, wc);
        double s, c;
        trig::sincos_deg(d, s, c);
        worst_s = std::max(worst_s, ulps(s, ws));
        worst_c = std::max(worst_c, ulps(c, wc));
        // A NaN from sincos_deg fails here, as no comparison with NaN holds, though std::max above
        // passes over it.
        ASSERT_LE(ulps(s, ws), 1.0) << std::hexfloat << d;
        ASSERT_LE(ulps(c, wc), 1.0) << std::hexfloat << d;
        ASSERT_TRUE(same_bits(trig::sin_deg(d), s) && same_bits(trig::cos_deg(d), c)) << d;
    }
    std::printf("worst: sin %.3f ulp, cos %.3f ulp\n", worst_s, worst_c);
}

struct Exact {
    double degrees, sin, cos;
};

// Signs of zeros count: of these angles only -0.0 has a sine of -0.0, while -180 and -360 must
// give +0.0, and every zero cosine is +0.0.
TEST(Trig, QuarterTurnsAreExactAndZerosAndNonFiniteAreAsSaid) {
    const Exact table[] = {
        {0.0, 0.0, 1},       {-0.0, -0.0, 1},    {90, 1, 0},          {180, 0, -1},      {270, -1, 0},
        {360, 0, 1},         {-360, 0, 1},    {-90, -1, 0},        {-180, 0, -1},     {450, 1, 0},
        {-720, 0, 1},        {360 * 0x1p40, 0, 1},  {360 * 0x1p40 + 270, -1, 0},  {-360 * 0x1p60, 0, 1},
        {1e300 - std::fmod(1e300, 360.0), 0, 1},  // a huge multiple of a turn
    };
    for (const Exact& e : table) {
        double s, c;
        trig::sincos_deg(e.degrees, s, c);
        EXPECT_TRUE(same_bits(s, e.sin)) << e.degrees << ": " << s;
        EXPECT_TRUE(same_bits(c, e.cos)) << e.degrees << ": " << c;
    }
    for (double bad : {kInf, -kInf, kNaN}) {
        double s, c;
        trig::sincos_deg(bad, s, c);
        EXPECT_TRUE(std::isnan(s) && std::isnan(c)) << bad;
    }
}

// Two lanes and four (where the processor has AVX2) against the single call.
TEST(Trig, BlocksGiveWhatOneCallGivesBitForBit) {
    std::vector<double> d = angles();
    // Counted from the start, index 7 is the last lane of a group of two or four, and 8 and 9 open
    // the next. Starting at 11 leaves all three behind.
    d.insert(d.begin() + 7, {kInf, kNaN, -kInf});  // a lane the quick way cannot take, mid-block
    for (bool four : {true, false}) {
        engine::allow_avx2(four);
        for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{256}, d.size()}) {
            for (size_t from : {size_t{0}, size_t{11}}) {  // with and without the awkward lanes
                if (from + n > d.size()) continue;
                // No sine or cosine is 12345, so an element the block leaves unwritten shows up.
                std::vector<double> s(n, 12345), c(n, 12345);
                trig::sincos_deg_block(d.data() + from, s.data(), c.data(), n);
                for (size_t i = 0; i < n; ++i) {
                    double ws, wc;
                    trig::sincos_deg(d[from + i], ws, wc);
                    bool nan = std::isnan(ws) && std::isnan(s[i]) && std::isnan(c[i]);
                    ASSERT_TRUE(nan || (same_bits(s[i], ws) && same_bits(c[i], wc))) << four << " " << n << " " << i;
                }
            }
        }
    }
    // The setting outlives this test, so it is put back for those that run later.
    engine::allow_avx2(true);
}

TEST(Trig, Atan2IsWithinAnUlpInEveryOctant) {
    std::mt19937_64 g(3);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int> scale(-30, 30);
    double worst = 0;
    for (int i = 0; i < 400000; ++i) {
        double y = std::ldexp(unit(g), scale(g)), x = std::ldexp(unit(g), i % 3 ? scale(g) : 0);
        // The integer division leaves -3 to 3, so y is x times a power of two from 1/8 to 8, with
        // the sign taken from i: a scale of 17 gives 1 and y = 2x or -2x.
        if (i % 7 == 0) y = std::ldexp(x, scale(g) / 10) * (i % 2 ? 1 : -1);  // ratios near the table angles
        double got = trig::atan2(y, x);
        long double want = std::atan2(static_cast<long double>(y), static_cast<long double>(x));
        worst = std::max(worst, ulps(got, want));
        ASSERT_LE(ulps(got, want), 0.8) << std::hexfloat << y << " " << x;
    }
    // Here y / x leaves double's range both ways: 1e200 / 1e-300 overflows and 5e-324 / 1e300
    // underflows, yet the angle must stay accurate.
    for (double x : {1e-300, 1.0, 1e300})
        for (double y : {5e-324, 1e-310, 1e-200, 1e200}) {
            for (double sx : {1.0, -1.0}) {
                long double want = std::atan2(static_cast<long double>(y), static_cast<long double>(sx * x));
                ASSERT_LE(ulps(trig::atan2(y, sx * x), want), 0.8) << y << " " << sx * x;
            }
        }
    std::printf("worst: atan2 %.3f ulp\n", worst);
}

struct Atan2Case {
    double y, x, want;
};

TEST(Trig, Atan2QuadrantsSignedZerosAndInfinities) {
    const double pi = std::numbers::pi, pi2 = pi / 2, pi4 = pi / 4, pi34 = 3 * pi / 4;
    // Compared bit for bit, so the sign of a zero x or y decides between 0, -0, pi and -pi. In the
    // last two rows the ratio vanishes, but the signs still choose the side.
    const Atan2Case table[] = {
        {0.0, 1, 0.0},       {-0.0, 1, -0.0},     {0.0, -1, pi},        {-0.0, -1, -pi},
        {0.0, 0.0, 0.0},     {-0.0, 0.0, -0.0},   {0.0, -0.0, pi},      {-0.0, -0.0, -pi},
        {1, 0.0, pi2},       {1, -0.0, pi2},      {-1, 0.0, -pi2},      {-1, -0.0, -pi2},
        {1, 1, pi4},         {1, -1, pi34},       {-1, -1, -pi34},      {-1, 1, -pi4},
        {kInf, kInf, pi4},   {kInf, -kInf, pi34}, {-kInf, -kInf, -pi34}, {-kInf, kInf, -pi4},
        {kInf, 1, pi2},      {-kInf, -1, -pi2},   {1, kInf, 0.0},       {-1, kInf, -0.0},
        {1, -kInf, pi},      {-1, -kInf, -pi},    {1e-300, 1e300, 0.0}, {-1e-300, -1e300, -pi},
    };
    for (const Atan2Case& c : table)
        EXPECT_TRUE(same_bits(trig::atan2(c.y, c.x), c.want)) << c.y << ", " << c.x << ": " << trig::atan2(c.y, c.x);
    EXPECT_TRUE(std::isnan(trig::atan2(kNaN, 1)));
    EXPECT_TRUE(std::isnan(trig::atan2(1, kNaN)));
    EXPECT_TRUE(std::isnan(trig::atan2(kInf, kNaN)));
    // Every quadrant's sign, away from the axes.
    EXPECT_GT(trig::atan2(1, 3), 0);
    EXPECT_LT(trig::atan2(-1, 3), 0);
    EXPECT_GT(trig::atan2(1, -3), pi2);
    EXPECT_LT(trig::atan2(-1, -3), -pi2);
}

TEST(Trig, HypotIsWithinHalfAnUlpWithoutOverflowOrUnderflow) {
    std::mt19937_64 g(4);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int> scale(-1060, 1020);
    for (int i = 0; i < 200000; ++i) {
        int e = scale(g);
        // The exponents differ by at most 2, so that neither side is usually lost in the rounding
        // of the other.
        double x = std::ldexp(unit(g), e), y = std::ldexp(unit(g), e + (i % 5) - 2);
        // The squares can reach about 2^2044 or fall to 2^-2120, so this needs long double's wider
        // exponent range.
        long double want = std::sqrt(static_cast<long double>(x) * x + static_cast<long double>(y) * y);
        if (want > std::numeric_limits<double>::max() || want < std::numeric_limits<double>::min()) continue;
        // Correct rounding is within 0.5; the extra 0.01 covers the rounding in the reference.
        ASSERT_LE(ulps(trig::hypot(x, y), want), 0.51) << std::hexfloat << x << " " << y;
    }
    EXPECT_EQ(trig::hypot(3, -4), 5);
    EXPECT_EQ(trig::hypot(-0.0, 0.0), 0);
    EXPECT_EQ(trig::hypot(1e300, 1e300), std::sqrt(2.0) * 1e300);
    // An infinite side wins over a NaN, as in C's hypot, whereas atan2 above gives NaN for the
    // same mix.
    EXPECT_EQ(trig::hypot(kNaN, -kInf), kInf);
    EXPECT_TRUE(std::isnan(trig::hypot(kNaN, 1)));
}

}  // namespace
