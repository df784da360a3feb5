// A real turned into an integer type without undefined behaviour. A plain cast
// of a real outside the integer's range (a palette value of 1e999, say) is
// undefined; every conversion of a value the user can reach goes through here.
#pragma once
#include <cmath>
#include <concepts>
#include <limits>

namespace engine {

// Truncated toward zero; beyond the type's range it gives the nearest end, and
// NaN gives 0.
template <std::integral Int>
Int saturate_to(double v) {
    using limits = std::numeric_limits<Int>;
    if (std::isnan(v)) return 0;
    // 2^bits, the first whole number past the largest, is exact as a double;
    // the largest itself may not be (2^63 - 1 rounds up to 2^63).
    constexpr double past_max = 2.0 * static_cast<double>(limits::max() / 2 + 1);
    constexpr double min = static_cast<double>(limits::min());
    if (v >= past_max) return limits::max();
    if (v <= min) return limits::min();
    return static_cast<Int>(v);
}

}  // namespace engine
