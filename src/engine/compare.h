// Tolerant comparisons of reals. Every test the program makes on a real goes
// through these, so a value sitting exactly on a bound is never past it.
#pragma once
#include <cmath>

#include "engine/saturate.h"

namespace engine {

inline constexpr double kTolerance = 0.00001;

inline bool real_eq(double a, double b) { return std::fabs(a - b) < kTolerance; }
inline bool real_ne(double a, double b) { return !real_eq(a, b); }
inline bool real_gt(double a, double b) { return a - b > kTolerance; }
inline bool real_lt(double a, double b) { return a - b < -kTolerance; }
inline bool real_ge(double a, double b) { return !real_lt(a, b); }
inline bool real_le(double a, double b) { return !real_gt(a, b); }

// Array indices and name-table lookups take the value truncated toward zero
// (saturated, so a wild value gives an index that the caller's bounds refuse).
inline long long real_index(double v) { return saturate_to<long long>(v); }

}  // namespace engine
