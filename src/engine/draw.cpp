#include "engine/draw.h"

#include "engine/colour.h"

namespace engine {

void DrawBatch::clear() {
    lines.clear();
    tris.clear();
    runs.clear();
    quads.clear();
    next_seq = 0;
    opaque = true;
    texture = 0;
}

void canvas_flush(Canvas& canvas) {
    if (canvas.batch.empty()) return;
    if (canvas.flush) canvas.flush(canvas.flush_user, canvas.batch);
    canvas.batch.clear();
}

void draw_set_alpha(Canvas& canvas, double alpha) { canvas.alpha = alpha; }

void draw_textured_quad(Canvas& canvas, uint32_t texture, double x0, double y0, double x1, double y1,
                        double u0, double v0, double u1, double v1, double colour, double alpha) {
    DrawBatch& b = canvas.batch;
    if (!b.lines.empty() || !b.tris.empty() || (!b.quads.empty() && b.texture != texture)) canvas_flush(canvas);
    b.texture = texture;
    uint32_t rgba = colour_to_rgba8(colour, alpha);
    auto X0 = static_cast<float>(x0), Y0 = static_cast<float>(y0);
    auto X1 = static_cast<float>(x1), Y1 = static_cast<float>(y1);
    auto U0 = static_cast<float>(u0), V0 = static_cast<float>(v0);
    auto U1 = static_cast<float>(u1), V1 = static_cast<float>(v1);
    b.quads.push_back({X0, Y0, U0, V0, rgba});
    b.quads.push_back({X1, Y0, U1, V0, rgba});
    b.quads.push_back({X0, Y1, U0, V1, rgba});
    b.quads.push_back({X1, Y0, U1, V0, rgba});
    b.quads.push_back({X1, Y1, U1, V1, rgba});
    b.quads.push_back({X0, Y1, U0, V1, rgba});
}

void batch_extend_run(DrawBatch& b, PrimKind kind, uint32_t count) {
    if (!b.runs.empty() && b.runs.back().kind == kind) {
        b.runs.back().count += count;
        return;
    }
    auto first = static_cast<uint32_t>(kind == PrimKind::Lines ? b.lines.size() : b.tris.size()) - count;
    b.runs.push_back({kind, first, count});
}

}  // namespace engine
