#include "software/software_backend.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/filters.h"
#include "engine/parallel.h"
#include "software/cpu_raster.h"
#include "software/feedback.h"
#include "software/pixel_ops.h"
#include "software/quads.h"

namespace software {

namespace {

using engine::Filter;
using engine::Frame;
using engine::Pass;
using engine::PassKind;
using engine::SurfaceName;

struct Surface {
    bool exists = false;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // RGBA8 words in memory order
    // Every pixel's alpha is 255. Source-over onto such a surface keeps it so,
    // and the filters' output alpha saturates on it: then the pattern reaches
    // the screen as a copy rather than a blend.
    bool opaque = false;
    // A clear not yet carried out: the next pass may cover it whole.
    bool clear_pending = false;
    uint32_t clear_rgba = 0;
    // When `uniform` is true, every row not marked in `drawn` still holds
    // `uniform_rgba` from the last clear carried out: a clear to the same
    // colour need only fill the rows drawn over since (the HUD's).
    bool uniform = false;
    uint32_t uniform_rgba = 0;
    std::vector<uint8_t> drawn;  // per row

    void drawn_rows(int y0, int y1) {
        y0 = std::max(y0, 0), y1 = std::min(y1, height);
        if (uniform && y0 < y1) std::fill(drawn.begin() + y0, drawn.begin() + y1, uint8_t{1});
    }

