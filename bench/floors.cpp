// The floors: the plainest CPU loops for what a step and a frame's passes ask.
#include "bench/support.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/cpu_features.h"
#include "engine/filters.h"
#include "engine/parallel.h"

namespace bench {

// ---- the memory-traffic floor of a step -------------------------------------------

namespace {

// Read through volatiles so that the compiler can neither fold the pass away
// nor drop its stores; with these values the pass leaves every value as it was.
volatile double g_one = 1.0, g_zero = 0.0;
volatile uint8_t g_mask = 0xFF;

}  // namespace

void traffic_pass(particles::Particles& p) {
    const double one = g_one, zero = g_zero;
    const uint8_t mask = g_mask;
    size_t n = p.count();
    engine::parallel_for(n, size_t{1} << 14, [&](size_t begin, size_t end, size_t) {
        double *x = p.x.data(), *y = p.y.data(), *xp = p.xprevious.data(), *yp = p.yprevious.data();
        double *speed = p.speed.data(), *dir = p.direction.data(), *ang = p.ang.data();
        uint8_t *jit = p.jitter.data(), *ci = p.colour_index.data();
        const uint8_t *coln = p.coln.data(), *dead = p.dead.data();
        for (size_t i = begin; i < end; ++i) {
            double live = dead[i] ? zero : one;
            double s = speed[i] * one;
            double a = ang[i] * one;
            xp[i] = x[i];
            yp[i] = y[i];
            speed[i] = s;
            ang[i] = a;
            dir[i] = dir[i] + a * zero;
            x[i] = x[i] + s * zero * live;
            y[i] = y[i] - s * zero * live;
            jit[i] = static_cast<uint8_t>(jit[i] & mask);
            ci[i] = static_cast<uint8_t>((ci[i] & mask) | (coln[i] & ~mask));
        }
    });
}

// ---- floors of a frame's passes, on the CPU -----------------------------------------

namespace {

// Rows a chunk of a pixel loop: large enough that handing chunks to threads costs little.
constexpr size_t kRowsPerChunk = 32;
constexpr size_t kShapesPerChunk = size_t{1} << 14;

struct Surface {
    uint32_t* px;
    int w, h;
};

// Threads may meet on a pixel; a relaxed atomic store is a plain store here.
inline void put(Surface s, int x, int y, uint32_t rgba) {
    if (x < 0 || y < 0 || x >= s.w || y >= s.h) return;
    std::atomic_ref<uint32_t>(s.px[static_cast<size_t>(y) * static_cast<size_t>(s.w) + static_cast<size_t>(x)])
        .store(rgba, std::memory_order_relaxed);
}

void step_line(Surface s, float x0, float y0, float x1, float y1, uint32_t rgba) {
    float dx = x1 - x0, dy = y1 - y0;
    int n = static_cast<int>(std::max(std::fabs(dx), std::fabs(dy))) + 1;
    float sx = dx / static_cast<float>(n), sy = dy / static_cast<float>(n);
    float x = x0, y = y0;
    for (int k = 0; k < n; ++k, x += sx, y += sy) put(s, static_cast<int>(x), static_cast<int>(y), rgba);
}

void fill_rows(Surface s, float cx, float cy, float rx, float ry, bool disc, uint32_t rgba) {
    int y0 = std::max(0, static_cast<int>(std::floor(cy - ry)));
    int y1 = std::min(s.h - 1, static_cast<int>(std::ceil(cy + ry)));
    for (int y = y0; y <= y1; ++y) {
        float half = rx;
        if (disc) {
            float t = ry > 0 ? (static_cast<float>(y) + 0.5f - cy) / ry : 0;
            if (t * t > 1) continue;
            half = rx * std::sqrt(1 - t * t);
        }
        int x0 = std::max(0, static_cast<int>(std::floor(cx - half)));
        int x1 = std::min(s.w - 1, static_cast<int>(std::ceil(cx + half)));
        for (int x = x0; x <= x1; ++x) put(s, x, y, rgba);
    }
}

// Fills and copies run on one thread: at memory speed already, they gain
// less from the pool than handing the work out costs on a busy machine.
void fill_surface(Surface s, uint32_t rgba) {
    std::fill(s.px, s.px + static_cast<size_t>(s.w) * static_cast<size_t>(s.h), rgba);
}

void copy_surface(Surface from, Surface to) {
    size_t w = static_cast<size_t>(std::min(from.w, to.w));
    size_t rows = static_cast<size_t>(std::min(from.h, to.h));
    if (from.w == to.w) {
        std::memcpy(to.px, from.px, rows * w * 4);
        return;
    }
    for (size_t y = 0; y < rows; ++y)
        std::memcpy(to.px + y * static_cast<size_t>(to.w), from.px + y * static_cast<size_t>(from.w), w * 4);
}

struct Tap {
    int dx, dy;
    uint16_t count;  // taps of the filter that land on this offset
};

// The pixel and the filter's taps (engine/filters.h) on a surface of
// width x height, rounded to whole pixels and merged by offset: a tap that
// reads the same texel as another costs nothing more than a weight.
std::vector<Tap> filter_taps(const engine::FilterDef& f, int width, int height) {
    std::vector<Tap> t{{0, 0, 1}};
    for (int i = 0; i < f.taps; ++i) {
        float angle = static_cast<float>(i) * f.step();
        int dx = static_cast<int>(std::lround(std::cos(angle) * f.sx * static_cast<float>(width)));
        int dy = static_cast<int>(std::lround(std::sin(angle) * f.sy * static_cast<float>(height)));
        auto same = std::find_if(t.begin(), t.end(), [&](const Tap& o) { return o.dx == dx && o.dy == dy; });
        if (same != t.end()) ++same->count;
        else t.push_back({dx, dy, 1});
    }
    return t;
}

// One row of the filter's sum over the columns [x0, x1), whole blocks of 4
// pixels: 16-bit lanes kept in registers across the taps, then scaled back
// (times scale / 65536) and the bias taken off.
// `rows[t]` points at the row tap t reads, already moved by its offset.
using TapsRowFn = void (*)(const uint8_t* const* rows, const uint16_t* counts, size_t taps, uint8_t* out, size_t x0,
                           size_t x1, uint16_t scale, uint16_t bias);

#if defined(__x86_64__) || defined(__i386__)
void taps_row_sse2(const uint8_t* const* rows, const uint16_t* counts, size_t taps, uint8_t* out, size_t x0,
                   size_t x1, uint16_t scale, uint16_t bias) {
    const __m128i zero = _mm_setzero_si128(), sc = _mm_set1_epi16(static_cast<short>(scale));
    const __m128i off = _mm_set1_epi16(static_cast<short>(bias));
    for (size_t x = x0; x < x1; x += 4) {
        __m128i lo = zero, hi = zero;
        for (size_t t = 0; t < taps; ++t) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + x * 4));
            __m128i k = _mm_set1_epi16(static_cast<short>(counts[t]));
            lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), k));
            hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), k));
        }
        __m128i px = _mm_packus_epi16(_mm_subs_epu16(_mm_mulhi_epu16(lo, sc), off),
                                      _mm_subs_epu16(_mm_mulhi_epu16(hi, sc), off));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), px);
    }
}

