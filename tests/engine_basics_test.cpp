// Colours, random numbers and tolerant comparisons.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

#include "engine/colour.h"
#include "engine/compare.h"
#include "engine/random.h"
#include "engine/saturate.h"

namespace {

// Inputs run on a 0 to 255 scale, hue included, so a third of the circle is 85 (green) and 170 is
// blue. The expected channels are whole numbers, already rounded.
struct HsvCase {
    double h, s, v;
    int r, g, b;
};

TEST(Colour, HsvConversionRoundsEachChannel) {
    // The in-between hues pin the rounding: 21.25 is half of a 42.5 sixth, so green comes to 127.5
    // and must give 128, not 127. Hue 255 wraps to the same red as 0, and with no saturation the
    // hue has no effect.
    const HsvCase cases[] = {
        {0, 255, 255, 255, 0, 0},      {21.25, 255, 255, 255, 128, 0}, {42.5, 255, 255, 255, 255, 0},
        {85, 255, 255, 0, 255, 0},     {170, 255, 255, 0, 0, 255},     {233.75, 255, 255, 255, 0, 128},
        {255, 255, 255, 255, 0, 0},    {100, 0, 200, 200, 200, 200},   {0, 0, 0, 0, 0, 0},
    };
    for (const HsvCase& c : cases) {
        EXPECT_EQ(engine::make_color_hsv(c.h, c.s, c.v), engine::make_colour_rgb(c.r, c.g, c.b))
            << "hue " << c.h << " sat " << c.s << " val " << c.v;
    }
}

TEST(Colour, RgbTruncatesAndSpillsAndPacksForVertices) {
    // Channels truncate and are summed without a clamp, red lowest: 12.7 becomes 12, and a red of
    // 256 carries into green as 0x000100.
    EXPECT_EQ(engine::make_colour_rgb(12.7, 0, 0), 12);
    EXPECT_EQ(engine::make_colour_rgb(256, 0, 0), 256);
    EXPECT_EQ(engine::make_colour_rgb(255, 255, 255), 16777215);
    // Vertex pixels keep red in the low byte and alpha in the top one, so (1, 2, 3) reads
    // backwards in hex. Alpha rounds: 0.5 * 255 is 127.5 and gives 128.
    EXPECT_EQ(engine::colour_to_rgba8(engine::make_colour_rgb(1, 2, 3), 1.0), 0xFF030201u);
    EXPECT_EQ(engine::colour_to_rgba8(255, 0.5) >> 24, 128u);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Built with -fsanitize=float-cast-overflow, a plain cast of any of these would end the test.
TEST(Saturate, TruncatesInRangeAndGivesTheNearestEndBeyondItAndZeroForNaN) {
    // One input is checked against three widths, since a value can fit one and overflow another:
    // 256 is exact for both integers but ends at 255 as a byte. The int minimum is written
    // -2147483647 - 1 because 2147483648 is no int literal.
    const struct {
        double v;
        long long as_int64;
        int as_int;
        uint8_t as_byte;
    } cases[] = {
        {-2.7, -2, -2, 0},
        {255.9, 255, 255, 255},
        {256, 256, 256, 255},
        {2147483647.5, 2147483647, 2147483647, 255},
        {2147483648.0, 2147483648LL, 2147483647, 255},
        {-2147483649.0, -2147483649LL, -2147483647 - 1, 0},
        {9223372036854774784.0, 9223372036854774784LL, 2147483647, 255},  // the last double below 2^63
        {9223372036854775808.0, std::numeric_limits<long long>::max(), 2147483647, 255},
        {-9223372036854775808.0, std::numeric_limits<long long>::min(), -2147483647 - 1, 0},
        {1e20, std::numeric_limits<long long>::max(), 2147483647, 255},
        {-1e20, std::numeric_limits<long long>::min(), -2147483647 - 1, 0},
        {kInf, std::numeric_limits<long long>::max(), 2147483647, 255},
        {-kInf, std::numeric_limits<long long>::min(), -2147483647 - 1, 0},
        {kNaN, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Names the input in a failure of the three checks below, which would otherwise not tell
        // which row broke.
        SCOPED_TRACE(c.v);
        EXPECT_EQ(engine::saturate_to<long long>(c.v), c.as_int64);
        EXPECT_EQ(engine::saturate_to<int>(c.v), c.as_int);
        EXPECT_EQ(engine::saturate_to<uint8_t>(c.v), c.as_byte);
    }
}

TEST(Colour, WildColoursAndAlphasPackToDefinedPixels) {
    // The colour saturates to a 64-bit integer first and then gives its low 24 bits. So 1e20 ends
    // at the maximum, whose low bits are all ones (white), and -1e20 at the minimum, whose low
    // bits are zero (black). NaN counts as 0 in the colour and in the alpha.
    const struct {
        double colour, alpha;
        uint32_t rgba;
    } cases[] = {
        {-1, 1, 0xFFFFFFFFu},                        // two's complement: every channel full
        {1099511627776.0 + 5, 1, 0xFF000005u},       // 2^40 + 5 keeps its low 24 bits
        {1e20, 1, 0xFFFFFFFFu},     {kInf, 1, 0xFFFFFFFFu},
        {-1e20, 1, 0xFF000000u},    {-kInf, 1, 0xFF000000u},
        {kNaN, 1, 0xFF000000u},     {255, kNaN, 0x000000FFu},
        {255, -kInf, 0x000000FFu},  {255, kInf, 0xFF0000FFu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::colour_to_rgba8(c.colour, c.alpha), c.rgba) << "colour " << c.colour << " alpha " << c.alpha;
    EXPECT_EQ(engine::real_index(kInf), std::numeric_limits<long long>::max());
    EXPECT_EQ(engine::real_index(kNaN), 0);
    EXPECT_TRUE(std::isnan(engine::make_color_hsv(kInf, 255, 255))) << "an infinite hue is no colour, and no crash";
}

TEST(Compare, ValuesOnABoundAreNotPastIt) {
    // These pairs hold the tolerance between 0.000009, which still counts as equal, and 0.00002,
    // which does not.
    EXPECT_TRUE(engine::real_eq(1.0, 1.000009));
    EXPECT_FALSE(engine::real_gt(360.000009, 360));
    EXPECT_TRUE(engine::real_gt(360.00002, 360));
    EXPECT_FALSE(engine::real_lt(-0.000009, 0));
    EXPECT_FALSE(engine::real_lt(255.999995, 256));  // a loop to 256 stops just short of it
    // Truncation goes towards zero, so -2.7 gives -2 and not the floor, -3.
    EXPECT_EQ(engine::real_index(-2.7), -2);
}

// Both ends of a range are included: irandom(a, 11) has twelve outcomes, 0 to 11. The seed is
// fixed, so the coverage checks give the same result on each run.
TEST(Random, SeededRunsRepeatAndDrawsCoverTheirRange) {
    engine::Random a, b;
    engine::random_seed(a, 123);
    engine::random_seed(b, 123);
    std::set<long long> seen;
    for (int i = 0; i < 2000; ++i) {
        long long x = engine::irandom(a, 11);
        // Drawing from b once per draw from a keeps the two generators at the same count, which
        // the comparison needs.
        ASSERT_EQ(x, engine::irandom(b, 11));
        ASSERT_GE(x, 0);
        ASSERT_LE(x, 11);
        seen.insert(x);
    }
    EXPECT_EQ(seen.size(), 12u);
    std::set<long long> range;
    for (int i = 0; i < 3000; ++i) range.insert(engine::irandom_range(a, -100, 100));
    EXPECT_EQ(*range.begin(), -100);
    EXPECT_EQ(*range.rbegin(), 100);
    EXPECT_EQ(engine::irandom(a, 0), 0);
}

TEST(Random, EveryDrawIsAPureFunctionOfSeedAndCount) {
    engine::Random r;
    engine::random_seed(r, 99);
    engine::irandom(r, 5);
    engine::choose(r, -1, 1);
    // Draws are numbered from 0, so the third has index 2. It is worked out from the seed and the
    // index alone, without touching r.
    uint64_t third = engine::random_bits_at(99, 2);
    // irandom and choose must each use up exactly one draw. Read the counter before random_next,
    // which takes the third.
    EXPECT_EQ(r.counter, 2u);
    EXPECT_EQ(engine::random_next(r), third);
}

}  // namespace
