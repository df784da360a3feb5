// Shapes turned into vertices, the one way every back end does it, so that the
// GL renderer and the software renderer fill the same pixels: a line is two
// vertices moved onto the centre of the pixel one down and right; an ellipse
// outline is `circle_precision` lines between points on it, a disc as many
// triangles fanned round its centre; a rectangle and a point are two triangles.
#pragma once
#include <cstddef>

#include "engine/draw.h"
#include "engine/frame.h"

namespace engine {

// The colour vertices of shape `shape` of a batch at `precision`.
size_t shape_vertex_count(ShapeKind kind, int precision);

// Appends shapes [begin, end) of `batch` to `out`, each with the next sequence
// number, keeping their order in `out.runs`. The caller flushes `out` before it
// would pass kBatchSeqLimit or kBatchVertexLimit.
void shapes_to_vertices(const ShapeBatch& batch, size_t begin, size_t end, DrawBatch& out);

// Where the shapes to put into one vertex batch end: from `begin`, as many as
// fit in `vertex_budget` colour vertices (at least one).
size_t shapes_chunk_end(const ShapeBatch& batch, size_t begin, size_t vertex_budget);

}  // namespace engine