// The same 8 pixels at a time where the processor has AVX2, as the back end
// itself may use it.
__attribute__((target("avx2"))) void taps_row_avx2(const uint8_t* const* rows, const uint16_t* counts, size_t taps,
                                                   uint8_t* out, size_t x0, size_t x1, uint16_t scale,
                                                   uint16_t bias) {
    const __m256i zero = _mm256_setzero_si256(), sc = _mm256_set1_epi16(static_cast<short>(scale));
    const __m256i off = _mm256_set1_epi16(static_cast<short>(bias));
    size_t x = x0;
    for (; x + 8 <= x1; x += 8) {
        __m256i lo = zero, hi = zero;
        for (size_t t = 0; t < taps; ++t) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + x * 4));
            __m256i k = _mm256_set1_epi16(static_cast<short>(counts[t]));
            lo = _mm256_add_epi16(lo, _mm256_mullo_epi16(_mm256_unpacklo_epi8(v, zero), k));
            hi = _mm256_add_epi16(hi, _mm256_mullo_epi16(_mm256_unpackhi_epi8(v, zero), k));
        }
        __m256i px = _mm256_packus_epi16(_mm256_subs_epu16(_mm256_mulhi_epu16(lo, sc), off),
                                         _mm256_subs_epu16(_mm256_mulhi_epu16(hi, sc), off));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4), px);
    }
    if (x < x1) taps_row_sse2(rows, counts, taps, out, x, x1, scale, bias);
}

TapsRowFn pick_taps_row() { return engine::use_avx2() ? taps_row_avx2 : taps_row_sse2; }
#else
void taps_row_plain(const uint8_t* const* rows, const uint16_t* counts, size_t taps, uint8_t* out, size_t x0,
                    size_t x1, uint16_t scale, uint16_t bias) {
    for (size_t x = x0; x < x1; x += 4) {
        uint16_t acc[16] = {};
        for (size_t t = 0; t < taps; ++t)
            for (size_t i = 0; i < 16; ++i) acc[i] = static_cast<uint16_t>(acc[i] + rows[t][x * 4 + i] * counts[t]);
        for (size_t i = 0; i < 16; ++i) {
            uint32_t v = (acc[i] * uint32_t{scale}) >> 16;
            out[x * 4 + i] = static_cast<uint8_t>(std::min(255u, v > bias ? v - bias : 0u));
        }
    }
}

