// Shapes turned into vertices, the one way every back end does it, so that the
// GL renderer and the software renderer fill the same pixels: a line is two
// vertices moved onto the centre of the pixel one down and right; an ellipse
// outline is `circle_precision` lines between points on it, a disc as many
// triangles fanned round its centre; a rectangle and a point are two triangles.
//
// At a frame's scale K above 1 every position and size is K times, and a line
// becomes the picture of the one-pixel line enlarged: a parallelogram K wide
// on its minor axis, its ends square to the major axis, starting where the
// first pixel's block starts and stopping where the last pixel's block starts
// (two triangles), so both back ends fill it the same way.
#pragma once
#include <cstddef>

#include "engine/draw.h"
#include "engine/frame.h"

namespace engine {

// `scale` is the frame's (Frame::scale), pixels a room unit.

// What a line's ends are moved by at scale 1: one pixel, onto that pixel's
// centre. Its vertex is (double)v + kLineOffset rounded to float.
inline constexpr double kLineOffset = 1.5;

// The colour vertices of a shape of `kind` in a batch at `precision` and `scale`.
size_t shape_vertex_count(ShapeKind kind, int precision, int scale);

// Appends shapes [begin, end) of `batch` to `out`, each with the next sequence
// number, keeping their order in `out.runs`. The caller flushes `out` before it
// would pass kBatchSeqLimit or kBatchVertexLimit.
void shapes_to_vertices(const ShapeBatch& batch, int scale, size_t begin, size_t end, DrawBatch& out);

// The rim of an ellipse or disc as the expansion places it at `scale`: vertex
// j of `sides` + 1 (the last where the first is) at (x(j), y(j)) before it is
// rounded to float. The unit circle it reads is the calling thread's, kept
// until that thread asks for another count of sides.
struct ShapeRim {
    int sides;
    double cx, cy, rx, ry;
    const double *cos, *sin;
    double x(int j) const { return cx + rx * cos[j]; }
    double y(int j) const { return cy + ry * sin[j]; }
};
ShapeRim shape_rim(const Shape& s, int precision, int scale);

// Where the shapes to put into one vertex batch end: from `begin`, as many as
// fit in `vertex_budget` colour vertices (at least one).
size_t shapes_chunk_end(const ShapeBatch& batch, int scale, size_t begin, size_t vertex_budget);

}  // namespace engine
