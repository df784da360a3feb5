#include "engine/shapes.h"

#include <cmath>
#include <vector>

#include "engine/trig.h"

namespace engine {

namespace {

// The unit circle at `n` sides, worked out once per precision: cos and sin of
// i * 360/n degrees, from trig.h so that pictures are the same bits anywhere.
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
        for (int i = 0; i <= n; ++i)
            trig::sincos_deg(i * 360.0 / n, u.s[static_cast<size_t>(i)], u.c[static_cast<size_t>(i)]);
    }
    return u;
}

void tri(DrawBatch& b, float ax, float ay, float bx, float by, float cx, float cy, uint32_t rgba, uint32_t seq) {
    b.tris.push_back({ax, ay, rgba, seq});
    b.tris.push_back({bx, by, rgba, seq});
    b.tris.push_back({cx, cy, rgba, seq});
}

// A line `k` pixels wide from (px, py) to (qx, qy), the centres of the blocks
// of its end pixels at scale 1: the blocks that one-pixel line fills, enlarged.
void wide_line(DrawBatch& b, double px, double py, double qx, double qy, double k, uint32_t rgba, uint32_t seq) {
    // u along the major axis, v across it. A line of no length covers nothing.
    bool xmajor = std::fabs(qx - px) >= std::fabs(qy - py);
    double pu = xmajor ? px : py, pv = xmajor ? py : px;
    double du = xmajor ? qx - px : qy - py, dv = xmajor ? qy - py : qx - px;
    double h = k * 0.5, back = du > 0 ? h : -h, slope = du != 0 ? dv / du : 0;
    // The first block is filled from its start, the last not at all.
    double u0 = pu - back, u1 = pu + du - back;
    double v0 = pv - back * slope, v1 = pv + dv - back * slope;
    float x[4], y[4];
    const double corner_u[4] = {u0, u1, u1, u0}, corner_v[4] = {v0 - h, v1 - h, v1 + h, v0 + h};
    for (int i = 0; i < 4; ++i) {
        x[i] = static_cast<float>(xmajor ? corner_u[i] : corner_v[i]);
        y[i] = static_cast<float>(xmajor ? corner_v[i] : corner_u[i]);
    }
    tri(b, x[0], y[0], x[1], y[1], x[3], y[3], rgba, seq);
    tri(b, x[1], y[1], x[2], y[2], x[3], y[3], rgba, seq);
}

// One side of a shape, from p to q, already at scale k: a line the driver
// draws at scale 1, above it the enlarged line's two triangles.
void side(DrawBatch& b, bool wide, double px, double py, double qx, double qy, double k, uint32_t rgba,
          uint32_t seq) {
    if (wide) {
        wide_line(b, px, py, qx, qy, k, rgba, seq);
        return;
    }
    b.lines.push_back({static_cast<float>(px), static_cast<float>(py), rgba, seq});
    b.lines.push_back({static_cast<float>(qx), static_cast<float>(qy), rgba, seq});
}

}  // namespace

ShapeRim shape_rim(const Shape& s, int precision, int scale) {
    int n = precision < 4 ? 4 : precision;
    const UnitCircle& u = unit_circle(n);
    double k = scale > 1 ? scale : 1;
    return {n, double{s.a} * k, double{s.b} * k, double{s.c} * k, double{s.d} * k, u.c.data(), u.s.data()};
}

size_t shape_vertex_count(ShapeKind kind, int precision, int scale) {
    bool wide = scale > 1;
    switch (kind) {
        case ShapeKind::Line: return wide ? 6 : 2;
        case ShapeKind::Ellipse: return (wide ? 6 : 2) * static_cast<size_t>(precision);
        case ShapeKind::Disc: return 3 * static_cast<size_t>(precision);
        case ShapeKind::Rect:
        case ShapeKind::Point: return 6;
    }
    return 0;
}

size_t shapes_chunk_end(const ShapeBatch& batch, int scale, size_t begin, size_t vertex_budget) {
    size_t end = begin, used = 0, n = batch.shapes.size();
    while (end < n) {
        size_t v = shape_vertex_count(batch.shapes[end].kind, batch.circle_precision, scale);
        if (end > begin && used + v > vertex_budget) break;
        used += v;
        ++end;
    }
    return end;
}

// Positions are worked in double and rounded to float once. At scale 1 that
// gives the bits the float sums (a + 1.5f, floor(a) + 1.0f) would: double has
// more than twice float's precision, so one sum or product rounded twice is
// rounded once.
void shapes_to_vertices(const ShapeBatch& batch, int scale, size_t begin, size_t end, DrawBatch& b) {
    int n = batch.circle_precision < 4 ? 4 : batch.circle_precision;
    const bool wide = scale > 1;
    const double k = wide ? scale : 1;
    const PrimKind sides = wide ? PrimKind::Triangles : PrimKind::Lines;
    const uint32_t side_vertices = wide ? 6 : 2;
    auto f = [](double v) { return static_cast<float>(v); };
    // A coordinate as it stands at scale 1, untouched by any arithmetic.
    auto at = [&](float v) { return wide ? f(v * k) : v; };
    for (size_t i = begin; i < end; ++i) {
        const Shape& s = batch.shapes[i];
        uint32_t seq = b.next_seq++;
        uint32_t rgba = s.rgba;
        if ((rgba >> 24) != 0xFFu) b.opaque = false;
        switch (s.kind) {
            case ShapeKind::Line: {
                double o = kLineOffset;
                side(b, wide, (s.a + o) * k, (s.b + o) * k, (s.c + o) * k, (s.d + o) * k, k, rgba, seq);
                batch_extend_run(b, sides, side_vertices);
                break;
            }
            case ShapeKind::Ellipse:
            case ShapeKind::Disc: {
                ShapeRim rim = shape_rim(s, n, scale);
                auto px = [&](int j) { return rim.x(j); };
                auto py = [&](int j) { return rim.y(j); };
                if (s.kind == ShapeKind::Ellipse) {
                    for (int j = 0; j < n; ++j) side(b, wide, px(j), py(j), px(j + 1), py(j + 1), k, rgba, seq);
                    batch_extend_run(b, sides, side_vertices * static_cast<uint32_t>(n));
                } else {
                    for (int j = 0; j < n; ++j)
                        tri(b, at(s.a), at(s.b), f(px(j)), f(py(j)), f(px(j + 1)), f(py(j + 1)), rgba, seq);
                    batch_extend_run(b, PrimKind::Triangles, static_cast<uint32_t>(3 * n));
                }
                break;
            }
            case ShapeKind::Rect: {
                float x0 = at(s.a), y0 = at(s.b), x1 = at(s.c), y1 = at(s.d);
                tri(b, x0, y0, x1, y0, x0, y1, rgba, seq);
                tri(b, x1, y0, x1, y1, x0, y1, rgba, seq);
                batch_extend_run(b, PrimKind::Triangles, 6);
                break;
            }
            case ShapeKind::Point: {
                // The block of the pixel a point lands on at scale 1.
                float x = f((std::floor(s.a) + 1.0) * k), y = f((std::floor(s.b) + 1.0) * k), e = f(k);
                tri(b, x, y, x + e, y, x, y + e, rgba, seq);
                tri(b, x + e, y, x + e, y + e, x, y + e, rgba, seq);
                batch_extend_run(b, PrimKind::Triangles, 6);
                break;
            }
        }
    }
}

}  // namespace engine