TapsRowFn pick_taps_row() { return taps_row_plain; }
#endif

// The filter's sum of nearest reads a pixel, clamped at the edges, weighted,
// less the bias and over the divisor: the least a filter of those reads costs.
// The pixel itself is weighted as a tap, which changes nothing of the cost.
void taps_pass(Surface src, Surface dst, const engine::FilterDef& f) {
    const TapsRowFn row_fn = pick_taps_row();
    const std::vector<Tap> taps = filter_taps(f, src.w, src.h);
    const size_t w = static_cast<size_t>(src.w);
    int reach = 0;
    std::vector<uint16_t> counts;
    for (const Tap& t : taps) {
        reach = std::max(reach, std::abs(t.dx));
        counts.push_back(t.count);
    }
    const auto scale = static_cast<uint16_t>(std::min(65535.0f, 65536.0f * f.weight / f.divisor()));
    const auto bias = static_cast<uint16_t>(std::lround(255.0f * f.bias * static_cast<float>(f.taps) / f.divisor()));
    // Columns where every tap stays inside the row, in whole blocks of 4 pixels.
    const size_t inner0 = static_cast<size_t>(reach);
    const size_t inner1 = inner0 + (w > 2 * inner0 ? (w - 2 * inner0) / 4 * 4 : 0);
    engine::parallel_for(static_cast<size_t>(src.h), kRowsPerChunk, [&](size_t b, size_t e, size_t) {
        std::vector<const uint8_t*> rows(taps.size());
        for (size_t y = b; y < e; ++y) {
            for (size_t t = 0; t < taps.size(); ++t) {
                int sy = std::clamp(static_cast<int>(y) + taps[t].dy, 0, src.h - 1);
                rows[t] = reinterpret_cast<const uint8_t*>(src.px + static_cast<size_t>(sy) * w) +
                          static_cast<ptrdiff_t>(taps[t].dx) * 4;
            }
            auto* out = reinterpret_cast<uint8_t*>(dst.px + y * static_cast<size_t>(dst.w));
            row_fn(rows.data(), counts.data(), taps.size(), out, inner0, inner1, scale, bias);
            // The few columns at the edges, clamped one by one.
            auto edge = [&](size_t x) {
                uint32_t sum[4] = {};
                for (size_t t = 0; t < taps.size(); ++t) {
                    int sx = std::clamp(static_cast<int>(x) + taps[t].dx, 0, src.w - 1);
                    const uint8_t* p = rows[t] - static_cast<ptrdiff_t>(taps[t].dx) * 4 + static_cast<size_t>(sx) * 4;
                    for (int c = 0; c < 4; ++c) sum[c] += p[c] * taps[t].count;
                }
                for (int c = 0; c < 4; ++c) {
                    uint32_t v = (sum[c] * scale) >> 16;
                    out[x * 4 + static_cast<size_t>(c)] = static_cast<uint8_t>(std::min(255u, v > bias ? v - bias : 0u));
                }
            };
            for (size_t x = 0; x < inner0; ++x) edge(x);
            for (size_t x = inner1; x < w; ++x) edge(x);
        }
    });
}

// Two reads a pixel: the pattern's red and the strip's colour it picks.
void lookup_pass(Surface src, Surface dst, const uint32_t* strip, uint32_t rot) {
    const size_t w = static_cast<size_t>(std::min(src.w, dst.w));
    engine::parallel_for(static_cast<size_t>(std::min(src.h, dst.h)), kRowsPerChunk, [&](size_t b, size_t e, size_t) {
        for (size_t y = b; y < e; ++y) {
            const uint32_t* in = src.px + y * static_cast<size_t>(src.w);
            uint32_t* out = dst.px + y * static_cast<size_t>(dst.w);
            for (size_t x = 0; x < w; ++x) {
                uint32_t c = in[x];
                out[x] = (strip[((c & 0xFF) + rot) & 0xFF] & 0x00FFFFFFu) | (c & 0xFF000000u);
            }
        }
    });
}

}  // namespace

