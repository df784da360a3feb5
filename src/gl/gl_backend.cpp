#include "gl/gl_backend.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <vector>

#include "engine/colour.h"
#include "engine/draw.h"
#include "engine/shapes.h"
#include "gl/gpu.h"
#include "gl/shaders/pass.vert.h"
#include "gl/shaders/shader0.frag.h"
#include "gl/shaders/shader1.frag.h"
#include "gl/shaders/shader4.frag.h"

namespace gl {

namespace {

using engine::Filter;
using engine::Pass;
using engine::PassKind;
using engine::SurfaceName;

// Colour vertices expanded from shapes before they are flushed: 16 MB, so a
// million particles never hold all their vertices at once, yet each flush is
// large enough that the per-call cost does not show.
constexpr size_t kChunkVertices = size_t{1} << 20;
static_assert(kChunkVertices < engine::kBatchSeqLimit && kChunkVertices <= engine::kBatchVertexLimit);

size_t slot(SurfaceName s) { return static_cast<size_t>(s); }

class GlBackend final : public engine::Backend {
public:
    ~GlBackend() override {
        if (!gpu_) return;
        for (engine::TextureId t : images_) engine::texture_free(*gpu_, t);
        engine::gpu_destroy(gpu_);  // frees the surfaces and programs with it
    }

    bool init(int width, int height, const PassShaders& shaders, std::string& error) {
        if (!shaders.vertex || !shaders.blur || !shaders.palette_fade || !shaders.palette_lookup) {
            error = "the GL back end was given no post-processing shaders";
            return false;
        }
        gpu_ = engine::gpu_create(canvas_, width, height, error);
        if (!gpu_) return false;
        struct Program {
            engine::ShaderId* id;
            const char* fragment;
            const char* name;
        };
        const Program programs[] = {{&blur_, shaders.blur, "the Blur feedback"},
                                    {&fade_, shaders.palette_fade, "the Palette feedback"},
                                    {&lookup_, shaders.palette_lookup, "the palette lookup"}};
        for (const Program& p : programs) {
            std::string why;
            *p.id = engine::shader_create(*gpu_, shaders.vertex, p.fragment, why);
            if (*p.id == 0) {
                error = std::string(p.name) + ": " + why;
                return false;
            }
        }
        lightmap_ = engine::shader_get_sampler_index(*gpu_, lookup_, "lightmap");
        crot_uniform_ = engine::shader_get_uniform(*gpu_, lookup_, "crot");
        if (lightmap_ < 0 || crot_uniform_ < 0) {
            error = "the palette lookup uses no \"lightmap\" sampler or no \"crot\" uniform";
            return false;
        }
        return true;
    }

    const char* name() const override { return "gl"; }

    engine::ImageId add_image(int width, int height, const uint8_t* rgba) override {
        if (!rgba) return 0;
        engine::TextureId t = engine::texture_create(*gpu_, width, height, rgba);
        if (!t) return 0;
        images_.push_back(t);
        return static_cast<engine::ImageId>(images_.size());
    }

    bool surface_exists(SurfaceName s) const override {
        return s == SurfaceName::Screen || engine::surface_exists(*gpu_, ids_[slot(s)]);
    }

    void lose_surface(SurfaceName s) override {
        if (s == SurfaceName::Screen) return;  // the screen is the window's: never lost
        engine::surface_lose(*gpu_, ids_[slot(s)]);
        ids_[slot(s)] = 0;
    }

    void draw(const engine::Frame& frame) override {
        captured_ = false;
        engine::gpu_begin_frame(*gpu_);
        for (const Pass& p : frame.passes) draw_pass(frame, p);
        engine::shader_reset(*gpu_, canvas_);
        engine::surface_reset_target(*gpu_);
    }

    void present(engine::Presenter& to) override {
        uint32_t framebuffer = engine::gpu_end_frame(*gpu_);
        to.show_gl_framebuffer(framebuffer, engine::gpu_screen_width(*gpu_), engine::gpu_screen_height(*gpu_));
    }

    engine::CapturedFrame captured() const override {
        if (!captured_) return {};
        return {capture_.data(), capture_width_, capture_height_};
    }

    void read_pixels(SurfaceName s, std::vector<uint8_t>& rgba, int& width, int& height) override {
        if (s == SurfaceName::Screen) {
            engine::gpu_read_screen(*gpu_, rgba);
            width = engine::gpu_screen_width(*gpu_);
            height = engine::gpu_screen_height(*gpu_);
            return;
        }
        engine::SurfaceId id = ids_[slot(s)];
        engine::surface_read_pixels(*gpu_, id, rgba);  // empty when missing
        width = engine::surface_width(*gpu_, id);
        height = engine::surface_height(*gpu_, id);
    }

