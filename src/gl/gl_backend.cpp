#include "gl/gl_backend.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <vector>

#include "engine/colour.h"
#include "engine/draw.h"
#include "engine/filters.h"
#include "engine/shapes.h"
#include "gl/programs.h"

namespace gl {

namespace {

using engine::Filter;
using engine::Pass;
using engine::PassKind;
using engine::SurfaceName;

// Colour vertices expanded from shapes before they are drawn: 16 MB, so a
// million particles never hold all their vertices at once, yet each draw is
// large enough that the per-call cost does not show.
constexpr size_t kChunkVertices = size_t{1} << 20;
static_assert(kChunkVertices < engine::kBatchSeqLimit && kChunkVertices <= engine::kBatchVertexLimit);

constexpr GLsizeiptr kMinStreamBytes = GLsizeiptr{1} << 20;

// A framebuffer object with its colour texture, top row first. The depth
// buffer is made the first time an opaque batch mixes lines and triangles, so
// most surfaces never cost depth memory.
struct Target {
    GLuint fbo = 0;
    GLuint texture = 0;
    GLuint depth = 0;
    int width = 0;
    int height = 0;
};

// A vertex buffer written front to back and orphaned when full, so the driver
// never waits for draws still reading the part already written.
struct Stream {
    GLuint buffer = 0;
    GLsizeiptr capacity = 0;
    GLsizeiptr used = 0;
};

struct TexVertex {
    float x, y, u, v;
    uint32_t rgba;
};

size_t slot(SurfaceName s) { return static_cast<size_t>(s); }

GLuint make_texture(int width, int height, const uint8_t* rgba) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    std::vector<uint8_t> zeros;
    if (!rgba) {
        // A new texture starts transparent rather than undefined.
        zeros.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
        rgba = zeros.data();
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return texture;
}

void delete_target(Target& t) {
    if (t.fbo) glDeleteFramebuffers(1, &t.fbo);
    if (t.texture) glDeleteTextures(1, &t.texture);
    if (t.depth) glDeleteRenderbuffers(1, &t.depth);
    t = Target{};
}

bool make_target(Target& t, int width, int height, std::string& error) {
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (width <= 0 || height <= 0 || width > max_size || height > max_size) {
        error = "surface size " + std::to_string(width) + "x" + std::to_string(height) + " is not possible";
        return false;
    }
    t.width = width;
    t.height = height;
    t.texture = make_texture(width, height, nullptr);
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        error = "the driver cannot render into a " + std::to_string(width) + "x" + std::to_string(height) +
                " surface";
        delete_target(t);
        return false;
    }
    return true;
}

// A 32-bit float depth buffer holds every sequence number below 2^24 exactly.
void ensure_depth(Target& t) {
    if (t.depth) return;
    glGenRenderbuffers(1, &t.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, t.width, t.height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth);
}

void read_target(const Target& t, std::vector<uint8_t>& rgba) {
    rgba.resize(static_cast<size_t>(t.width) * static_cast<size_t>(t.height) * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Row 0 of the framebuffer is the top of the picture, so no flip.
    glReadPixels(0, 0, t.width, t.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
}

// A block of pixels (RGBA, top row first) written at the top-left corner;
// only the part inside the target is written.
void write_target(const Target& t, int width, int height, const uint8_t* rgba) {
    int w = std::min(width, t.width), h = std::min(height, t.height);
    if (w <= 0 || h <= 0) return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, width);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// The largest power-of-two square viewport the driver takes centred on the origin.
int centred_viewport_size() {
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    GLfloat bounds[2] = {0, 0};
    glGetFloatv(GL_VIEWPORT_BOUNDS_RANGE, bounds);
    int size = 0;
    for (int p = 2; p <= std::min(dims[0], dims[1]) && -static_cast<float>(p / 2) >= bounds[0]; p *= 2) size = p;
    return size;
}

// Copies `a` then `b` into the stream, growing or orphaning it when what is
// left is too small; the index of the first vertex of `a` (b's follow).
template <typename Vertex>
GLint stream_write(Stream& s, const std::vector<Vertex>& a, const std::vector<Vertex>& b) {
    auto bytes_a = static_cast<GLsizeiptr>(a.size() * sizeof(Vertex));
    auto bytes = bytes_a + static_cast<GLsizeiptr>(b.size() * sizeof(Vertex));
    glBindBuffer(GL_ARRAY_BUFFER, s.buffer);
    if (bytes > s.capacity || s.used + bytes > s.capacity) {
        s.capacity = std::max({bytes, s.capacity * (bytes > s.capacity ? 2 : 1), kMinStreamBytes});
        glBufferData(GL_ARRAY_BUFFER, s.capacity, nullptr, GL_STREAM_DRAW);
        s.used = 0;
    }
    GLintptr offset = s.used;
    s.used += bytes;
    auto* dst = static_cast<uint8_t*>(glMapBufferRange(
        GL_ARRAY_BUFFER, offset, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT));
    if (dst) {
        if (!a.empty()) std::memcpy(dst, a.data(), a.size() * sizeof(Vertex));
        if (!b.empty()) std::memcpy(dst + bytes_a, b.data(), b.size() * sizeof(Vertex));
        glUnmapBuffer(GL_ARRAY_BUFFER);
    }
    return static_cast<GLint>(offset / static_cast<GLintptr>(sizeof(Vertex)));
}

void attribute(GLuint index, GLint size, GLenum type, size_t stride, size_t offset) {
    glEnableVertexAttribArray(index);
    const auto* at = reinterpret_cast<const void*>(offset);
    if (type == GL_UNSIGNED_INT)
        glVertexAttribIPointer(index, size, type, static_cast<GLsizei>(stride), at);
    else
        glVertexAttribPointer(index, size, type, type == GL_UNSIGNED_BYTE, static_cast<GLsizei>(stride), at);
}

// Two triangles, corners to corners.
void push_quad(std::vector<TexVertex>& out, float x0, float y0, float x1, float y1, float u0, float v0,
               float u1, float v1, uint32_t rgba) {
    out.push_back({x0, y0, u0, v0, rgba});
    out.push_back({x1, y0, u1, v0, rgba});
    out.push_back({x0, y1, u0, v1, rgba});
    out.push_back({x1, y0, u1, v0, rgba});
    out.push_back({x1, y1, u1, v1, rgba});
    out.push_back({x0, y1, u0, v1, rgba});
}

class GlBackend final : public engine::Backend {
public:
    ~GlBackend() override {
        if (!live_) return;  // no context was current: nothing was made
        for (Target& t : targets_) delete_target(t);
        for (GLuint t : images_) glDeleteTextures(1, &t);
        programs_free(programs_);
        glDeleteVertexArrays(1, &colour_vao_);
        glDeleteVertexArrays(1, &texture_vao_);
        glDeleteBuffers(1, &colour_stream_.buffer);
        glDeleteBuffers(1, &texture_stream_.buffer);
        if (scratch_.texture) glDeleteTextures(1, &scratch_.texture);
    }

    bool init(int width, int height, std::string& error) {
        // Without a current context glGetString answers null rather than a version.
        const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        if (!version) {
            error = "no OpenGL context is current";
            return false;
        }
        if (!epoxy_is_desktop_gl() || epoxy_gl_version() < 33) {
            error = std::string("OpenGL 3.3 core is needed, the context offers ") + version;
            return false;
        }
        live_ = true;
        if (!programs_create(programs_, error) || !make_target(screen(), width, height, error)) return false;
        viewport_size_ = centred_viewport_size();
        make_vertex_arrays();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        clear(screen(), 0xFF000000u);  // the screen starts opaque black
        return true;
    }

    const char* name() const override { return "gl"; }

    engine::ImageId add_image(int width, int height, const uint8_t* rgba) override {
        if (!rgba || width <= 0 || height <= 0) return 0;
        images_.push_back(make_texture(width, height, rgba));
        return static_cast<engine::ImageId>(images_.size());
    }

    bool surface_exists(SurfaceName s) const override { return targets_[slot(s)].fbo != 0; }

    void lose_surface(SurfaceName s) override {
        if (s != SurfaceName::Screen) delete_target(targets_[slot(s)]);  // the screen is the window's: never lost
    }

    void draw(const engine::Frame& frame) override {
        captured_ = false;
        for (const Pass& p : frame.passes) draw_pass(frame, p);
    }

    void present(engine::Presenter& to) override {
        glFlush();
        to.show_gl_framebuffer(screen().fbo, screen().width, screen().height);
    }

    engine::CapturedFrame captured() const override {
        if (!captured_) return {};
        return {capture_.data(), capture_width_, capture_height_};
    }

    void read_pixels(SurfaceName s, std::vector<uint8_t>& rgba, int& width, int& height) override {
        const Target& t = targets_[slot(s)];
        width = t.width;
        height = t.height;
        if (t.fbo)
            read_target(t, rgba);
        else
            rgba.clear();
    }

    void write_pixels(SurfaceName s, const uint8_t* rgba, int width, int height) override {
        if (!rgba || width <= 0 || height <= 0) return;
        Target& t = targets_[slot(s)];
        // A surface written whole takes the picture's size; the screen keeps its own.
        if (s != SurfaceName::Screen && (t.width != width || t.height != height)) make_surface(s, width, height);
        if (t.fbo) write_target(t, width, height, rgba);
    }

private:
    Target& screen() { return targets_[slot(SurfaceName::Screen)]; }

    void make_surface(SurfaceName s, int width, int height) {
        Target& t = targets_[slot(s)];
        delete_target(t);
        std::string error;
        make_target(t, width, height, error);  // missing when the size is impossible
    }

    void make_vertex_arrays() {
        glGenBuffers(1, &colour_stream_.buffer);
        glGenBuffers(1, &texture_stream_.buffer);
        using engine::ColorVertex;
        glGenVertexArrays(1, &colour_vao_);
        glBindVertexArray(colour_vao_);
        glBindBuffer(GL_ARRAY_BUFFER, colour_stream_.buffer);
        attribute(kAttrPosition, 2, GL_FLOAT, sizeof(ColorVertex), offsetof(ColorVertex, x));
        attribute(kAttrColour, 4, GL_UNSIGNED_BYTE, sizeof(ColorVertex), offsetof(ColorVertex, rgba));
        attribute(kAttrSeq, 1, GL_UNSIGNED_INT, sizeof(ColorVertex), offsetof(ColorVertex, seq));
        glGenVertexArrays(1, &texture_vao_);
        glBindVertexArray(texture_vao_);
        glBindBuffer(GL_ARRAY_BUFFER, texture_stream_.buffer);
        attribute(kAttrPosition, 2, GL_FLOAT, sizeof(TexVertex), offsetof(TexVertex, x));
        attribute(kAttrTexCoord, 2, GL_FLOAT, sizeof(TexVertex), offsetof(TexVertex, u));
        attribute(kAttrColour, 4, GL_UNSIGNED_BYTE, sizeof(TexVertex), offsetof(TexVertex, rgba));
        glBindVertexArray(0);
    }

    bool centred(const Target& t) const {
        return viewport_size_ > 0 && t.width <= viewport_size_ / 2 && t.height <= viewport_size_ / 2;
    }

    // Binds the target afresh for every draw: presenting rebinds framebuffers
    // behind our back. The viewport is a square centred on the framebuffer's
    // origin when the driver allows, so that positions are window coordinates
    // exactly (the driver's transform multiplies by a power of two and adds
    // nothing) and primitives crossing an edge are not clipped.
    void bind(const Target& t) {
        glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        if (centred(t))
            glViewport(-viewport_size_ / 2, -viewport_size_ / 2, viewport_size_, viewport_size_);
        else
            glViewport(0, 0, t.width, t.height);
    }

    // The program, with pixels mapped to clip space so that pixel y = 0 is the first row.
    void use(const Program& p, const Target& t) {
        glUseProgram(p.name);
        std::array<GLfloat, 16> m{};
        if (centred(t)) {
            m[0] = m[5] = 2.0f / static_cast<GLfloat>(viewport_size_);
        } else {
            m[0] = 2.0f / static_cast<GLfloat>(t.width);
            m[5] = 2.0f / static_cast<GLfloat>(t.height);
            m[12] = m[13] = -1.0f;
        }
        m[10] = m[15] = 1.0f;
        glUniformMatrix4fv(p.projection, 1, GL_FALSE, m.data());
    }

    void clear(const Target& t, uint32_t rgba) {
        bind(t);
        auto channel = [rgba](int shift) { return static_cast<float>((rgba >> shift) & 0xFFu) / 255.0f; };
        // Each byte b is cleared as b / 255, which the driver stores back as b.
        glClearColor(channel(0), channel(8), channel(16), channel(24));
        glClear(GL_COLOR_BUFFER_BIT);
    }

    void draw_pass(const engine::Frame& frame, const Pass& p) {
        Target& t = targets_[slot(p.target)];
        if (p.kind == PassKind::MakeSurface) {
            if (p.target == SurfaceName::Screen)
                clear(t, 0);  // the screen keeps its size; made anew it is transparent black
            else
                make_surface(p.target, p.width, p.height);
            return;
        }
        if (!t.fbo) return;
        switch (p.kind) {
            case PassKind::MakeSurface: break;
            case PassKind::Clear: clear(t, p.rgba); break;
            case PassKind::Shapes:
                if (p.index < frame.shape_count && p.index < frame.shapes.size()) draw_shapes(t, frame.shapes[p.index], frame.scale);
                break;
            case PassKind::Quads:
                if (p.index < frame.quad_count && p.index < frame.quads.size())
                    draw_quads(t, frame.quads[p.index], static_cast<float>(frame.scale));
                break;
            case PassKind::Feedback: draw_through(t, t, p); break;
            case PassKind::DrawSurface:
                if (targets_[slot(p.source)].fbo) draw_through(targets_[slot(p.source)], t, p);
                break;
            case PassKind::PaintStrip: paint_strip(frame, t); break;
            case PassKind::Capture:
                read_target(t, capture_);
                capture_width_ = t.width;
                capture_height_ = t.height;
                captured_ = true;
                break;
        }
    }

    // The shapes expanded a chunk at a time, each chunk drawn before the next
    // is made. Opacity is the batch's own word.
    void draw_shapes(Target& t, const engine::ShapeBatch& batch, int scale) {
        for (size_t begin = 0, n = batch.shapes.size(); begin < n;) {
            size_t end = expand(batch, scale, begin);
            draw_colour(t, batch.opaque);
            begin = end;
        }
    }

    // The one place the shared expansion is called: shapes from `begin` into
    // `vertices_`, as many as a chunk holds; where they stop.
    size_t expand(const engine::ShapeBatch& batch, int scale, size_t begin) {
        size_t end = engine::shapes_chunk_end(batch, scale, begin, kChunkVertices);
        vertices_.clear();
        engine::shapes_to_vertices(batch, scale, begin, end, vertices_);
        return end;
    }

    void draw_colour(Target& t, bool opaque) {
        const engine::DrawBatch& b = vertices_;
        bind(t);
        use(programs_.colour, t);
        glBindVertexArray(colour_vao_);
        GLint lines = stream_write(colour_stream_, b.lines, b.tris);
        GLint tris = lines + static_cast<GLint>(b.lines.size());
        auto line_count = static_cast<GLsizei>(b.lines.size());
        auto tri_count = static_cast<GLsizei>(b.tris.size());
        if (line_count == 0 || tri_count == 0) {
            // One kind only: one call keeps its order by itself.
            if (line_count) glDrawArrays(GL_LINES, lines, line_count);
            if (tri_count) glDrawArrays(GL_TRIANGLES, tris, tri_count);
        } else if (opaque) {
            // Opaque and mixed: two calls, the depth test on seq lets the later primitive win.
            ensure_depth(t);
            glDepthMask(GL_TRUE);
            glClearDepth(0.0);
            glClear(GL_DEPTH_BUFFER_BIT);
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_GEQUAL);
            glDrawArrays(GL_LINES, lines, line_count);
            glDrawArrays(GL_TRIANGLES, tris, tri_count);
            glDisable(GL_DEPTH_TEST);
        } else {
            // Blended overlaps depend on order: one call a run.
            for (const engine::ColorRun& run : b.runs) {
                bool is_lines = run.kind == engine::PrimKind::Lines;
                GLint first = (is_lines ? lines : tris) + static_cast<GLint>(run.first);
                glDrawArrays(is_lines ? GL_LINES : GL_TRIANGLES, first, static_cast<GLsizei>(run.count));
            }
        }
    }

    // Quads are placed in room units, drawn at `scale` pixels a unit.
    void draw_quads(const Target& t, const engine::QuadBatch& batch, float scale) {
        if (batch.image == 0 || batch.image > images_.size()) return;
        GLuint image = images_[batch.image - 1];
        quads_.clear();
        for (const engine::Quad& q : batch.quads) {
            push_quad(quads_, q.x0 * scale, q.y0 * scale, q.x1 * scale, q.y1 * scale, q.u0, q.v0, q.u1, q.v1, q.rgba);
            if (quads_.size() >= kChunkVertices) {
                draw_textured(t, programs_.texture, image);
                quads_.clear();
            }
        }
        if (!quads_.empty()) draw_textured(t, programs_.texture, image);
    }

    // `quads_` through `p`, sampling `texture` on the base unit.
    void draw_textured(const Target& t, const Program& p, GLuint texture) {
        bind(t);
        use(p, t);
        glActiveTexture(GL_TEXTURE0 + kUnitBase);
        glBindTexture(GL_TEXTURE_2D, texture);
        glBindVertexArray(texture_vao_);
        GLint first = stream_write(texture_stream_, quads_, {});
        glDrawArrays(GL_TRIANGLES, first, static_cast<GLsizei>(quads_.size()));
    }

    // `source` drawn onto `target` at (0, 0) through the pass's filter at its
    // alpha. A filter outside the table is skipped; a surface drawn onto
    // itself, or the strip read while it is the target, is read from a copy as
    // it stood before.
    void draw_through(const Target& source, const Target& target, const Pass& p) {
        const engine::FilterDef* def = engine::filter_def(p.filter);
        if (!def) return;
        const Program& program = programs_.filters[static_cast<size_t>(p.filter)];
        bool copied = false;
        auto readable = [&](GLuint texture) {
            if (texture == 0 || texture != target.texture) return texture;
            if (!copied) copy_to_scratch(target);
            copied = true;
            return scratch_.texture;
        };
        GLuint base = readable(source.texture);
        if (def->kind == engine::FilterKind::Lookup) {
            glUseProgram(program.name);
            glUniform1f(program.crot, p.crot);
            GLuint strip = readable(targets_[slot(SurfaceName::Strip)].texture);  // 0 reads black
            glActiveTexture(GL_TEXTURE0 + kUnitStrip);
            glBindTexture(GL_TEXTURE_2D, strip);
        }
        uint32_t rgba = engine::colour_to_rgba8(engine::kWhite, std::clamp(static_cast<double>(p.alpha), 0.0, 1.0));
        quads_.clear();
        push_quad(quads_, 0, 0, static_cast<float>(source.width), static_cast<float>(source.height), 0, 0, 1, 1, rgba);
        draw_textured(target, program, base);
    }

    void copy_to_scratch(const Target& t) {
        glActiveTexture(GL_TEXTURE0);
        if (!scratch_.texture || scratch_.width != t.width || scratch_.height != t.height) {
            if (scratch_.texture) glDeleteTextures(1, &scratch_.texture);
            scratch_.texture = make_texture(t.width, t.height, nullptr);
            scratch_.width = t.width;
            scratch_.height = t.height;
        }
        glBindTexture(GL_TEXTURE_2D, scratch_.texture);
        glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, t.width, t.height);
    }

    void paint_strip(const engine::Frame& frame, const Target& t) {
        size_t row_bytes = frame.strip.size() * 4;
        strip_pixels_.resize(row_bytes * static_cast<size_t>(t.height));
        for (size_t c = 0; c < frame.strip.size(); ++c) {
            uint32_t v = frame.strip[c];
            const uint8_t px[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
            std::memcpy(strip_pixels_.data() + 4 * c, px, 4);
        }
        for (int r = 1; r < t.height; ++r)
            std::memcpy(strip_pixels_.data() + static_cast<size_t>(r) * row_bytes, strip_pixels_.data(), row_bytes);
        write_target(t, static_cast<int>(frame.strip.size()), t.height, strip_pixels_.data());
    }

    std::array<Target, engine::kSurfaceCount> targets_{};  // by SurfaceName; the screen always exists
    Target scratch_;                                       // a copy of a target read while drawn into
    Programs programs_;
    std::vector<GLuint> images_;  // ImageId - 1
    GLuint colour_vao_ = 0, texture_vao_ = 0;
    Stream colour_stream_, texture_stream_;
    int viewport_size_ = 0;  // 0 when the driver cannot centre one
    engine::DrawBatch vertices_;           // the chunk of shapes being drawn
    std::vector<TexVertex> quads_;  // the quads being drawn
    std::vector<uint8_t> strip_pixels_;    // kept, so painting the strip allocates nothing once warm
    std::vector<uint8_t> capture_;         // what the last Capture pass read back
    int capture_width_ = 0, capture_height_ = 0;
    bool captured_ = false;
    bool live_ = false;  // a context was current at creation
};

}  // namespace

std::unique_ptr<engine::Backend> gl_backend_create(int width, int height, std::string& error) {
    auto backend = std::make_unique<GlBackend>();
    if (!backend->init(width, height, error)) return nullptr;
    return backend;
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
