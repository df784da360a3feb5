#include "engine/shapes.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace engine {

namespace {

constexpr float kLineOffset = 1.5f;  // one pixel, onto that pixel's centre

// The unit circle at `n` sides, worked out once per precision: cos and sin of i * 2pi/n.
struct UnitCircle {
    int n = 0;
    std::vector<double> c, s;
};

const UnitCircle& unit_circle(int n) {
    thread_local UnitCircle u;
    if (u.n != n) {
        u.n = n;
        u.c.resize(static_cast<size_t>(n) + 1);
        u.s.resize(static_cast<size_t>(n) + 1);
        double step = 2.0 * std::numbers::pi / n;
        for (int i = 0; i <= n; ++i) {
            u.c[static_cast<size_t>(i)] = std::cos(i * step);
            u.s[static_cast<size_t>(i)] = std::sin(i * step);
        }
    }
    return u;
}

void tri(DrawBatch& b, float ax, float ay, float bx, float by, float cx, float cy, uint32_t rgba, uint32_t seq) {
    b.tris.push_back({ax, ay, rgba, seq});
    b.tris.push_back({bx, by, rgba, seq});
    b.tris.push_back({cx, cy, rgba, seq});
}

}  // namespace

size_t shape_vertex_count(ShapeKind kind, int precision) {
    switch (kind) {
        case ShapeKind::Line: return 2;
        case ShapeKind::Ellipse: return 2 * static_cast<size_t>(precision);
        case ShapeKind::Disc: return 3 * static_cast<size_t>(precision);
        case ShapeKind::Rect:
        case ShapeKind::Point: return 6;
    }
    return 0;
}

size_t shapes_chunk_end(const ShapeBatch& batch, size_t begin, size_t vertex_budget) {
    size_t end = begin, used = 0, n = batch.shapes.size();
    while (end < n) {
        size_t v = shape_vertex_count(batch.shapes[end].kind, batch.circle_precision);
        if (end > begin && used + v > vertex_budget) break;
        used += v;
        ++end;
    }
    return end;
}

void shapes_to_vertices(const ShapeBatch& batch, size_t begin, size_t end, DrawBatch& b) {
    int n = batch.circle_precision < 4 ? 4 : batch.circle_precision;
    const UnitCircle& u = unit_circle(n);
    for (size_t k = begin; k < end; ++k) {
        const Shape& s = batch.shapes[k];
        uint32_t seq = b.next_seq++;
        uint32_t rgba = s.rgba;
        if ((rgba >> 24) != 0xFFu) b.opaque = false;
        switch (s.kind) {
            case ShapeKind::Line:
                b.lines.push_back({s.a + kLineOffset, s.b + kLineOffset, rgba, seq});
                b.lines.push_back({s.c + kLineOffset, s.d + kLineOffset, rgba, seq});
                batch_extend_run(b, PrimKind::Lines, 2);
                break;
            case ShapeKind::Ellipse:
            case ShapeKind::Disc: {
                double cx = s.a, cy = s.b, rx = s.c, ry = s.d;
                auto px = [&](int i) { return static_cast<float>(cx + rx * u.c[static_cast<size_t>(i)]); };
                auto py = [&](int i) { return static_cast<float>(cy + ry * u.s[static_cast<size_t>(i)]); };
                if (s.kind == ShapeKind::Ellipse) {
                    for (int i = 0; i < n; ++i) {
                        b.lines.push_back({px(i), py(i), rgba, seq});
                        b.lines.push_back({px(i + 1), py(i + 1), rgba, seq});
                    }
                    batch_extend_run(b, PrimKind::Lines, static_cast<uint32_t>(2 * n));
                } else {
                    for (int i = 0; i < n; ++i) tri(b, s.a, s.b, px(i), py(i), px(i + 1), py(i + 1), rgba, seq);
                    batch_extend_run(b, PrimKind::Triangles, static_cast<uint32_t>(3 * n));
                }
                break;
            }
            case ShapeKind::Rect:
                tri(b, s.a, s.b, s.c, s.b, s.a, s.d, rgba, seq);
                tri(b, s.c, s.b, s.c, s.d, s.a, s.d, rgba, seq);
                batch_extend_run(b, PrimKind::Triangles, 6);
                break;
            case ShapeKind::Point: {
                float x = std::floor(s.a) + 1.0f, y = std::floor(s.b) + 1.0f;
                tri(b, x, y, x + 1, y, x, y + 1, rgba, seq);
                tri(b, x + 1, y, x + 1, y + 1, x, y + 1, rgba, seq);
                batch_extend_run(b, PrimKind::Triangles, 6);
                break;
            }
        }
    }
}

}  // namespace engine