    void write_pixels(SurfaceName s, const uint8_t* rgba, int width, int height) override {
        if (!rgba || width <= 0 || height <= 0) return;
        if (s == SurfaceName::Screen) {
            engine::gpu_write_screen(*gpu_, 0, 0, width, height, rgba);  // the screen keeps its size
            return;
        }
        engine::SurfaceId& id = ids_[slot(s)];
        // A surface written whole takes the picture's size.
        if (engine::surface_width(*gpu_, id) != width || engine::surface_height(*gpu_, id) != height)
            make_surface(s, width, height);
        engine::surface_write_pixels(*gpu_, id, 0, 0, width, height, rgba);
    }

private:
    void make_surface(SurfaceName s, int width, int height) {
        engine::SurfaceId& id = ids_[slot(s)];
        engine::surface_free(*gpu_, id);
        id = engine::surface_create(*gpu_, width, height);  // 0 when the size is impossible
    }

    // Drawing goes to `s` from here; false when it does not exist.
    bool set_target(SurfaceName s) {
        if (s == SurfaceName::Screen) {
            engine::surface_reset_target(*gpu_);
            return true;
        }
        return engine::surface_set_target(*gpu_, ids_[slot(s)]);
    }

    int width_of(SurfaceName s) const {
        return s == SurfaceName::Screen ? engine::gpu_screen_width(*gpu_) : engine::surface_width(*gpu_, ids_[slot(s)]);
    }

    int height_of(SurfaceName s) const {
        return s == SurfaceName::Screen ? engine::gpu_screen_height(*gpu_)
                                        : engine::surface_height(*gpu_, ids_[slot(s)]);
    }

    void draw_pass(const engine::Frame& frame, const Pass& p) {
        if (p.kind == PassKind::MakeSurface) {
            if (p.target == SurfaceName::Screen) {
                // The screen keeps its size; made anew it is transparent black.
                engine::surface_reset_target(*gpu_);
                engine::draw_clear_alpha(*gpu_, canvas_, 0, 0);
            } else {
                make_surface(p.target, p.width, p.height);
            }
            return;
        }
        if (!surface_exists(p.target)) return;
        switch (p.kind) {
            case PassKind::MakeSurface: break;
            case PassKind::Clear: {
                set_target(p.target);
                double colour = static_cast<double>(p.rgba & 0xFFFFFFu);
                engine::draw_clear_alpha(*gpu_, canvas_, colour, static_cast<double>(p.rgba >> 24) / 255.0);
                break;
            }
            case PassKind::Shapes:
                if (p.index < frame.shape_count && p.index < frame.shapes.size()) {
                    set_target(p.target);
                    draw_shapes(frame.shapes[p.index]);
                }
                break;
            case PassKind::Quads:
                if (p.index < frame.quad_count && p.index < frame.quads.size()) {
                    set_target(p.target);
                    draw_quads(frame.quads[p.index], static_cast<float>(frame.scale));
                }
                break;
            case PassKind::Feedback: draw_through(p.target, p.target, p); break;
            case PassKind::DrawSurface:
                if (surface_exists(p.source)) draw_through(p.source, p.target, p);
                break;
            case PassKind::PaintStrip: paint_strip(frame, p.target); break;
            case PassKind::Capture: capture(p.target); break;
        }
    }

    // The target read back as it stands, into a buffer kept from frame to frame.
    void capture(SurfaceName s) {
        if (s == SurfaceName::Screen)
            engine::gpu_read_screen(*gpu_, capture_);
        else
            engine::surface_read_pixels(*gpu_, ids_[slot(s)], capture_);
        capture_width_ = width_of(s);
        capture_height_ = height_of(s);
        captured_ = true;
    }

    void draw_shapes(const engine::ShapeBatch& batch) {
        engine::shader_reset(*gpu_, canvas_);
        size_t n = batch.shapes.size();
        for (size_t begin = 0; begin < n;) {
            size_t end = engine::shapes_chunk_end(batch, begin, kChunkVertices);
            engine::shapes_to_vertices(batch, begin, end, canvas_.batch);
            engine::canvas_flush(canvas_);
            begin = end;
        }
    }

    // Quads are placed in room units, drawn at `scale` pixels a unit.
    void draw_quads(const engine::QuadBatch& batch, float scale) {
        if (batch.image == 0 || batch.image > images_.size()) return;
        engine::shader_reset(*gpu_, canvas_);
        engine::DrawBatch& b = canvas_.batch;
        b.texture = images_[batch.image - 1];
        for (const engine::Quad& q : batch.quads) {
            // Two triangles, the corners as draw_textured_quad lays them out.
            float x0 = q.x0 * scale, y0 = q.y0 * scale, x1 = q.x1 * scale, y1 = q.y1 * scale;
            b.quads.push_back({x0, y0, q.u0, q.v0, q.rgba});
            b.quads.push_back({x1, y0, q.u1, q.v0, q.rgba});
            b.quads.push_back({x0, y1, q.u0, q.v1, q.rgba});
            b.quads.push_back({x1, y0, q.u1, q.v0, q.rgba});
            b.quads.push_back({x1, y1, q.u1, q.v1, q.rgba});
            b.quads.push_back({x0, y1, q.u0, q.v1, q.rgba});
            if (b.quads.size() >= kChunkVertices) {
                engine::canvas_flush(canvas_);
                b.texture = images_[batch.image - 1];
            }
        }
        engine::canvas_flush(canvas_);
    }

