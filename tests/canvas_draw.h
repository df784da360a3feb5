// The immediate drawing calls of the old canvas, left only for gpu_test, which
// sets batches up line by line: each appends to the canvas's vertex batch as
// engine/shapes.h would. Round shapes are not here: tests draw those as the
// program does, through a ShapeBatch.
#pragma once
#include <algorithm>
#include <cmath>

#include "engine/colour.h"
#include "engine/draw.h"

namespace testing_support {

using namespace engine;

namespace canvas_detail {

inline constexpr float kLineOffset = 1.5f;  // one pixel, onto that pixel's centre

inline void begin_colour(Canvas& c) {
    if (!c.batch.quads.empty() || c.batch.next_seq >= kBatchSeqLimit ||
        c.batch.lines.size() + c.batch.tris.size() >= kBatchVertexLimit)
        canvas_flush(c);
}

inline uint32_t current_rgba(const Canvas& c) { return colour_to_rgba8(c.colour, c.alpha); }

inline void note_alpha(Canvas& c) {
    if (c.alpha < 1.0) c.batch.opaque = false;
}

inline void push_line(DrawBatch& b, float x1, float y1, float x2, float y2, uint32_t rgba, uint32_t seq) {
    b.lines.push_back({x1, y1, rgba, seq});
    b.lines.push_back({x2, y2, rgba, seq});
}

inline void push_tri(DrawBatch& b, float ax, float ay, float bx, float by, float cx, float cy, uint32_t rgba,
              uint32_t seq) {
    b.tris.push_back({ax, ay, rgba, seq});
    b.tris.push_back({bx, by, rgba, seq});
    b.tris.push_back({cx, cy, rgba, seq});
}

}  // namespace canvas_detail

using namespace canvas_detail;

inline void draw_set_colour(Canvas& canvas, double colour) { canvas.colour = colour; }

inline void draw_line(Canvas& canvas, double x1, double y1, double x2, double y2) {
    begin_colour(canvas);
    DrawBatch& b = canvas.batch;
    push_line(b, static_cast<float>(x1) + kLineOffset, static_cast<float>(y1) + kLineOffset,
              static_cast<float>(x2) + kLineOffset, static_cast<float>(y2) + kLineOffset,
              current_rgba(canvas), b.next_seq++);
    batch_extend_run(b, PrimKind::Lines, 2);
    note_alpha(canvas);
}

inline void draw_point(Canvas& canvas, double x, double y) {
    begin_colour(canvas);
    DrawBatch& b = canvas.batch;
    float px = std::floor(static_cast<float>(x)) + 1.0f;
    float py = std::floor(static_cast<float>(y)) + 1.0f;
    uint32_t rgba = current_rgba(canvas);
    uint32_t seq = b.next_seq++;
    push_tri(b, px, py, px + 1, py, px, py + 1, rgba, seq);
    push_tri(b, px + 1, py, px + 1, py + 1, px, py + 1, rgba, seq);
    batch_extend_run(b, PrimKind::Triangles, 6);
    note_alpha(canvas);
}

inline void draw_rectangle(Canvas& canvas, double x1, double y1, double x2, double y2, bool outline) {
    if (outline) {
        draw_line(canvas, x1, y1, x2, y1);
        draw_line(canvas, x2, y1, x2, y2);
        draw_line(canvas, x2, y2, x1, y2);
        draw_line(canvas, x1, y2, x1, y1);
        return;
    }
    begin_colour(canvas);
    DrawBatch& b = canvas.batch;
    auto ax = static_cast<float>(x1), ay = static_cast<float>(y1);
    auto bx = static_cast<float>(x2), by = static_cast<float>(y2);
    uint32_t rgba = current_rgba(canvas);
    uint32_t seq = b.next_seq++;
    push_tri(b, ax, ay, bx, ay, ax, by, rgba, seq);
    push_tri(b, bx, ay, bx, by, ax, by, rgba, seq);
    batch_extend_run(b, PrimKind::Triangles, 6);
    note_alpha(canvas);
}


inline void canvas_reserve_lines(Canvas& canvas, size_t lines) {
    // Headroom, so a count that grows a little every frame does not reallocate every frame.
    std::vector<ColorVertex>& v = canvas.batch.lines;
    size_t need = std::min(v.size() + 2 * lines, kBatchVertexLimit);
    if (v.capacity() < need) v.reserve(need + need / 2);
}


}  // namespace testing_support
