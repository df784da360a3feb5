// Textured quads drawn on the CPU as llvmpipe draws them: each quad is the two
// triangles (x0,y0),(x1,y0),(x0,y1) and (x1,y0),(x1,y1),(x0,y1), pixel
// centres inside by the top-left rule; the texture coordinate at a pixel
// centre comes from each triangle's own plane, set up from its second vertex
// and evaluated with fused multiply-adds as the driver does (so nearest
// sampling picks the texel the driver picks, even on a texel's edge); the
// texel, shaded, is blended over the target as the driver blends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/frame.h"
#include "software/fixed_point.h"

namespace software {

struct ImageView {
    const uint32_t* pixels = nullptr;  // RGBA8 in memory order, row 0 the top
    int width = 0, height = 0;
};

// The plane of one attribute over one triangle: a(x, y) at the centre of
// pixel (x, y) is fma(dady, y, fma(dadx, x, a0)).
struct Plane {
    float dadx = 0, dady = 0, a0 = 0;
    float at(int x, int y) const;
};
// Vertices in the draw call's order.
Plane attribute_plane(const float x[3], const float y[3], const float a[3]);

// A triangle snapped to 1/256 pixel, turning the positive way.
struct SnappedTriangle {
    int64_t x[3] = {0, 0, 0}, y[3] = {0, 0, 0};
    bool empty = true;
};
SnappedTriangle snap_triangle(const float x[3], const float y[3]);
// The columns [first, last) of row `row` whose centres the triangle covers,
// within [clip_first, clip_last); false when none.
bool triangle_row_span(const SnappedTriangle& t, int row, int clip_first, int clip_last, int& first, int& last);

// Where a quad's two triangles sample: for each triangle the texel column of
// every target column it may cover and the texel row of every target row.
struct QuadSampling {
    SnappedTriangle tri[2];
    int col0[2] = {0, 0}, col1[2] = {0, 0}, row0[2] = {0, 0}, row1[2] = {0, 0};  // target ranges, half-open
    size_t col_at[2] = {0, 0}, row_at[2] = {0, 0};  // where the maps start in the scratch
    bool separable[2] = {true, true};                // u by column alone, v by row alone
    Plane u[2], v[2];
};

// Buffers kept from draw to draw.
struct QuadScratch {
    std::vector<QuadSampling> quads;
    std::vector<int32_t> maps;
};

// How a covered pixel's colour comes from its texel and the quad's tint.
struct TintShade {
    uint32_t operator()(uint32_t texel, uint32_t tint) const;
};

// The palette lookup: the texel's red picks the colour, its alpha (times the
// tint's) the alpha. Both tables are worked out once a frame, each entry in
// its place in a pixel so that the vector paths read them eight at a time.
struct LookupShade {
    const uint32_t* colour_of_red;   // 256 colours, their alpha bytes 0
    const uint32_t* alpha_of_alpha;  // 256 alphas in the alpha byte, the rest 0
    bool alpha_kept = false;         // alpha_of_alpha[a] is a << 24 for every a
    uint32_t operator()(uint32_t texel, uint32_t) const {
        return colour_of_red[texel & 0xFFu] | alpha_of_alpha[texel >> 24];
    }
};

// Draws the quads in order, later over earlier, sampling `image`.
void draw_quads(TargetView target, ImageView image, const engine::Quad* quads, size_t count, QuadScratch& scratch);
void draw_quads(TargetView target, ImageView image, const engine::Quad* quads, size_t count, QuadScratch& scratch,
                const LookupShade& shade);

// A batch of quads drawn frame after frame (the HUD): once it comes twice the
// same, it is kept as the blends it makes, each pixel's in their order, and
// laid over the target as they stand, the bytes drawing the quads gives,
// without sampling, planning or edge tests.
class QuadOverlay {
public:
    void draw(TargetView target, ImageView image, const engine::Quad* quads, size_t count, QuadScratch& scratch);
    // Whether these are the quads it drew last, onto a target of this size.
    bool holds(TargetView target, ImageView image, const engine::Quad* quads, size_t count) const;

private:
    bool build(TargetView target, ImageView image, QuadScratch& scratch);
    struct Run {
        size_t pixel, at, n;  // colours_[at, at + n) over the target's pixels from `pixel`
    };
    enum class State { Seen, Built, Refused } state_ = State::Seen;
    ImageView image_;  // images are never freed, so their pixels name them
    int width_ = 0, height_ = 0;
    std::vector<engine::Quad> quads_;
    std::vector<std::vector<Run>> layers_;  // a pixel's first blend in layer 0, its second in 1, ...
    std::vector<uint32_t> colours_;
};

// The palette lookup tables for a strip (its bottom row is sampled), the
// rotation `crot` (0 to 255) and the pass's alpha byte, as the lookup program
// computes them in float; true when the alpha table keeps every alpha.
bool lookup_tables(ImageView strip, float crot, uint32_t alpha, uint32_t colour_of_red[256],
                   uint32_t alpha_of_alpha[256]);

// Each texel through `shade` blended over `dst`, or over `*clear` when it is
// given, into `dst`: the palette lookup of a whole surface, row by row.
void lookup_blend_span(uint32_t* dst, const uint32_t* texels, size_t n, const LookupShade& shade,
                       const uint32_t* clear);

}  // namespace software
