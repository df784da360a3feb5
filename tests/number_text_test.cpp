// The shortest-number text and parsing that dumps, recordings, scripts and
// palette files use must give exactly the bytes the standard library's
// to_chars gives and read as its from_chars reads, here where both exist.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "engine/number_text.h"

namespace {

// to_chars writes no terminating null, so the string is cut at the end pointer it returns. Without
// a format argument it picks the shorter of the fixed and scientific layouts.
std::string standard_text(double v) {
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    EXPECT_EQ(ec, std::errc());
    return std::string(buf, end);
}

std::string shortest(double v) {
    std::string s;
    engine::append_shortest(s, v);
    return s;
}

// memcpy carries the bit pattern over unchanged, where a value cast would convert the number and a
// pointer cast would break the aliasing rules.
double from_bits(uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

uint64_t to_bits(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// Checks the round trip: the text equals the standard's, and parsing it must consume all of it and
// restore the same bits. Bits are compared because == calls -0.0 and 0.0 equal. A failed ASSERT
// returns from this helper only, so the calling loop goes on to its next value.
void expect_like_standard(double v) {
    std::string text = shortest(v);
    ASSERT_EQ(text, standard_text(v)) << "bits " << std::hex << to_bits(v);
    double back = -1;
    auto r = engine::parse_double(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(r.ec, std::errc()) << text;
    ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
    ASSERT_EQ(to_bits(back), to_bits(v)) << text;
}

TEST(shortest, TrickyValuesAsToChars) {
    const double cases[] = {
        0.0001, 1e15, 1e16, 1e21, 1e22, 1e23, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
        -0.0, 0.0, 0.1, 0.3, 1.0 / 3, 123456.7, 100000.5, 1e-5, 1e-4, 0.001, 9007199254740993.0,
        9007199254740992.0, 123456789012345680000.0, 1.2345678901234567e21, 4.35e19, 18446744073709551616.0,
        1e100, 1e-100, 1.5, -2.5, 12345678.9, 1234567890123456.7, 0.000123, 100, 1e7, -1e-7, 3.14159,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (double v : cases) {
        if (std::isinf(v)) {
            EXPECT_EQ(shortest(v), standard_text(v));
            continue;
        }
        expect_like_standard(v);
        expect_like_standard(-v);
    }
    EXPECT_EQ(shortest(std::numeric_limits<double>::quiet_NaN()), standard_text(std::numeric_limits<double>::quiet_NaN()));
    // Fixed layout would need six characters for 0.0001 and sixteen for 1e15, so the five of the
    // scientific form win.
    EXPECT_EQ(shortest(0.0001), "1e-04");
    EXPECT_EQ(shortest(1e15), "1e+15");
}

TEST(shortest, RandomBitPatternsAsToChars) {
    std::mt19937_64 rng(17);
    for (int i = 0; i < 300000; ++i) {
        double v = from_bits(rng());
        // A pattern with all exponent bits set is an infinity or a NaN, which the test above
        // compares by text alone.
        if (!std::isfinite(v)) continue;
        expect_like_standard(v);
    }
    // Whole numbers and short decimals, which choose the fixed layout.
    for (int i = 0; i < 100000; ++i) {
        // The shift by 0 to 63 gives whole numbers of very different sizes, and the divisor, from
        // 1 to 1e24, moves the decimal point.
        double v = static_cast<double>(rng() >> (rng() % 64)) / std::pow(10.0, static_cast<double>(rng() % 25));
        expect_like_standard(v);
    }
}

TEST(parse_double, ReadsAsFromChars) {
    const char* cases[] = {"0",      "-0",     "1e-400", "-1e-400", "1e400",    "-1e400", "2.4703282292062327e-324",
                           "2.5e-324", "0e999", "0.000e-999", "inf",  "-inf",     "nan",    "infinity",
                           "+1",     "1.",     ".5",     "1e",      "1e+",      "abc",    "",
                           "-",      "12abc",  "0x10",   "1.5e3x",  "00012.50", "1E5",    "4.9406564584124654e-324",
                           "1.7976931348623158e308", "1.7976931348623159e308", "-.e1"};
    for (const char* text : cases) {
        const char* end = text + std::strlen(text);
        double standard = 42, ours = 42;
        auto a = std::from_chars(text, end, standard);
        auto b = engine::parse_double(text, end, ours);
        EXPECT_EQ(a.ec, b.ec) << text;
        EXPECT_EQ(a.ptr - text, b.ptr - text) << text;
        // The value counts only on success, but the error and the stopping point must agree in
        // both cases: "12abc" stops after two characters, "1e+" after one. NaN has many bit
        // patterns, so its bits are left out.
        if (a.ec == std::errc() && !std::isnan(standard)) {
            EXPECT_EQ(to_bits(standard), to_bits(ours)) << text;
        }
    }
}

}  // namespace
