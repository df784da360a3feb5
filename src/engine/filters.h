// What each filter of a pass is, in one table: the software back end computes
// it from these numbers, the GL back end writes its GLSL from them, and the
// benchmarks' floor takes the same taps. Adding a filter is a row here and
// the code that is truly new in each back end.
#pragma once
#include <cstddef>

#include "engine/frame.h"

namespace engine {

enum class FilterKind : unsigned char {
    Plain,   // the source as it is
    Taps,    // the pixel plus `taps` samples on an ellipse round it, then scaled
    Lookup,  // red picks a column of the palette strip, turned by the pass's crot
};

struct FilterDef {
    Filter filter;
    const char* name;  // in messages and the GL program's name
    FilterKind kind;
    // Taps: tap i reads at (cos(i * step) * sx, sin(i * step) * sy) in texture
    // coordinates, step = turn / taps in float as a shader compiler folds it;
    // each adds texel * colour * weight - bias (alpha too), and the colour is
    // then divided by the number of taps.
    int taps = 0;
    float turn = 0, sx = 0, sy = 0, weight = 0, bias = 0;

    float step() const { return turn / static_cast<float>(taps); }
    float divisor() const { return static_cast<float>(taps); }
};

inline constexpr FilterDef kFilters[] = {
    {Filter::None, "plain copy", FilterKind::Plain},
    // Blur: a uniform area keeps 0.92 of itself (1 + 100 * 0.91, over 100).
    {Filter::Blur, "Blur feedback", FilterKind::Taps, 100, 6.28f, 1.0f / 640.0f, 5.0f / 1080.0f, 0.91f, 0.0f},
    // Palette: trails spread and slowly fade, alpha too.
    {Filter::PaletteFade, "Palette feedback", FilterKind::Taps, 16, 6.28f, 1.0f / 640.0f, 1.0f / 480.0f, 0.94f,
     0.004f},
    {Filter::PaletteLookup, "palette lookup", FilterKind::Lookup},
};
inline constexpr size_t kFilterCount = sizeof kFilters / sizeof kFilters[0];

// The table stands in the enum's order, so a filter is its own index.
constexpr bool filters_in_order() {
    for (size_t i = 0; i < kFilterCount; ++i)
        if (static_cast<size_t>(kFilters[i].filter) != i) return false;
    return true;
}
static_assert(filters_in_order(), "kFilters must list every Filter in the enum's order");

// Null for a value outside the table (a corrupt pass): callers refuse it.
inline const FilterDef* filter_def(Filter f) {
    auto i = static_cast<size_t>(f);
    return i < kFilterCount ? &kFilters[i] : nullptr;
}

}  // namespace engine
