// Colours, random numbers and tolerant comparisons.
#include <gtest/gtest.h>

#include <set>

#include "engine/colour.h"
#include "engine/compare.h"
#include "engine/random.h"

namespace {

struct HsvCase {
    double h, s, v;
    int r, g, b;
};

TEST(Colour, HsvConversionRoundsEachChannel) {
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
    EXPECT_EQ(engine::make_colour_rgb(12.7, 0, 0), 12);
    EXPECT_EQ(engine::make_colour_rgb(256, 0, 0), 256);
    EXPECT_EQ(engine::make_colour_rgb(255, 255, 255), 16777215);
    EXPECT_EQ(engine::colour_to_rgba8(engine::make_colour_rgb(1, 2, 3), 1.0), 0xFF030201u);
    EXPECT_EQ(engine::colour_to_rgba8(255, 0.5) >> 24, 128u);
}

TEST(Compare, ValuesOnABoundAreNotPastIt) {
    EXPECT_TRUE(engine::real_eq(1.0, 1.000009));
    EXPECT_FALSE(engine::real_gt(360.000009, 360));
    EXPECT_TRUE(engine::real_gt(360.00002, 360));
    EXPECT_FALSE(engine::real_lt(-0.000009, 0));
    EXPECT_FALSE(engine::real_lt(255.999995, 256));  // a loop to 256 stops just short of it
    EXPECT_EQ(engine::real_index(-2.7), -2);
}

TEST(Random, SeededRunsRepeatAndDrawsCoverTheirRange) {
    engine::Random a, b;
    engine::random_seed(a, 123);
    engine::random_seed(b, 123);
    std::set<long long> seen;
    for (int i = 0; i < 2000; ++i) {
        long long x = engine::irandom(a, 11);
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
    uint64_t third = engine::random_bits_at(99, 2);
    EXPECT_EQ(r.counter, 2u);
    EXPECT_EQ(engine::random_next(r), third);
}

}  // namespace
