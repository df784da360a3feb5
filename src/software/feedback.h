// The feedback filters on the CPU: each output pixel is the pixel itself plus
// taps around it (the filters of engine/filters.h, as the GL back end's shaders run them), clamped, then blended
// over the pixel as it was.
//
// With nearest sampling each tap reads a fixed texel offset almost
// everywhere. The texel every tap picks is worked out once per surface size
// for every column and row, from the texture coordinates exactly as the
// driver interpolates and samples them; taps with a fixed offset are merged
// by offset and summed with integer vectors, and a tap whose offset changes
// from column to column (one that lies on a texel's edge, where rounding
// decides) reads through its maps instead. The sums are exact; only the final
// scaling is in float, so a pixel is within one level of the driver's.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/frame.h"

namespace software {

struct FeedbackPlan;

// Plans kept for the sizes and filters seen, and per-thread rows.
struct FeedbackCache {
    std::vector<std::unique_ptr<FeedbackPlan>> plans;
    FeedbackCache();
    ~FeedbackCache();
    FeedbackCache(FeedbackCache&&) noexcept;
    FeedbackCache& operator=(FeedbackCache&&) noexcept;
};

// `out` = `filter` (Blur or PaletteFade) of `in` at the pass's alpha byte,
// blended over `under`; all three width x height RGBA8. `out` must not be
// `in`; `under` may be `in` (a surface drawn onto itself).
void feedback_apply(engine::Filter filter, const uint32_t* in, const uint32_t* under, uint32_t* out, int width,
                    int height, uint32_t alpha, FeedbackCache& cache);

// What the plan of a size found, for tests: taps merged into fixed offsets,
// and taps that read through maps.
struct FeedbackShape {
    int groups = 0;
    int mapped_taps = 0;
    bool centre_fixed = true;
};
FeedbackShape feedback_shape(engine::Filter filter, int width, int height, FeedbackCache& cache);

// The same filter computed pixel by pixel with nothing merged, as a reference.
void feedback_reference(engine::Filter filter, const uint32_t* in, const uint32_t* under, uint32_t* out, int width,
                        int height, uint32_t alpha);

}  // namespace software
