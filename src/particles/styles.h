// What each particle style is, in one table: the S key and the randomiser run
// over its rows, the HUD names them, particles_draw draws a row's shapes.
// Adding a style is a row here and the drawing that is truly new.
#pragma once
#include <cstddef>
#include <iterator>
#include <optional>

#include "engine/compare.h"

namespace particles {

struct StyleDef {
    const char* name;  // in the HUD
    bool line;         // the line from the previous position to this one
    bool ellipse;      // the ellipse in the box the two span (the line where it would be flat)
};

inline constexpr StyleDef kStyles[] = {
    {"line", true, false},
    {"circle", false, true},
    {"circline", true, true},
};
inline constexpr size_t kStyleCount = std::size(kStyles);

// The row of a table of `count` that a setting names: a whole number within
// the tolerance, or none (tested on the real first, so NaN and wild values
// never reach a cast).
inline std::optional<size_t> table_row(double v, size_t count) {
    if (!(v > -0.5 && v < static_cast<double>(count) - 0.5)) return std::nullopt;
    auto i = static_cast<size_t>(v + 0.5);
    if (!engine::real_eq(v, static_cast<double>(i))) return std::nullopt;
    return i;
}

// The row after the one `v` names, wrapping; from a value that names none, the first.
inline double table_next(double v, size_t count) {
    std::optional<size_t> i = table_row(v, count);
    return i && *i + 1 < count ? static_cast<double>(*i + 1) : 0;
}

// Null for a style that names no row: callers refuse it.
inline const StyleDef* style_at(double style) {
    std::optional<size_t> i = table_row(style, kStyleCount);
    return i ? &kStyles[*i] : nullptr;
}

}  // namespace particles
