// Headings: the exact reduction, the blocks and the memo give what std::fmod,
// std::cos and std::sin give, bit for bit, over values of every kind.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "particles/heading.h"
#include "particles/motion.h"

namespace {

// Comparing bit patterns tells 0.0 from -0.0, which == calls equal. It also matches a NaN only
// with a NaN of the same payload, so the tests handle NaN apart.
bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// Directions of every kind a run can make, and the awkward ones around them.
std::vector<double> directions() {
    std::vector<double> v = {0.0, -0.0, 360, -360, 720, -720, 180, -180, 540, 1e-320, -1e-320, 359.99999999999994,
                             -359.99999999999994, std::nextafter(720.0, 0.0), std::nextafter(-720.0, 0.0),
                             0x1p50, -0x1p50, std::nextafter(0x1p50, 0.0), 1e300, -1e300,
                             std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    // The fixed seed repeats the engine's sequence on every run, so a value that fails once can be
    // met again.
    std::mt19937_64 g(99);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int> scale(-60, 52), whole(-200000, 200000);
    for (int i = 0; i < 300000; ++i) {
        switch (i % 5) {
            case 0: v.push_back(unit(g) * 1e6); break;
            case 1: v.push_back(static_cast<double>(whole(g))); break;  // whole degrees
            case 2: v.push_back(360.0 * whole(g)); break;                // multiples of a turn
            case 3: v.push_back(std::ldexp(unit(g), scale(g))); break;   // every magnitude
            default: v.push_back(std::nextafter(360.0 * whole(g), unit(g) * 1e9)); break;  // just off a turn
        }
    }
    return v;
}

void plain_heading(double direction, double& dx, double& dy) {
    // std::fmod keeps the sign of its first argument, so -540 reduces to -180 rather than 180. dy
    // is the negated sine: a direction of 90 gives dy = -1.
    double rad = std::fmod(direction, 360.0) * (std::numbers::pi / 180.0);
    dx = std::cos(rad);
    dy = -std::sin(rad);
}

TEST(Heading, ReductionIsFmodBitForBit) {
    for (double d : directions()) {
        double want = std::fmod(d, 360.0);
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(particles::reduce_degrees(d))) << d;
            continue;
        }
        ASSERT_TRUE(same_bits(particles::reduce_degrees(d), want)) << std::hexfloat << d;
    }
}

TEST(Heading, BlocksReduceAsOneAtATime) {
    std::vector<double> d = directions();
    // The first 22 directions are the hand-picked ones, so length 7 meets only some of them, while
    // 256 meets them all plus 234 random ones.
    for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{256}, d.size()}) {
        // A reduced angle is always below 360 in size, so an element the block leaves unwritten
        // still holds 12345 and fails the comparison.
        std::vector<double> r(n, 12345);
        particles::reduce_degrees_block(d.data(), r.data(), n);
        for (size_t i = 0; i < n; ++i) {
            double want = particles::reduce_degrees(d[i]);
            ASSERT_TRUE(same_bits(r[i], want) || (std::isnan(r[i]) && std::isnan(want))) << n << " " << i;
        }
    }
}

TEST(Heading, HeadingIsTheLibrarysCosineAndSineBitForBit) {
    particles::HeadingMemo& memo = particles::heading_memo();
    for (double d : directions()) {
        // Infinities and NaN reduce to NaN, and so do their cosine and sine, whose bits need not
        // agree between two ways of computing them.
        if (!std::isfinite(d)) continue;
        double wx, wy, x, y, mx, my;
        plain_heading(d, wx, wy);
        particles::heading(d, x, y);
        particles::heading_cached(memo, d, mx, my);
        ASSERT_TRUE(same_bits(x, wx) && same_bits(y, wy)) << std::hexfloat << d;
        ASSERT_TRUE(same_bits(mx, wx) && same_bits(my, wy)) << std::hexfloat << d;
    }
}

TEST(Heading, TheMemoGivesTheSameValuesOnHitsAndAfterEvictions) {
    // A local memo starts value-initialised, so the first round does not depend on what other
    // tests left in the shared one.
    particles::HeadingMemo memo{};
    // Whole degrees recur (hits); a stream of other angles evicts them; both
    // kinds must come back exactly, and a zero keeps its sign.
    std::mt19937_64 g(5);
    std::uniform_real_distribution<double> any(-1e4, 1e4);
    for (int round = 0; round < 4; ++round) {
        for (int k = -720; k <= 720; ++k) {
            // Odd rounds pass -0.0 in place of 0.0. The sine of -0.0 is -0.0, so dy becomes 0.0,
            // while 0.0 gives dy = -0.0. A memo that took the two for one key would return the
            // wrong sign here.
            double d = k == 0 && round % 2 ? -0.0 : static_cast<double>(k);
            double x, y, wx, wy;
            particles::heading_cached(memo, d, x, y);
            plain_heading(d, wx, wy);
            ASSERT_TRUE(same_bits(x, wx) && same_bits(y, wy)) << d;
        }
        for (int k = 0; k < 20000; ++k) {
            double d = any(g), x, y, wx, wy;
            particles::heading_cached(memo, d, x, y);
            plain_heading(d, wx, wy);
            ASSERT_TRUE(same_bits(x, wx) && same_bits(y, wy)) << d;
        }
    }
}

}  // namespace
