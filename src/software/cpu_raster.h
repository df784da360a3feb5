// A CPU rasteriser for shape batches, pixel for pixel what llvmpipe draws for
// the same batch through the GL back end, and many times faster for
// batches of a great many small primitives (llvmpipe sets each line up on one
// thread; here the target is cut into bands of rows drawn side by side).
//
// Coverage follows what was measured on llvmpipe:
// - Vertices are window coordinates, 1/256 pixel apart once snapped. The GL
//   back end's viewport maps positions to window coordinates one to one (see
//   gpu.cpp), so batch positions are used as they are.
// - Triangles: pixel centres inside, the top-left rule for centres on an edge
//   (top edges and left edges are in), vertices snapped to the nearest 1/256
//   with ties to even. No culling, nothing for zero area.
// - Lines are one pixel wide parallelograms: the ends are cut square to the
//   major axis, the long sides lie half a pixel either side on the minor axis;
//   positions less half a pixel snap to 1/256 with ties away from zero, the
//   width is added after, and the top-left rule fills them. Each end is first
//   moved to a pixel boundary when needed for the diamond-exit rule (the first
//   pixel drawn, the last not), decided in floating point on the unsnapped
//   ends, with llvmpipe's own answers where an end lies exactly on a
//   diamond's corner or centre line.
// - A filled circle or ellipse (a closed fan of triangles round its centre)
//   is drawn as the convex polygon the fan tiles, which covers the same pixels.
//
// The result does not depend on the number of threads: every pixel belongs to
// one band, and each band draws the primitives that touch it in painter's order.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/frame.h"
#include "software/fixed_point.h"

namespace software {

// One binning chunk's shapes, filed band by band in batch order: band b's are
// refs [band_start[b], band_start[b + 1]). A ref is a shape's place in the
// chunk, set up again in each band it touches, or with kMaskRef the place in
// `masks` of its mask (its pixels, worked out once when they fit 16 by 16;
// each band has a copy of its own rows there, the copies in band order),
// drawn as it stands: x, y and rgba in two words each (the low half first),
// the count of rows, and the rows from the top, bit c of a row its column x + c.
// A short line is filed by its pixels in the words themselves: a ref and four
// words more (kWalkRef in cpu_raster.cpp).
inline constexpr uint16_t kMaskRef = 0x8000;
struct RasterChunk {
    std::vector<uint16_t> refs;
    std::vector<uint32_t> band_start;
    std::vector<uint16_t> masks;
    std::vector<uint32_t> walk_colours;  // the rgba its walks name by place
};

// Buffers kept from batch to batch, so that a warm rasteriser allocates nothing.
struct RasterScratch {
    std::vector<RasterChunk> chunks, spare;  // a round being drawn, the next being binned
    // What the bins used in the batch being drawn, and how many batches in a
    // row they held far more than their batch used: then they are given back.
    size_t batch_used = 0;
    uint32_t quiet_batches = 0;
};

// Draws shapes [begin, end) of a batch at the frame's `scale` as
// engine/shapes.h turns them into lines and triangles, later over earlier:
// replacing the pixels they cover when the batch is opaque, blended over them
// (one primitive at a time, as the driver blends) when not. The shapes are
// expanded one at a time, so no vertex array of the whole batch exists; the
// batch is binned and drawn band by band in rounds of some 100k shapes, so
// that the bins are bounded whatever its size, with two bytes filed a shape
// and band (ten a short line, a mask a small shape). Within
// 8192 pixels of the origin the pixels are the driver's exactly; beyond, where
// the driver clips against its viewport, the same rules go on. Shapes that are
// not finite or lie beyond 2^19 pixels are left out, and so are those the bins
// find no memory for (what was drawn stays).
//
// `done`, when set, is called with each band's rows [y0, y1) once the last
// round has drawn them, on the thread that drew them, while they are still in
// its cache: the back end copies them on from there rather than in a pass of
// its own. Every row of the target is handed on, whatever is left out (then
// perhaps twice). A function pointer and its context, as it is called a band.
struct RowsDone {
    void (*rows)(void* context, int y0, int y1) = nullptr;
    void* context = nullptr;
};
void raster_shapes(const engine::ShapeBatch& batch, int scale, size_t begin, size_t end, TargetView target,
                   RasterScratch& scratch, RowsDone done = {});

// On by default. Off sends small discs the generic way, one at a time with
// every edge tested at every pixel, and small outlines one at a time, so that
// tests can hold the shortcuts (eight discs or outlines in lanes, a shape a
// lane; a disc's rows from the edges that reach them) to the same pixels.
void raster_allow_shortcuts(bool allowed);

// Fills the whole target with one colour.
void raster_fill(TargetView target, uint32_t rgba);

}  // namespace software