    TargetView view() { return {pixels.data(), width, height}; }
    ImageView image() const { return {pixels.data(), width, height}; }
};

struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// Whether a taps filter at the pass alpha byte keeps an opaque surface opaque:
// the alpha it sums over a uniform opaque area, 1 + taps * weight times the
// pass alpha less taps * bias, stays clear of 1 (0.7 or 1, as the HUD leaves
// it, are far above).
bool taps_keep_opaque(const engine::FilterDef& f, uint32_t alpha) {
    float sum = static_cast<float>(alpha) / 255.0f * (1.0f + static_cast<float>(f.taps) * f.weight) -
                static_cast<float>(f.taps) * f.bias;
    return sum >= 1.01f;
}

// Shapes in a batch for the copy of its surface after it to go band by band
// with it. Fewer leave most rows as the clear left them, and their bands are
// over at once: the copy then runs on every thread the bands do, which
// measured slower on a busy machine than the streaming copy on a few (lines
// at 1920x1080: 1k 1.1 ms a frame apart against 1.5 with the bands, 10k to
// 50k no better, 100k 10-20% faster with them).
constexpr size_t kCopyWithShapes = 65536;

size_t pixel_count(int width, int height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

// The pass's alpha as the vertex colour carries it.
uint32_t alpha_byte(float alpha) {
    double a = std::clamp(static_cast<double>(alpha), 0.0, 1.0);
    return static_cast<uint32_t>(std::lround(a * 255.0));
}

// A copy, a fill or a blend of whole rows: memory-bound, so over a few threads.
template <typename RowFn>
void for_rows(int height, RowFn&& fn) {
    auto rows = static_cast<size_t>(height);
    engine::parallel_for(rows, engine::streaming_chunk(rows), [&](size_t y0, size_t y1, size_t) { fn(y0, y1); });
}

class SoftwareBackend final : public engine::Backend {
public:
    SoftwareBackend(int width, int height) {
        Surface& screen = surface(SurfaceName::Screen);
        make(screen, std::max(width, 1), std::max(height, 1));
        raster_fill(screen.view(), 0xFF000000u);
        screen.opaque = true;
    }

    const char* name() const override { return "software"; }

    engine::ImageId add_image(int width, int height, const uint8_t* rgba) override {
        if (width <= 0 || height <= 0 || !rgba) return 0;
        Image im;
        im.width = width;
        im.height = height;
        im.pixels.resize(pixel_count(width, height));
        std::memcpy(im.pixels.data(), rgba, im.pixels.size() * 4);
        images_.push_back(std::move(im));
        return static_cast<engine::ImageId>(images_.size());
    }

    bool surface_exists(SurfaceName s) const override { return surfaces_[static_cast<size_t>(s)].exists; }

    void lose_surface(SurfaceName s) override {
        if (s == SurfaceName::Screen) return;
        Surface& surf = surface(s);
        surf = Surface{};
    }

    void draw(const Frame& frame) override {
        captured_ = false;
        for (size_t i = 0; i < frame.passes.size(); ++i) {
            const Pass* next = i + 1 < frame.passes.size() ? &frame.passes[i + 1] : nullptr;
            if (run(frame, frame.passes[i], next)) ++i;  // the next pass went with this one
        }
        for (Surface& surf : surfaces_) settle(surf);
    }

    void present(engine::Presenter& to) override {
        Surface& screen = surface(SurfaceName::Screen);
        settle(screen);
        to.show_pixels(reinterpret_cast<const uint8_t*>(screen.pixels.data()), screen.width, screen.height);
    }

    engine::CapturedFrame captured() const override {
        if (!captured_) return {};
        return {reinterpret_cast<const uint8_t*>(capture_.data()), capture_width_, capture_height_};
    }

    void read_pixels(SurfaceName s, std::vector<uint8_t>& rgba, int& width, int& height) override {
        Surface& surf = surface(s);
        settle(surf);
        if (!surf.exists) {
            rgba.clear();
            width = height = 0;
            return;
        }
        width = surf.width;
        height = surf.height;
        rgba.resize(surf.pixels.size() * 4);
        std::memcpy(rgba.data(), surf.pixels.data(), rgba.size());
    }

    void write_pixels(SurfaceName s, const uint8_t* rgba, int width, int height) override {
        if (!rgba || width <= 0 || height <= 0) return;
        Surface& surf = surface(s);
        settle(surf);
        surf.opaque = false;
        surf.uniform = false;
        if (s == SurfaceName::Screen) {
            // The screen keeps its size: the picture goes to its top-left corner.
            auto w = static_cast<size_t>(std::min(width, surf.width));
            for (size_t y = 0; y < static_cast<size_t>(std::min(height, surf.height)); ++y)
                std::memcpy(surf.pixels.data() + y * static_cast<size_t>(surf.width),
                            rgba + y * static_cast<size_t>(width) * 4, w * 4);
            return;
        }
        make(surf, width, height);
        std::memcpy(surf.pixels.data(), rgba, surf.pixels.size() * 4);
    }

private:
    Surface& surface(SurfaceName s) { return surfaces_[static_cast<size_t>(s)]; }
    const Surface& surface(SurfaceName s) const { return surfaces_[static_cast<size_t>(s)]; }

    // Carries out a clear that no pass covered.
    static void settle(Surface& s) {
        if (!s.clear_pending) return;
        s.clear_pending = false;
        if (s.uniform && s.uniform_rgba == s.clear_rgba) {
            // Each run of rows drawn over.
            auto w = static_cast<size_t>(s.width);
            for (int y = 0; y < s.height;) {
                if (!s.drawn[static_cast<size_t>(y)]) {
                    ++y;
                    continue;
                }
                int end = y;
                while (end < s.height && s.drawn[static_cast<size_t>(end)]) ++end;
                raster_fill({s.pixels.data() + static_cast<size_t>(y) * w, s.width, end - y}, s.clear_rgba);
                y = end;
            }
        } else {
            raster_fill(s.view(), s.clear_rgba);
        }
        s.uniform = true;
        s.uniform_rgba = s.clear_rgba;
        s.drawn.assign(static_cast<size_t>(s.height), 0);
    }

    // Whether the pass carries out a clear pending on its target itself: a
    // whole draw of another surface of the target's size, not through taps,
    // which copies over the clear or blends over it row by row in cache.
    bool takes_clear(const Pass& p, const Surface& target) const {
        if (p.kind != PassKind::DrawSurface || p.source == p.target) return false;
        const engine::FilterDef* filter = engine::filter_def(p.filter);
        const Surface& source = surface(p.source);
        return filter && filter->kind != engine::FilterKind::Taps && source.exists &&
               source.width == target.width && source.height == target.height;
    }

    // Whether the pass is a whole copy of another surface's rows: drawn plain
    // at alpha 1 onto a surface of its size, every pixel opaque.
    bool copies_rows(const Pass& p) const {
        const Surface& source = surface(p.source);
        const Surface& target = surface(p.target);
        const engine::FilterDef* filter = engine::filter_def(p.filter);
        return p.kind == PassKind::DrawSurface && p.source != p.target && filter &&
               filter->kind == engine::FilterKind::Plain && alpha_byte(p.alpha) == 255 && source.exists &&
               target.exists && source.opaque && !source.clear_pending && source.width == target.width &&
               source.height == target.height;
    }

    // A pass of shapes or quads with none to draw.
    static bool draws_nothing(const Frame& frame, const Pass& p) {
        if (p.kind == PassKind::Shapes)
            return p.index >= frame.shape_count || p.index >= frame.shapes.size() || frame.shapes[p.index].shapes.empty();
        if (p.kind == PassKind::Quads)
            return p.index >= frame.quad_count || p.index >= frame.quads.size() || frame.quads[p.index].quads.empty();
        return false;
    }

    // A plain copy of a surface of the target's size whose clear to an opaque
    // colour is still pending (the empty pattern of a frame without
    // particles) is that clear on the target: it is passed on, not carried out.
    bool passes_clear(const Pass& p, Surface& target) {
        Surface& source = surface(p.source);
        const engine::FilterDef* filter = engine::filter_def(p.filter);
        if (p.source == p.target || !filter || filter->kind != engine::FilterKind::Plain || alpha_byte(p.alpha) != 255 ||
            !source.exists || !source.clear_pending || (source.clear_rgba >> 24) != 0xFFu ||
            source.width != target.width || source.height != target.height)
            return false;
        target.clear_pending = true;
        target.clear_rgba = source.clear_rgba;
        target.opaque = true;
        return true;
    }

    static void make(Surface& s, int width, int height) {
        s.opaque = false;
        s.uniform = false;
        s.clear_pending = false;
        s.exists = true;
        s.width = width;
        s.height = height;
        s.pixels.assign(pixel_count(width, height), 0);
    }

    // Runs a pass; true when it ran `next` too.
    bool run(const Frame& frame, const Pass& p, const Pass* next) {
        Surface& target = surface(p.target);
        if (p.kind == PassKind::MakeSurface) {
            if (p.target == SurfaceName::Screen) {
                std::fill(target.pixels.begin(), target.pixels.end(), 0u);  // the screen keeps its size
                target.opaque = target.clear_pending = target.uniform = false;
            }
            else if (p.width > 0 && p.height > 0)
                make(target, p.width, p.height);
            else
                target = Surface{};
            return false;
        }
        if (!target.exists) return false;
        if (p.kind == PassKind::Clear) {
            target.clear_pending = true;
            target.clear_rgba = p.rgba;
            target.opaque = (p.rgba >> 24) == 0xFFu;
            return false;
        }
        if (draws_nothing(frame, p)) return false;  // a clear pending stays so
        if (p.kind == PassKind::DrawSurface && passes_clear(p, target)) return false;
        if (!takes_clear(p, target)) settle(target);
        if (p.kind == PassKind::DrawSurface) settle(surface(p.source));
        if (p.kind == PassKind::Shapes && p.index < frame.shapes.size())
            shape_rows(target, frame.shapes[p.index], frame.scale);
        else if (p.kind != PassKind::Quads && p.kind != PassKind::Capture)
            target.uniform = false;
        switch (p.kind) {
            case PassKind::MakeSurface: break;
            case PassKind::Clear: break;
            case PassKind::Shapes:
                if (p.index < frame.shape_count && p.index < frame.shapes.size()) {
                    const engine::ShapeBatch& b = frame.shapes[p.index];
                    if (b.shapes.size() >= kCopyWithShapes && next && next->source == p.target &&
                        copies_rows(*next)) {
                        // The trail pieces and then the pattern onto the screen: each
                        // band is copied on as soon as it is drawn, while in cache,
                        // and the copy leaves the screen as its pass would.
                        Surface& to = surface(next->target);
                        RowCopy copy{target.pixels.data(), to.pixels.data(), static_cast<size_t>(target.width)};
                        raster_shapes(b, frame.scale, 0, b.shapes.size(), target.view(), raster_, {copy_rows, &copy});
                        to.clear_pending = to.uniform = false;
                        to.opaque = true;
                        return true;
                    }
                    raster_shapes(b, frame.scale, 0, b.shapes.size(), target.view(), raster_);
                }
                break;
            case PassKind::Quads:
                if (p.index < frame.quad_count && p.index < frame.quads.size())
                    quads(target, frame.quads[p.index], frame.scale);
                break;
            case PassKind::Feedback: draw_surface(p, target, target); break;
            case PassKind::DrawSurface: {
                Surface& source = surface(p.source);
                if (source.exists) draw_surface(p, source, target);
                break;
            }
            case PassKind::PaintStrip: {
                target.opaque = false;  // not worth knowing: the strip is never copied whole
                // The strip's 256 columns from the left; a wider target keeps the rest.
                auto w = static_cast<size_t>(target.width);
                size_t n = std::min(w, frame.strip.size());
                for (size_t y = 0; y < static_cast<size_t>(target.height); ++y)
                    std::memcpy(target.pixels.data() + y * w, frame.strip.data(), n * 4);
                break;
            }
            case PassKind::Capture:
                capture_.resize(target.pixels.size());
                for_rows(target.height, [&](size_t y0, size_t y1) {
                    auto w = static_cast<size_t>(target.width);
                    std::memcpy(capture_.data() + y0 * w, target.pixels.data() + y0 * w, (y1 - y0) * w * 4);
                });
                capture_width_ = target.width;
                capture_height_ = target.height;
                captured_ = true;
                break;
        }
        return false;
    }

    struct RowCopy {
        const uint32_t* from;
        uint32_t* to;
        size_t width;
    };
    static void copy_rows(void* context, int y0, int y1) {
        const RowCopy& c = *static_cast<const RowCopy*>(context);
        size_t at = static_cast<size_t>(y0) * c.width;
        std::memcpy(c.to + at, c.from + at, static_cast<size_t>(y1 - y0) * c.width * 4);
    }

    // A few shapes (a notice's box) mark the rows they may reach, as quads do,
    // so that a uniform surface stays one; a batch of more is not worth it.
    static void shape_rows(Surface& target, const engine::ShapeBatch& b, int scale) {
        constexpr size_t kFew = 64;
        if (!target.uniform) return;
        if (b.shapes.size() > kFew) {
            target.uniform = false;
            return;
        }
        const double k = scale > 1 ? scale : 1;
        for (const engine::Shape& s : b.shapes) {
            double top = s.b, bottom = s.b;
            switch (s.kind) {
                case engine::ShapeKind::Line:
                case engine::ShapeKind::Rect: top = std::min(s.b, s.d), bottom = std::max(s.b, s.d); break;
                case engine::ShapeKind::Ellipse:
                case engine::ShapeKind::Disc: top = s.b - std::fabs(s.d), bottom = s.b + std::fabs(s.d); break;
                case engine::ShapeKind::Point: break;
            }
            top *= k, bottom *= k;
            // A wide line's or a point's block reaches a scale's pixels further.
            if (!(top >= -1e9 && bottom <= 1e9)) {  // NaN or far off: every row
                target.drawn_rows(0, target.height);
                return;
            }
            target.drawn_rows(static_cast<int>(std::floor(top - k)) - 2, static_cast<int>(std::ceil(bottom + k)) + 2);
        }
    }

    // Quads are placed in room units: at a scale above 1 they are drawn from a
    // copy in pixels. A batch the same as one drawn lately (the HUD, mostly, and
    // a window's notice, drawn over it as a frame of its own) is laid over as the
    // overlay it made.
    void quads(Surface& target, const engine::QuadBatch& b, int scale) {
        if (b.image == 0 || b.image > images_.size() || b.quads.empty()) return;
        const Image& im = images_[b.image - 1];
        const engine::Quad* q = b.quads.data();
        if (scale > 1) {
            auto k = static_cast<float>(scale);
            scaled_quads_.assign(b.quads.begin(), b.quads.end());
            for (engine::Quad& s : scaled_quads_) {
                s.x0 *= k;
                s.y0 *= k;
                s.x1 *= k;
                s.y1 *= k;
            }
            q = scaled_quads_.data();
        }
        // The rows each quad may reach, a row more either side.
        const auto limit = static_cast<float>(target.height) + 1.0f;
        for (size_t i = 0; i < b.quads.size() && target.uniform; ++i) {
            if (std::isnan(q[i].y0) || std::isnan(q[i].y1)) {
                target.drawn_rows(0, target.height);
                break;
            }
            float top = std::min(q[i].y0, q[i].y1), bottom = std::max(q[i].y0, q[i].y1);
            if (top > limit || bottom < -1.0f) continue;  // wholly off
            top = std::max(top, -1.0f), bottom = std::min(bottom, limit);
            target.drawn_rows(static_cast<int>(std::floor(top)) - 1, static_cast<int>(std::ceil(bottom)) + 1);
        }
        const ImageView image{im.pixels.data(), im.width, im.height};
        kept_[kept_slot(target.view(), image, q, b.quads.size())].overlay.draw(target.view(), image, q, b.quads.size(),
                                                                               quad_scratch_);
    }

    // The overlay that holds these quads, or else the one used longest ago.
    size_t kept_slot(TargetView target, ImageView image, const engine::Quad* q, size_t count) {
        size_t slot = 0;
        for (size_t i = 0; i < kept_.size(); ++i) {
            if (kept_[i].overlay.holds(target, image, q, count)) {
                slot = i;
                break;
            }
            if (kept_[i].used < kept_[slot].used) slot = i;
        }
        kept_[slot].used = ++quads_drawn_;
        return slot;
    }

    // `source` drawn onto `target` at (0, 0) through the pass's filter. A
    // surface drawn onto itself reads itself as it stood before.
    void draw_surface(const Pass& p, Surface& source, Surface& target) {
        uint32_t alpha = alpha_byte(p.alpha);
        bool self = &source == &target;
        const engine::FilterDef* filter = engine::filter_def(p.filter);
        if (!filter) return;  // a filter outside the table draws nothing
        if (filter->kind == engine::FilterKind::Taps) {
            // The filters sample their own size; a source of another size is not one the program draws.
            if (source.width != target.width || source.height != target.height) return;
            spare_.resize(target.pixels.size());
            feedback_apply(p.filter, source.pixels.data(), target.pixels.data(), spare_.data(), target.width,
                           target.height, alpha, feedback_);
            target.pixels.swap(spare_);
            target.opaque = target.opaque && taps_keep_opaque(*filter, alpha);
            return;
        }
        bool lookup = filter->kind == engine::FilterKind::Lookup;
        if (lookup) {
            const Surface& strip = surface(SurfaceName::Strip);
            lookup_alpha_kept_ =
                lookup_tables(strip.exists ? strip.image() : ImageView{}, p.crot, alpha, lookup_colour_, lookup_alpha_);
        }
        const LookupShade shade{lookup_colour_, lookup_alpha_, lookup_alpha_kept_};
        const uint32_t tint = 0x00FFFFFFu | alpha << 24;
        if (!self && source.width == target.width && source.height == target.height) {
            // The pattern onto the screen every frame: a whole, unscaled quad
            // samples texel (x, y) for pixel (x, y), so it is a blend row by row
            // of the shaded pixels over the clear pending, if any, while the row
            // is in cache (the palette's shading and blend one pass); a copy
            // when the pass is plain at alpha 1 and every source pixel is
            // opaque. Such a blend that finds every source pixel opaque says so.
            auto w = static_cast<size_t>(target.width);
            bool plain = !lookup && alpha == 255, copy = copies_rows(p), under = target.clear_pending;
            target.clear_pending = false;
            std::atomic<bool> translucent = false;
            // The lookup's table reads keep a thread busy where the rest streams.
            auto rows = static_cast<size_t>(target.height);
            size_t chunk = lookup ? 16 : engine::streaming_chunk(rows);
            engine::parallel_for(rows, chunk, [&](size_t y0, size_t y1, size_t) {
                uint32_t* out = target.pixels.data() + y0 * w;
                const uint32_t* in = source.pixels.data() + y0 * w;
                if (copy) {
                    std::memcpy(out, in, (y1 - y0) * w * 4);
                    return;
                }
                if (lookup) {
                    for (size_t y = y0; y < y1; ++y, out += w, in += w)
                        lookup_blend_span(out, in, w, shade, under ? &target.clear_rgba : nullptr);
                    return;
                }
                uint32_t all = 0xFFFFFFFFu;
                thread_local std::vector<uint32_t> clear_row, shaded;  // the clear under a row; its colours
                if (under) clear_row.assign(w, target.clear_rgba);
                shaded.resize(w);
                for (size_t y = y0; y < y1; ++y, out += w, in += w) {
                    const uint32_t* colours = in;
                    if (!plain)
                        for (size_t x = 0; x < w; ++x) shaded[x] = tint_texel(in[x], tint);
                    if (!plain) colours = shaded.data();
                    if (under) std::memcpy(out, clear_row.data(), w * 4);
                    blend_span(out, colours, w);
                    if (plain && (all >> 24) == 0xFFu)  // until a translucent pixel turns up
                        for (size_t x = 0; x < w; ++x) all &= in[x];
                }
                if ((all >> 24) != 0xFFu) translucent.store(true, std::memory_order_relaxed);
            });
            target.opaque = target.opaque || copy;
            if (plain) source.opaque = copy || !translucent.load();
            return;
        }
        ImageView from = source.image();
        if (self) {
            spare_.resize(source.pixels.size());
            for_rows(source.height, [&](size_t y0, size_t y1) {
                auto w = static_cast<size_t>(source.width);
                std::memcpy(spare_.data() + y0 * w, source.pixels.data() + y0 * w, (y1 - y0) * w * 4);
            });
            from.pixels = spare_.data();
        }
        auto w = static_cast<float>(source.width), h = static_cast<float>(source.height);
        engine::Quad q{0, 0, w, h, 0, 0, 1, 1, tint};
        if (lookup)
            draw_quads(target.view(), from, &q, 1, quad_scratch_, shade);
        else
            draw_quads(target.view(), from, &q, 1, quad_scratch_);
    }

    Surface surfaces_[engine::kSurfaceCount];
    std::vector<uint32_t> spare_;  // a filter's output, then the surface's old pixels
    std::vector<Image> images_;
    RasterScratch raster_;
    QuadScratch quad_scratch_;
    std::vector<engine::Quad> scaled_quads_;
    struct KeptOverlay {
        QuadOverlay overlay;
        uint64_t used = 0;  // when it was last drawn, in quad batches
    };
    std::array<KeptOverlay, 4> kept_;  // the quad batches drawn lately
    uint64_t quads_drawn_ = 0;
    FeedbackCache feedback_;
    std::vector<uint32_t> capture_;  // the screen as the Capture pass found it
    int capture_width_ = 0, capture_height_ = 0;
    bool captured_ = false;
    uint32_t lookup_colour_[256] = {};
    uint32_t lookup_alpha_[256] = {};
    bool lookup_alpha_kept_ = false;
};

}  // namespace

std::unique_ptr<engine::Backend> software_backend_create(int width, int height) {
    return std::make_unique<SoftwareBackend>(width, height);
}

}  // namespace software
