#include "software/quads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/parallel.h"
#include "software/pixel_ops.h"

namespace software {

float Plane::at(int x, int y) const {
    return std::fma(dady, static_cast<float>(y), std::fma(dadx, static_cast<float>(x), a0));
}

Plane attribute_plane(const float x[3], const float y[3], const float a[3]) {
    // The driver sets a triangle's planes up from its second vertex, then the
    // third and the first, operation by operation as here.
    const int i0 = 1, i1 = 2, i2 = 0;
    float dx01 = x[i0] - x[i1], dy01 = y[i0] - y[i1];
    float dx20 = x[i2] - x[i0], dy20 = y[i2] - y[i0];
    float ooa = 1.0f / (dx01 * dy20 - dx20 * dy01);
    float dy20_ooa = dy20 * ooa, dy01_ooa = dy01 * ooa, dx20_ooa = dx20 * ooa, dx01_ooa = dx01 * ooa;
    float da01 = a[i0] - a[i1], da20 = a[i2] - a[i0];
    Plane p;
    p.dadx = da01 * dy20_ooa - da20 * dy01_ooa;
    p.dady = da20 * dx01_ooa - da01 * dx20_ooa;
    p.a0 = a[i0] - (p.dadx * (x[i0] - 0.5f) + p.dady * (y[i0] - 0.5f));
    return p;
}

SnappedTriangle snap_triangle(const float x[3], const float y[3]) {
    SnappedTriangle t;
    for (int i = 0; i < 3; ++i) {
        if (!(std::fabs(x[i]) <= kSnapLimit && std::fabs(y[i]) <= kSnapLimit)) return t;
        t.x[i] = snap_even(x[i]);
        t.y[i] = snap_even(y[i]);
    }
    int64_t area = (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.y[1] - t.y[0]) * (t.x[2] - t.x[0]);
    if (area == 0) return t;
    if (area < 0) {
        std::swap(t.x[1], t.x[2]);
        std::swap(t.y[1], t.y[2]);
    }
    t.empty = false;
    return t;
}

bool triangle_row_span(const SnappedTriangle& t, int row, int clip_first, int clip_last, int& first, int& last) {
    if (t.empty) return false;
    int64_t lo = clip_first, hi = static_cast<int64_t>(clip_last) - 1;  // inclusive
    int64_t py = row * kOne + kHalf;
    for (int i = 0; i < 3 && lo <= hi; ++i) {
        int j = (i + 1) % 3;
        int64_t ex = t.x[j] - t.x[i], ey = t.y[j] - t.y[i];
        // Column c is inside this edge when k - 256 * ey * c >= 0.
        int64_t k = ex * (py - t.y[i]) - ey * (kHalf - t.x[i]) - (top_left(ex, ey) ? 0 : 1);
        if (ey > 0)
            hi = std::min(hi, floor_div(k, kOne * ey));
        else if (ey < 0)
            lo = std::max(lo, ceil_div(-k, -kOne * ey));
        else if (k < 0)
            return false;
    }
    if (lo > hi) return false;
    first = static_cast<int>(lo);
    last = static_cast<int>(hi + 1);
    return true;
}

uint32_t TintShade::operator()(uint32_t texel, uint32_t tint) const { return tint_texel(texel, tint); }

namespace {

// Sets up where each quad's triangles sample, with the texel maps of the
// columns and rows they may cover.
void plan_quads(TargetView target, ImageView image, const engine::Quad* quads, size_t count, QuadScratch& s) {
    s.quads.resize(count);
    s.maps.clear();
    for (size_t q = 0; q < count; ++q) {
        const engine::Quad& k = quads[q];
        QuadSampling& qs = s.quads[q];
        const float tx[2][3] = {{k.x0, k.x1, k.x0}, {k.x1, k.x1, k.x0}};
        const float ty[2][3] = {{k.y0, k.y0, k.y1}, {k.y0, k.y1, k.y1}};
        const float tu[2][3] = {{k.u0, k.u1, k.u0}, {k.u1, k.u1, k.u0}};
        const float tv[2][3] = {{k.v0, k.v0, k.v1}, {k.v0, k.v1, k.v1}};
        for (int t = 0; t < 2; ++t) {
            qs.tri[t] = snap_triangle(tx[t], ty[t]);
            qs.col0[t] = qs.col1[t] = qs.row0[t] = qs.row1[t] = 0;
            if (qs.tri[t].empty) continue;
            const SnappedTriangle& st = qs.tri[t];
            int64_t xmin = std::min({st.x[0], st.x[1], st.x[2]}), xmax = std::max({st.x[0], st.x[1], st.x[2]});
            int64_t ymin = std::min({st.y[0], st.y[1], st.y[2]}), ymax = std::max({st.y[0], st.y[1], st.y[2]});
            qs.col0[t] = static_cast<int>(std::max<int64_t>(floor_div(xmin - kHalf, kOne), 0));
            qs.col1[t] = static_cast<int>(std::min<int64_t>(floor_div(xmax - kHalf, kOne) + 1, target.width));
            qs.row0[t] = static_cast<int>(std::max<int64_t>(floor_div(ymin - kHalf, kOne), 0));
            qs.row1[t] = static_cast<int>(std::min<int64_t>(floor_div(ymax - kHalf, kOne) + 1, target.height));
            if (qs.col0[t] >= qs.col1[t] || qs.row0[t] >= qs.row1[t]) {
                qs.tri[t].empty = true;
                continue;
            }
            qs.u[t] = attribute_plane(tx[t], ty[t], tu[t]);
            qs.v[t] = attribute_plane(tx[t], ty[t], tv[t]);
            // An upright quad's u changes along rows only and v along columns
            // only (the cross terms cancel exactly): then a map a column and
            // a map a row give every pixel's texel.
            qs.separable[t] = qs.u[t].dady == 0.0f && qs.v[t].dadx == 0.0f;
            if (!qs.separable[t]) continue;
            qs.col_at[t] = s.maps.size();
            for (int x = qs.col0[t]; x < qs.col1[t]; ++x)
                s.maps.push_back(nearest_texel(qs.u[t].at(x, 0), image.width));
            qs.row_at[t] = s.maps.size();
            for (int y = qs.row0[t]; y < qs.row1[t]; ++y)
                s.maps.push_back(nearest_texel(qs.v[t].at(0, y), image.height));
        }
    }
}

// Blends each span of colours over the target.
struct BlendInto {
    uint32_t* pixels;
    void operator()(size_t, size_t pixel, const uint32_t* colours, size_t n) const {
        blend_span(pixels + pixel, colours, n);
    }
};

// `put(band, pixel, colours, n)` takes each span's colours, which go over the
// target's pixels from index `pixel` on.
template <typename Shade, typename Put>
void draw_planned(TargetView target, ImageView image, const engine::Quad* quads, size_t count, QuadScratch& s,
                  const Shade& shade, const Put& put) {
    if (!target.pixels || target.width <= 0 || target.height <= 0 || !image.pixels || count == 0) return;
    plan_quads(target, image, quads, count, s);
    auto rows = static_cast<size_t>(target.height);
    // Bands of rows side by side; within a band the quads go in order.
    engine::parallel_for(rows, kBandRows, [&](size_t band_begin, size_t band_end, size_t band) {
        auto r0 = static_cast<int>(band_begin), r1 = static_cast<int>(band_end);
        thread_local std::vector<uint32_t> row;
        for (size_t q = 0; q < count; ++q) {
            const QuadSampling& qs = s.quads[q];
            uint32_t tint = quads[q].rgba;
            for (int t = 0; t < 2; ++t) {
                if (qs.tri[t].empty) continue;
                int y0 = std::max(r0, qs.row0[t]), y1 = std::min(r1, qs.row1[t]);
                for (int y = y0; y < y1; ++y) {
                    int first = 0, last = 0;
                    if (!triangle_row_span(qs.tri[t], y, qs.col0[t], qs.col1[t], first, last)) continue;
                    // The span's colours first, then blended over the target in one go.
                    row.resize(static_cast<size_t>(last - first));
                    uint32_t* colours = row.data() - first;
                    if (qs.separable[t]) {
                        const int32_t* cols = s.maps.data() + qs.col_at[t] - qs.col0[t];
                        int texel_row = s.maps[qs.row_at[t] + static_cast<size_t>(y - qs.row0[t])];
                        const uint32_t* in =
                            image.pixels + static_cast<size_t>(texel_row) * static_cast<size_t>(image.width);
                        for (int x = first; x < last; ++x) colours[x] = shade(in[cols[x]], tint);
                    } else {
                        for (int x = first; x < last; ++x) {
                            int tx = nearest_texel(qs.u[t].at(x, y), image.width);
                            int ty = nearest_texel(qs.v[t].at(x, y), image.height);
                            colours[x] = shade(image.pixels[static_cast<size_t>(ty) * static_cast<size_t>(image.width) + tx], tint);
                        }
                    }
                    put(band, static_cast<size_t>(y) * static_cast<size_t>(target.width) + static_cast<size_t>(first),
                        row.data(), row.size());
                }
            }
        }
    });
}

}  // namespace

void draw_quads(TargetView target, ImageView image, const engine::Quad* quads, size_t count, QuadScratch& scratch) {
    draw_planned(target, image, quads, count, scratch, TintShade{}, BlendInto{target.pixels});
}

void draw_quads(TargetView target, ImageView image, const engine::Quad* quads, size_t count, QuadScratch& scratch,
                const LookupShade& shade) {
    draw_planned(target, image, quads, count, scratch, shade, BlendInto{target.pixels});
}

void QuadOverlay::draw(TargetView target, ImageView image, const engine::Quad* quads, size_t count,
                       QuadScratch& scratch) {
    bool same = holds(target, image, quads, count);
    if (!same) {
        image_ = image;
        width_ = target.width;
        height_ = target.height;
        quads_.assign(quads, quads + count);
        state_ = State::Seen;
    } else if (state_ == State::Seen) {
        state_ = build(target, image, scratch) ? State::Built : State::Refused;
    }
    if (state_ != State::Built) {
        draw_quads(target, image, quads, count, scratch);
        return;
    }
    // Within a layer no two runs share a pixel; the layers go in their order.
    for (const std::vector<Run>& runs : layers_)
        for (const Run& r : runs) blend_span(target.pixels + r.pixel, colours_.data() + r.at, r.n);
}

bool QuadOverlay::holds(TargetView target, ImageView image, const engine::Quad* quads, size_t count) const {
    return image.pixels == image_.pixels && target.width == width_ && target.height == height_ &&
           count == quads_.size() && std::memcmp(quads, quads_.data(), count * sizeof(engine::Quad)) == 0;
}

bool QuadOverlay::build(TargetView target, ImageView image, QuadScratch& scratch) {
    layers_.clear();
    colours_.clear();
    // What each band would blend, in its order, less the blends of alpha 0,
    // which leave every byte as it is.
    using Blend = std::pair<size_t, uint32_t>;  // pixel, colour
    std::vector<std::vector<Blend>> bands(engine::chunk_count(static_cast<size_t>(std::max(target.height, 0)), kBandRows));
    draw_planned(target, image, quads_.data(), quads_.size(), scratch, TintShade{},
                 [&](size_t band, size_t pixel, const uint32_t* colours, size_t n) {
                     for (size_t i = 0; i < n; ++i)
                         if (colours[i] >> 24) bands[band].push_back({pixel + i, colours[i]});
                 });
    // A pixel's k-th blend goes to layer k. A pixel lies in one band, whose
    // blends are in the quads' order, so each pixel keeps the order of its own.
    std::vector<uint8_t> depth(static_cast<size_t>(std::max(target.width, 0)) * bands.size() * kBandRows, 0);
    std::vector<std::vector<Blend>> layered;
    for (const std::vector<Blend>& band : bands)
        for (const Blend& b : band) {
            uint8_t& d = depth[b.first];
            if (d == 255) return false;  // piled too deep to be worth keeping
            if (d == layered.size()) layered.emplace_back();
            layered[d++].push_back(b);
        }
    // Each layer as runs of neighbouring pixels; a short gap is filled with
    // blends of alpha 0, so that runs are few.
    constexpr size_t kGap = 4;
    layers_.resize(layered.size());
    for (size_t k = 0; k < layered.size(); ++k) {
        std::sort(layered[k].begin(), layered[k].end());
        std::vector<Run>& runs = layers_[k];
        for (const auto& [pixel, c] : layered[k]) {
            if (runs.empty() || pixel - (runs.back().pixel + runs.back().n) > kGap)
                runs.push_back({pixel, colours_.size(), 0});
            Run& r = runs.back();
            colours_.insert(colours_.end(), pixel - (r.pixel + r.n), 0u);
            colours_.push_back(c);
            r.n = pixel + 1 - r.pixel;
        }
    }
    return true;
}

bool lookup_tables(ImageView strip, float crot, uint32_t alpha, uint32_t colour_of_red[256],
                   uint32_t alpha_of_alpha[256]) {
    // vec4 c = v_vColour * texture(...); t = mod(c.r + crot / 255.0, 1.00001);
    // the strip sampled at (t, 1.0), which is its bottom row.
    const float turn = crot / 255.0f, wrap = 1.00001f;
    float va = static_cast<float>(alpha) / 255.0f;
    bool kept = true;
    for (uint32_t i = 0; i < 256; ++i) {
        float r = static_cast<float>(i) / 255.0f;
        float sum = r + turn;
        float t = sum - wrap * std::floor(sum / wrap);
        uint32_t colour = 0xFF000000u;  // a missing strip reads opaque black
        if (strip.pixels && strip.width > 0 && strip.height > 0) {
            int column = nearest_texel(t, strip.width);
            colour = strip.pixels[static_cast<size_t>(strip.height - 1) * static_cast<size_t>(strip.width) + column];
        }
        colour_of_red[i] = colour & 0xFFFFFFu;
        alpha_of_alpha[i] = unorm8(static_cast<float>(i) / 255.0f * va) << 24;
        kept = kept && alpha_of_alpha[i] == i << 24;
    }
    return kept;
}

}  // namespace software
