// The heading of a direction in degrees: (cos, −sin) of fmod(direction, 360)
// in radians, bit for bit as the library's fmod, cos and sin give it.
//
// Why exact, and not a cheaper approximation: the step is chaotic. With wander
// and redirectors, one unit in the last place of one position grows past 1e-9
// within a few hundred steps and to hundreds of pixels within a few thousand,
// so any heading that differs from cos and sin in a single bit gives a
// different picture. What can be saved without changing a bit is
//  - fmod, worked out exactly with two multiplications (reduce_degrees), and
//  - the trigonometry itself for the reduced angles that recur: particles share
//    few of them (their turning, the generators and the nudge are whole degrees
//    in practice), so each thread keeps a small memo of the last ones it met.
#pragma once
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace particles {

// fmod(d, 360), exactly: d − 360·n is exact for the nearest integer n of d/360
// when |d| < 2^50 (|d − 360·n| stays below 181 and on d's grid), and one
// correction by 360, exact as well, brings it to fmod's range and sign.
inline double reduce_degrees(double d) {
    if (!(std::fabs(d) < 0x1p50)) return std::fmod(d, 360.0);  // huge, infinite or NaN
    const double round = 0x1.8p52;  // adding and taking it away rounds to an integer
    double n = (d * (1.0 / 360.0) + round) - round;
    double r = d - n * 360.0;
    r += 360.0 * static_cast<double>((d >= 0) & (r < 0)) - 360.0 * static_cast<double>((d < 0) & (r > 0));
    return std::copysign(r, d);  // fmod's zero takes the sign of d
}

// reduce_degrees of `n` values, two at a time; the same values.
void reduce_degrees_block(const double* d, double* r, size_t n);

// The heading of a reduced angle, in degrees.
void heading_of_reduced(double reduced, double& dx, double& dy);

// The last reduced angles a thread has met and their headings, by a hash of
// the angle's bits. Hits and misses give the same values, so the memo never
// changes a result, whichever thread met which angle first.
struct HeadingMemo {
    static constexpr int kBits = 12;
    struct Entry {
        uint64_t tag;  // the angle's bits XOR kTagSalt; 0 is empty
        double dx, dy;
    };
    // fmod never returns an infinity, so no angle has the empty tag.
    static constexpr uint64_t kTagSalt = 0x7FF0000000000000ull;
    Entry entries[size_t{1} << kBits];
};

// This thread's memo (96 KB, made on first use).
HeadingMemo& heading_memo();

// The heading of an angle already reduced (by reduce_degrees).
inline void heading_cached_reduced(HeadingMemo& memo, double r, double& dx, double& dy) {
    uint64_t bits = std::bit_cast<uint64_t>(r);
    HeadingMemo::Entry& e = memo.entries[(bits * 0x9E3779B97F4A7C15ull) >> (64 - HeadingMemo::kBits)];
    if (e.tag == (bits ^ HeadingMemo::kTagSalt)) {
        dx = e.dx;
        dy = e.dy;
        return;
    }
    heading_of_reduced(r, dx, dy);
    e = {bits ^ HeadingMemo::kTagSalt, dx, dy};
}

inline void heading_cached(HeadingMemo& memo, double direction, double& dx, double& dy) {
    heading_cached_reduced(memo, reduce_degrees(direction), dx, dy);
}

}  // namespace particles