    engine::ShaderId program_for(Filter f) const {
        switch (f) {
            case Filter::None: return 0;
            case Filter::Blur: return blur_;
            case Filter::PaletteFade: return fade_;
            case Filter::PaletteLookup: return lookup_;
        }
        return 0;
    }

    // The strip is bound again whenever it was made anew (surface ids are never
    // reused, texture names may be), and crot uploaded only when it changed.
    void sync_lookup(float crot) {
        engine::SurfaceId strip = ids_[slot(SurfaceName::Strip)];
        if (!engine::surface_exists(*gpu_, strip)) strip = 0;  // the lookup then reads black
        if (strip != bound_strip_) {
            engine::texture_set_stage(*gpu_, canvas_, lookup_, lightmap_, engine::surface_get_texture(*gpu_, strip));
            bound_strip_ = strip;
        }
        if (!crot_uploaded_ || crot != uploaded_crot_) {
            engine::shader_set_uniform_f(*gpu_, canvas_, lookup_, crot_uniform_, crot);
            uploaded_crot_ = crot;
            crot_uploaded_ = true;
        }
    }

    // `source` drawn onto `target` at (0, 0) through the pass's filter at its alpha.
    void draw_through(SurfaceName source, SurfaceName target, const Pass& p) {
        set_target(target);
        if (p.filter == Filter::PaletteLookup) sync_lookup(p.crot);
        engine::shader_set(*gpu_, canvas_, program_for(p.filter));
        double alpha = std::clamp(static_cast<double>(p.alpha), 0.0, 1.0);
        if (source == SurfaceName::Screen) {
            engine::draw_textured_quad(canvas_, engine::gpu_screen_texture(*gpu_), 0, 0, width_of(source),
                                       height_of(source), 0, 0, 1, 1, engine::kWhite, alpha);
        } else {
            engine::draw_set_alpha(canvas_, alpha);
            engine::draw_surface(*gpu_, canvas_, ids_[slot(source)], 0, 0);
        }
        engine::shader_reset(*gpu_, canvas_);  // draws the quad through the program first
    }

    void paint_strip(const engine::Frame& frame, SurfaceName target) {
        int rows = height_of(target);
        size_t row_bytes = frame.strip.size() * 4;
        strip_pixels_.resize(row_bytes * static_cast<size_t>(rows));
        for (size_t c = 0; c < frame.strip.size(); ++c) {
            uint32_t v = frame.strip[c];
            const uint8_t px[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
            std::memcpy(strip_pixels_.data() + 4 * c, px, 4);
        }
        for (int r = 1; r < rows; ++r)
            std::memcpy(strip_pixels_.data() + static_cast<size_t>(r) * row_bytes, strip_pixels_.data(), row_bytes);
        auto columns = static_cast<int>(frame.strip.size());
        if (target == SurfaceName::Screen)
            engine::gpu_write_screen(*gpu_, 0, 0, columns, rows, strip_pixels_.data());
        else
            engine::surface_write_pixels(*gpu_, ids_[slot(target)], 0, 0, columns, rows, strip_pixels_.data());
    }

    engine::Canvas canvas_;  // bound to gpu_, so it must outlive it
    engine::Gpu* gpu_ = nullptr;
    std::array<engine::SurfaceId, engine::kSurfaceCount> ids_{};  // the screen's slot is unused
    std::vector<engine::TextureId> images_;                        // ImageId - 1
    engine::ShaderId blur_ = 0, fade_ = 0, lookup_ = 0;
    int lightmap_ = -1, crot_uniform_ = -1;
    engine::SurfaceId bound_strip_ = 0;
    float uploaded_crot_ = 0;
    bool crot_uploaded_ = false;
    std::vector<uint8_t> strip_pixels_;  // kept, so painting the strip allocates nothing once warm
    std::vector<uint8_t> capture_;       // what the last Capture pass read back
    int capture_width_ = 0, capture_height_ = 0;
    bool captured_ = false;
};

}  // namespace

std::unique_ptr<engine::Backend> gl_backend_create(int width, int height, const PassShaders& shaders,
                                                   std::string& error) {
    auto backend = std::make_unique<GlBackend>();
    if (!backend->init(width, height, shaders, error)) return nullptr;
    return backend;
}

PassShaders builtin_shaders() { return {k_pass_vert, k_shader0_frag, k_shader1_frag, k_shader4_frag}; }

std::unique_ptr<engine::Backend> gl_backend_create(int width, int height, std::string& error) {
    return gl_backend_create(width, height, builtin_shaders(), error);
}

std::string renderer_name() {
    // Without a current context glGetString answers null.
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return name ? name : "";
}

bool renderer_is_software() { return renderer_name_is_software(renderer_name()); }

bool renderer_name_is_software(const std::string& name) {
    // Mesa's CPU drivers; classic swrast calls itself "Software Rasterizer".
    static constexpr const char* kSoftware[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer"};
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return std::any_of(std::begin(kSoftware), std::end(kSoftware),
                       [&](const char* s) { return lower.find(s) != std::string::npos; });
}

}  // namespace gl
