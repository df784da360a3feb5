// The simulation's trigonometry, the same bits on every machine.
//
// A recording must replay to the same state anywhere, and the step is
// chaotic: a heading one unit in the last place off grows to hundreds of
// pixels within a few thousand steps. The C library's sin, cos, atan2 and
// hypot pick a code path by CPU (FMA or not) and differ in the last bits, so
// the step uses these instead: plain IEEE double operations only (add,
// subtract, multiply, divide, square root, bit masks), built without fused
// multiply-add (-ffp-contract=off), so x86-64 and ARM64 give the same bits.
//
// Angles are in degrees, as everywhere in the program: reducing degrees by a
// turn and by a quarter turn is exact, so multiples of 90 give exact zeros
// and ones, and the argument can be of any size with no loss.
//
// Accuracy, against a long double reference (tests/trig_test.cpp), at most:
// sin_deg and cos_deg 1 ulp (0.9 met), atan2 0.7 ulp, hypot 0.5 ulp.
// A block's sine and cosine cost a few nanoseconds an angle, several times
// less than the C library's; a single call waits on its whole chain.
#pragma once
#include <cstddef>

namespace engine::trig {

// sin and cos of an angle in degrees, any size.
//  - ±0 gives ±0 and 1; every other zero result (sin of 180 or -360, cos of
//    90, ...) is +0.
//  - ±inf and NaN give NaN for both.
void sincos_deg(double degrees, double& s, double& c);
double sin_deg(double degrees);
double cos_deg(double degrees);

// The same as sincos_deg for each of `n` angles, two at a time, or four on
// an x86-64 processor with AVX2 (engine/cpu_features.h, whose switch tests
// turn off to compare): the lanes compute exactly what the single call
// computes, with the same operations, so the bits are the same.
void sincos_deg_block(const double* degrees, double* s, double* c, size_t n);

// atan2 in radians, in [-pi, pi], with the C library's special values:
// atan2(±0, +0) = ±0, atan2(±0, -0) = ±pi, atan2(±y, ±0) = ±pi/2 for y > 0,
// atan2(±inf, +inf) = ±pi/4, atan2(±inf, -inf) = ±3pi/4, atan2(±y, +inf) = ±0,
// atan2(±y, -inf) = ±pi; NaN in either gives NaN.
double atan2(double y, double x);

// sqrt(x² + y²) without overflow or underflow on the way; an infinity in
// either gives +inf (even beside a NaN), otherwise NaN gives NaN.
double hypot(double x, double y);

}  // namespace engine::trig
