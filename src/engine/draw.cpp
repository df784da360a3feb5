/*
 * Resets a batch and merges appended vertices into runs.
 */
#include "engine/draw.h"

namespace engine {

void DrawBatch::clear() {
    lines.clear();
    tris.clear();
    runs.clear();
    next_seq = 0;
    opaque = true;
}

void batch_extend_run(DrawBatch& b, PrimKind kind, uint32_t count) {
    if (!b.runs.empty() && b.runs.back().kind == kind) {
        b.runs.back().count += count;
        return;
    }
    // The vertices are already in: with size 10 and count 4, the run starts at 6.
    auto first = static_cast<uint32_t>(kind == PrimKind::Lines ? b.lines.size() : b.tris.size()) - count;
    b.runs.push_back({kind, first, count});
}

}  // namespace engine