void cpu_shapes_draw(const engine::ShapeBatch& batch, uint32_t* pixels, int width, int height) {
    Surface s{pixels, width, height};
    int n = std::max(3, batch.circle_precision);
    std::vector<float> cs(static_cast<size_t>(n) + 1), sn(static_cast<size_t>(n) + 1);
    for (int k = 0; k <= n; ++k) {
        double a = 2 * std::numbers::pi * k / n;
        cs[static_cast<size_t>(k)] = static_cast<float>(std::cos(a));
        sn[static_cast<size_t>(k)] = static_cast<float>(std::sin(a));
    }
    const engine::Shape* shapes = batch.shapes.data();
    engine::parallel_for(batch.shapes.size(), kShapesPerChunk, [&](size_t b, size_t e, size_t) {
        for (size_t i = b; i < e; ++i) {
            const engine::Shape& sh = shapes[i];
            switch (sh.kind) {
                case engine::ShapeKind::Line: step_line(s, sh.a, sh.b, sh.c, sh.d, sh.rgba); break;
                case engine::ShapeKind::Ellipse:
                    for (size_t k = 0; k < static_cast<size_t>(n); ++k)
                        step_line(s, sh.a + sh.c * cs[k], sh.b + sh.d * sn[k], sh.a + sh.c * cs[k + 1],
                                  sh.b + sh.d * sn[k + 1], sh.rgba);
                    break;
                case engine::ShapeKind::Disc: fill_rows(s, sh.a, sh.b, sh.c, sh.d, true, sh.rgba); break;
                case engine::ShapeKind::Rect:
                    fill_rows(s, (sh.a + sh.c) / 2, (sh.b + sh.d) / 2, std::fabs(sh.c - sh.a) / 2,
                              std::fabs(sh.d - sh.b) / 2, false, sh.rgba);
                    break;
                case engine::ShapeKind::Point: put(s, static_cast<int>(sh.a), static_cast<int>(sh.b), sh.rgba); break;
            }
        }
    });
}

double FrameFloor::run(const engine::Frame& frame) {
    using engine::PassKind;
    auto surface = [&](engine::SurfaceName name) {
        auto i = static_cast<size_t>(name);
        if (width[i] == 0) {
            bool strip = name == engine::SurfaceName::Strip;
            width[i] = strip ? 256 : kScreenWidth * frame.scale;
            height[i] = strip ? 1 : kScreenHeight * frame.scale;
        }
        std::vector<uint32_t>& v = surfaces[i];
        size_t need = static_cast<size_t>(width[i]) * static_cast<size_t>(height[i]);
        if (v.size() != need) v.assign(need, 0);
        return Surface{v.data(), width[i], height[i]};
    };
    pass_ms.assign(frame.passes.size(), 0);
    Clock::time_point start = Clock::now();
    for (size_t k = 0; k < frame.passes.size(); ++k) {
        const engine::Pass& p = frame.passes[k];
        Clock::time_point t0 = Clock::now();
        auto ti = static_cast<size_t>(p.target);
        switch (p.kind) {
            case PassKind::MakeSurface:
                width[ti] = p.width;
                height[ti] = p.height;
                fill_surface(surface(p.target), 0);
                break;
            case PassKind::Clear: fill_surface(surface(p.target), p.rgba); break;
            case PassKind::Shapes: {
                Surface t = surface(p.target);
                cpu_shapes_draw(frame.shapes[p.index], t.px, t.w, t.h);
                break;
            }
            case PassKind::Quads: break;
            case PassKind::Feedback: {
                Surface t = surface(p.target);
                scratch.resize(surfaces[ti].size());
                // Written into a second array which then takes the surface's place: no copy.
                const engine::FilterDef* f = engine::filter_def(p.filter);
                if (!f || f->kind != engine::FilterKind::Taps) break;
                taps_pass(t, {scratch.data(), t.w, t.h}, *f);
                surfaces[ti].swap(scratch);
                break;
            }
            case PassKind::DrawSurface: {
                Surface from = surface(p.source), to = surface(p.target);
                if (p.filter == engine::Filter::PaletteLookup) {
                    Surface strip = surface(engine::SurfaceName::Strip);
                    lookup_pass(from, to, strip.px, static_cast<uint32_t>(p.crot));
                } else {
                    copy_surface(from, to);
                }
                break;
            }
            case PassKind::PaintStrip: {
                Surface t = surface(p.target);
                for (int y = 0; y < t.h; ++y)
                    std::memcpy(t.px + static_cast<size_t>(y) * static_cast<size_t>(t.w), frame.strip.data(),
                                std::min<size_t>(256, static_cast<size_t>(t.w)) * 4);
                break;
            }
            case PassKind::Capture: break;  // a copy the floor does not count
        }
        pass_ms[k] = ms_between(t0, Clock::now());
    }
    return ms_between(start, Clock::now());
}

double FrameFloor::kind_ms(const engine::Frame& frame, engine::PassKind kind) const {
    double ms = 0;
    for (size_t k = 0; k < frame.passes.size() && k < pass_ms.size(); ++k)
        if (frame.passes[k].kind == kind) ms += pass_ms[k];
    return ms;
}

}  // namespace bench
