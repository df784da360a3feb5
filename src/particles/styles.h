// Particle styles, a row each: S and the randomiser run over the rows, the HUD
// names them, particles_draw draws a row's shapes.
#pragma once
#include <cstddef>
#include <iterator>

#include "engine/compare.h"

namespace particles {

struct StyleDef {
    const char* name;
    bool line;     // from the previous position to this one
    bool ellipse;  // in the box the two span; the line where it would be flat
};
inline constexpr StyleDef kStyles[] = {{"line", true, false}, {"circle", false, true}, {"circline", true, true}};
inline constexpr size_t kStyleCount = std::size(kStyles);

// The row of a settings table that a setting names: a whole number within the
// tolerance. Null for any other value (NaN and wild ones before any cast).
template <typename Row, size_t N>
const Row* row_at(const Row (&table)[N], double v) {
    if (!(v > -0.5 && v < static_cast<double>(N) - 0.5)) return nullptr;
    auto i = static_cast<size_t>(v + 0.5);
    return engine::real_eq(v, static_cast<double>(i)) ? &table[i] : nullptr;
}
// The index of the row after the one `v` names, wrapping; from a value naming none, the first.
template <typename Row, size_t N>
double row_next(const Row (&table)[N], double v) {
    const Row* r = row_at(table, v);
    return r && r + 1 != table + N ? static_cast<double>(r - table + 1) : 0;
}

inline const StyleDef* style_at(double style) { return row_at(kStyles, style); }

}  // namespace particles
