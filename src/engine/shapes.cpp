#include "engine/shapes.h"

#include <cmath>
#include <vector>

#include "engine/trig.h"

namespace engine {

namespace {

constexpr float kLineOffset = 1.5f;  // one pixel, onto that pixel's centre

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

}  // namespace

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

size_t shapes_chunk_end(const ShapeBatch& batch, size_t begin, size_t vertex_budget) {
    size_t end = begin, used = 0, n = batch.shapes.size();
    while (end < n) {
        size_t v = shape_vertex_count(batch.shapes[end].kind, batch.circle_precision, batch.scale);
        if (end > begin && used + v > vertex_budget) break;
        used += v;
        ++end;
    }
    return end;
}

namespace {

// The same shapes at scale k above 1, every one in triangles.
void scaled_shapes_to_vertices(const ShapeBatch& batch, size_t begin, size_t end, DrawBatch& b, int n,
                               const UnitCircle& u) {
    const double k = batch.scale;
    for (size_t i = begin; i < end; ++i) {
        const Shape& s = batch.shapes[i];
        uint32_t seq = b.next_seq++;
        uint32_t rgba = s.rgba;
        if ((rgba >> 24) != 0xFFu) b.opaque = false;
        switch (s.kind) {
            case ShapeKind::Line: {
                double o = kLineOffset;
                wide_line(b, (s.a + o) * k, (s.b + o) * k, (s.c + o) * k, (s.d + o) * k, k, rgba, seq);
                batch_extend_run(b, PrimKind::Triangles, 6);
                break;
            }
            case ShapeKind::Ellipse:
            case ShapeKind::Disc: {
                double cx = double{s.a} * k, cy = double{s.b} * k, rx = double{s.c} * k, ry = double{s.d} * k;
                auto px = [&](int j) { return cx + rx * u.c[static_cast<size_t>(j)]; };
                auto py = [&](int j) { return cy + ry * u.s[static_cast<size_t>(j)]; };
                if (s.kind == ShapeKind::Ellipse) {
                    for (int j = 0; j < n; ++j) wide_line(b, px(j), py(j), px(j + 1), py(j + 1), k, rgba, seq);
                    batch_extend_run(b, PrimKind::Triangles, static_cast<uint32_t>(6 * n));
                } else {
                    auto f = [](double v) { return static_cast<float>(v); };
                    for (int j = 0; j < n; ++j)
                        tri(b, f(cx), f(cy), f(px(j)), f(py(j)), f(px(j + 1)), f(py(j + 1)), rgba, seq);
                    batch_extend_run(b, PrimKind::Triangles, static_cast<uint32_t>(3 * n));
                }
                break;
            }
            case ShapeKind::Rect: {
                auto x0 = static_cast<float>(s.a * k), y0 = static_cast<float>(s.b * k);
                auto x1 = static_cast<float>(s.c * k), y1 = static_cast<float>(s.d * k);
                tri(b, x0, y0, x1, y0, x0, y1, rgba, seq);
                tri(b, x1, y0, x1, y1, x0, y1, rgba, seq);
                batch_extend_run(b, PrimKind::Triangles, 6);
                break;
            }
            case ShapeKind::Point: {
                // The block of the pixel a point lands on at scale 1.
                auto x = static_cast<float>((std::floor(s.a) + 1.0) * k);
                auto y = static_cast<float>((std::floor(s.b) + 1.0) * k);
                auto e = static_cast<float>(k);
                tri(b, x, y, x + e, y, x, y + e, rgba, seq);
                tri(b, x + e, y, x + e, y + e, x, y + e, rgba, seq);
                batch_extend_run(b, PrimKind::Triangles, 6);
                break;
            }
        }
    }
}

}  // namespace

void shapes_to_vertices(const ShapeBatch& batch, size_t begin, size_t end, DrawBatch& b) {
    int n = batch.circle_precision < 4 ? 4 : batch.circle_precision;
    const UnitCircle& u = unit_circle(n);
    if (batch.scale > 1) {
        scaled_shapes_to_vertices(batch, begin, end, b, n, u);
        return;
    }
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
