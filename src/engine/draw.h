// The vertex batch: shapes (engine/shapes.h) turned into vertices, as the back
// ends draw them.
//
// Nothing here touches OpenGL. The batch keeps painter's order: it records
// runs of lines and triangles in the order they were made, and every
// primitive carries a sequence number, so that a back end may draw all lines
// and all triangles in two calls and still let the later primitive win where
// they overlap (valid when the batch is opaque). Positions are window
// coordinates, the one-pixel offset of lines already applied.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

struct ColorVertex {
    float x, y;
    uint32_t rgba;  // r, g, b, a bytes in memory order
    uint32_t seq;   // painter's order of the primitive this vertex belongs to
};

// A batch never holds more primitives than this, so a back end may keep the
// sequence number in 24 bits (a depth buffer's precision).
inline constexpr uint32_t kBatchSeqLimit = 1u << 24;
// A batch is drawn before its colour vertices pass this many (256 MB), so
// no single upload or draw grows beyond what drivers handle well.
inline constexpr size_t kBatchVertexLimit = size_t{1} << 24;

enum class PrimKind : uint8_t { Lines, Triangles };

struct ColorRun {
    PrimKind kind;
    uint32_t first;  // first vertex in `lines` or `tris`
    uint32_t count;  // vertices
};

struct DrawBatch {
    std::vector<ColorVertex> lines;  // two vertices a line
    std::vector<ColorVertex> tris;   // three vertices a triangle
    std::vector<ColorRun> runs;      // the order in which lines and triangles were made
    uint32_t next_seq = 0;
    bool opaque = true;  // every colour vertex so far has alpha 1

    void clear();
};

// Counts `count` vertices just appended to `lines` or `tris` into the batch's
// runs: into the last run when it is of that kind, else as a new run.
void batch_extend_run(DrawBatch& batch, PrimKind kind, uint32_t count);

}  // namespace engine
