/*
 * Turns batches of lines, triangles and textured quads collected by a Canvas into OpenGL draws on
 * an offscreen screen target or a surface. gpu_create installs flush_batch as the canvas callback;
 * a flush binds the current target, selects the built-in or user program, streams the vertices
 * into a buffer and draws them. The target, the shader and its uniforms and stage textures are
 * read at flush time, not when a primitive is queued. So functions that change this state flush
 * the canvas first, and new ones must do the same or queued primitives are drawn under the wrong
 * state. Ids of surfaces and programs are vector indexes plus one, which leaves 0 to mean the
 * screen, the built-in programs or failure. The calls need the OpenGL context to be current.
 */
#include "gl/gpu.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine/colour.h"

namespace engine {

namespace {

// Attribute locations shared by the built-in programs and every program made
// by shader_create, so one vertex layout serves them all.
constexpr GLuint kAttrPosition = 0;
constexpr GLuint kAttrColour = 1;
constexpr GLuint kAttrTexCoord = 2;
constexpr GLuint kAttrSeq = 3;

// Floor for a stream's allocation, 1 MiB, so that small first batches do not cause a chain of
// reallocations.
constexpr GLsizeiptr kMinStreamBytes = GLsizeiptr{1} << 20;

// A framebuffer object with its colour texture; the depth buffer is made the
// first time a flush needs it, so surfaces that never mix lines and triangles
// in one batch cost no depth memory.
struct Target {
    // Zero means not created yet, and delete_target skips such names, so a half-built target can
    // be deleted.
    GLuint fbo = 0;
    GLuint texture = 0;
    GLuint depth = 0;
    int width = 0;
    int height = 0;
};

// A slot in Gpu::surfaces. Freeing a surface clears alive but leaves the slot in place, so later
// ids do not shift and a stale id is never given to a new surface.
struct Surface {
    Target target;
    bool alive = false;
};

struct Program {
    GLuint name = 0;
    // Stays -1 when the program has no active u_projection; use_program then uploads no matrix.
    GLint projection = -1;
    std::vector<std::string> sampler_names;  // index + 1 is the sampler's texture stage
    std::vector<GLuint> stage_textures;      // by stage; [0] unused (the drawn texture)
};

// A vertex buffer written front to back and orphaned when full, so the driver
// never waits for draws still reading the part already written.
struct Stream {
    // Capacity and used count bytes. Used goes back to 0 whenever the storage is replaced, so a
    // range handed out since then has not been written before.
    GLuint buffer = 0;
    GLsizeiptr capacity = 0;
    GLsizeiptr used = 0;
};

}  // namespace

struct Gpu {
    // Null until gpu_create has succeeded, which lets gpu_destroy clean up a half-made renderer
    // without flushing or touching the canvas.
    Canvas* canvas = nullptr;
    Target screen;
    std::vector<Surface> surfaces;  // id - 1
    // If this names a surface that is no longer alive, current_target falls back to the screen.
    SurfaceId target_id = 0;        // 0: the screen
    std::vector<Program> programs;  // id - 1
    // 0 selects the built-in programs; shader_set stores only ids that find_program accepts.
    ShaderId shader = 0;

    GLuint colour_program = 0;
    GLint colour_projection = -1;
    GLuint texture_program = 0;
    GLint texture_projection = -1;
    GLuint colour_vao = 0;
    GLuint texture_vao = 0;
    Stream colour_stream;
    Stream texture_stream;
    GLuint white_texture = 0;  // stage 0 for colour primitives drawn through a user shader
    GLuint scratch_texture = 0;  // a copy of the target, for drawing the target onto itself
    // Size of the scratch copy. It must equal the target's size, because the copy is sampled with
    // the same texture coordinates as the target itself.
    int scratch_width = 0;
    int scratch_height = 0;
    bool scratch_current = false;  // holds the target as it stands in this flush

    // The viewport is a square of this side centred on the framebuffer's
    // origin, so that positions are window coordinates exactly (the driver's
    // transform multiplies by a power of two and adds nothing) and primitives
    // crossing a target's edge are not clipped. 0 when the driver cannot.
    int viewport_size = 0;
};

namespace {

// ---- programs -------------------------------------------------------------

const char* const kColourVertex = R"(#version 330 core
in vec2 in_Position;
in vec4 in_Colour;
in uint in_Seq;
uniform mat4 u_projection;
out vec4 v_colour;
void main() {
    vec4 p = u_projection * vec4(in_Position, 0.0, 1.0);
    // Later primitives lie nearer: seq / 2^23 - 1 is exact in float below 2^24.
    p.z = float(in_Seq) * (1.0 / 8388608.0) - 1.0;
    gl_Position = p;
    v_colour = in_Colour;
}
)";

const char* const kColourFragment = R"(#version 330 core
in vec4 v_colour;
out vec4 out_colour;
void main() { out_colour = v_colour; }
)";

// Leaves z at 0, as quads are drawn with the depth test off and keep their order within a single
// draw call.
const char* const kTextureVertex = R"(#version 330 core
in vec2 in_Position;
in vec4 in_Colour;
in vec2 in_TextureCoord;
uniform mat4 u_projection;
out vec4 v_colour;
out vec2 v_texcoord;
void main() {
    gl_Position = u_projection * vec4(in_Position, 0.0, 1.0);
    v_colour = in_Colour;
    v_texcoord = in_TextureCoord;
}
)";

const char* const kTextureFragment = R"(#version 330 core
uniform sampler2D gm_BaseTexture;
in vec4 v_colour;
in vec2 v_texcoord;
out vec4 out_colour;
void main() { out_colour = texture(gm_BaseTexture, v_texcoord) * v_colour; }
)";

// The first non-empty line of a driver log, so errors stay one line.
std::string first_line(const std::string& log) {
    // Leading blank lines are skipped: a log of "\n0:3 error\r\nmore" gives "0:3 error".
    size_t start = log.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return "no details";
    size_t end = log.find_first_of("\r\n", start);
    return log.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Returns the compiled stage, which the caller must delete, or 0 with error set and nothing left
// to free.
GLuint compile_stage(GLenum type, const std::string& src, const char* what, std::string& error) {
    GLuint stage = glCreateShader(type);
    const char* text = src.c_str();
    glShaderSource(stage, 1, &text, nullptr);
    glCompileShader(stage);
    GLint ok = GL_FALSE;
    glGetShaderiv(stage, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return stage;
    GLint length = 0;
    glGetShaderiv(stage, GL_INFO_LOG_LENGTH, &length);
    // The reported length includes the terminator and may be 0, hence at least one byte. Passing
    // c_str() on to first_line cuts the text at the first NUL, so padding never reaches the
    // message.
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(stage, length, nullptr, log.data());
    error = std::string(what) + " shader does not compile: " + first_line(log.c_str());
    glDeleteShader(stage);
    return 0;
}

// Returns a linked program owned by the caller, or 0 with error set and both stages deleted. It
// serves the built-in programs and user shaders alike.
GLuint link_program(const std::string& vertex_src, const std::string& fragment_src, std::string& error) {
    GLuint vs = compile_stage(GL_VERTEX_SHADER, vertex_src, "vertex", error);
    if (!vs) return 0;
    GLuint fs = compile_stage(GL_FRAGMENT_SHADER, fragment_src, "fragment", error);
    if (!fs) {
        glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Locations take effect only at link time, so these calls must come before glLinkProgram.
    // Names that the program does not declare are ignored, so a user shader may leave some of them
    // out.
    glBindAttribLocation(program, kAttrPosition, "in_Position");
    glBindAttribLocation(program, kAttrColour, "in_Colour");
    glBindAttribLocation(program, kAttrTexCoord, "in_TextureCoord");
    glBindAttribLocation(program, kAttrSeq, "in_Seq");
    glLinkProgram(program);
    // A deleted shader lives on while it is attached, so detaching first lets the stage objects go
    // at once; the linked program no longer needs them.
    glDetachShader(program, vs);
    glDetachShader(program, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE) return program;
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, length, nullptr, log.data());
    error = "shader does not link: " + first_line(log.c_str());
    glDeleteProgram(program);
    return 0;
}

bool is_sampler_type(GLenum type) {
    switch (type) {
        case GL_SAMPLER_1D: case GL_SAMPLER_2D: case GL_SAMPLER_3D: case GL_SAMPLER_CUBE:
        case GL_SAMPLER_1D_SHADOW: case GL_SAMPLER_2D_SHADOW: case GL_SAMPLER_1D_ARRAY:
        case GL_SAMPLER_2D_ARRAY: case GL_SAMPLER_2D_RECT: case GL_SAMPLER_BUFFER:
        case GL_SAMPLER_2D_MULTISAMPLE: case GL_INT_SAMPLER_2D: case GL_UNSIGNED_INT_SAMPLER_2D:
            return true;
        default:
            return false;
    }
}

// Gives every sampler but gm_BaseTexture its own texture unit from 1 up, so no
// two samplers ever share a unit whatever the program declares.
bool assign_sampler_stages(Program& p, std::string& error) {
    // Also fills in the rest of the Program: stage_textures and the projection location. On false
    // the caller still owns p.name and has to delete it.
    GLint count = 0;
    glGetProgramiv(p.name, GL_ACTIVE_UNIFORMS, &count);
    GLint max_units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &max_units);
    // glUniform1i writes to the program in use, so this one must be bound before its samplers are
    // set.
    glUseProgram(p.name);
    for (GLint i = 0; i < count; ++i) {
        std::array<char, 256> name{};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(p.name, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &length, &size,
                           &type, name.data());
        if (!is_sampler_type(type)) continue;
        std::string uniform(name.data(), static_cast<size_t>(length));
        // Drivers report an array as "name[0]"; the bare name is kept so that
        // shader_get_sampler_index finds it as it was written in the source.
        if (uniform.size() > 3 && uniform.ends_with("[0]")) uniform.resize(uniform.size() - 3);
        GLint location = glGetUniformLocation(p.name, uniform.c_str());
        // The drawn texture is always unit 0. It is not put into sampler_names, so looking up its
        // index gives -1 and texture_set_stage cannot replace it.
        if (uniform == "gm_BaseTexture") {
            glUniform1i(location, 0);
            continue;
        }
        // The first recorded sampler gets stage 1, the second stage 2, and so on. Valid units run
        // from 0 to max_units - 1, which is why a stage equal to max_units is already refused.
        auto stage = static_cast<GLint>(p.sampler_names.size() + 1);
        if (stage >= max_units) {
            error = "shader uses more samplers than the " + std::to_string(max_units) + " texture units";
            return false;
        }
        glUniform1i(location, stage);
        p.sampler_names.push_back(uniform);
    }
    // One entry more than there are samplers, so that a stage number indexes the vector directly:
    // two samplers give size 3, with entries 1 and 2 in use.
    p.stage_textures.assign(p.sampler_names.size() + 1, 0);
    p.projection = glGetUniformLocation(p.name, "u_projection");
    return true;
}

// ---- targets and textures -------------------------------------------------

void set_texture_params() {
    // The default minifying filter wants mipmaps, and these textures have level 0 only; without
    // this line they would be incomplete and could not be sampled properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Creates an RGBA8 texture and leaves it bound to unit 0. A non-null rgba must hold width * height
// * 4 bytes. Sizes are not checked here, so callers check them first.
GLuint make_texture(int width, int height, const uint8_t* rgba) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    set_texture_params();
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

// Resets the struct as well, so a second call does nothing and no deleted name stays behind.
void delete_target(Target& t) {
    if (t.fbo) glDeleteFramebuffers(1, &t.fbo);
    if (t.texture) glDeleteTextures(1, &t.texture);
    if (t.depth) glDeleteRenderbuffers(1, &t.depth);
    t = Target{};
}

// On success the new framebuffer is left bound, and surface_create relies on that to clear it. On
// failure t owns no GL objects and error says why.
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
    // The target's framebuffer must be bound already, since the renderbuffer is attached to
    // whatever is bound. The storage takes the target's size and lives until delete_target.
    if (t.depth) return;
    glGenRenderbuffers(1, &t.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, t.width, t.height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth);
}

// Returns null for 0, for ids never handed out and for freed surfaces. The pointer goes into the
// vector, so it must not be kept across surface_create, whose push_back may move the elements.
Surface* find_surface(Gpu& g, SurfaceId id) {
    if (id == 0 || id > g.surfaces.size()) return nullptr;
    Surface& s = g.surfaces[id - 1];
    return s.alive ? &s : nullptr;
}

const Surface* find_surface(const Gpu& g, SurfaceId id) {
    if (id == 0 || id > g.surfaces.size()) return nullptr;
    const Surface& s = g.surfaces[id - 1];
    return s.alive ? &s : nullptr;
}

Program* find_program(Gpu& g, ShaderId id) {
    if (id == 0 || id > g.programs.size() || !g.programs[id - 1].name) return nullptr;
    return &g.programs[id - 1];
}

// A target_id of 0 is not a surface, so it ends up at the screen too.
Target& current_target(Gpu& g) {
    if (Surface* s = find_surface(g, g.target_id)) return s->target;
    return g.screen;
}

// A centred viewport of side size reaches only size / 2 to the right and up from the origin, so a
// target must fit within that half. With size 16384, targets up to 8192 by 8192 qualify; larger
// ones use an ordinary viewport. bind_target and projection_for must both decide by this test, or
// the matrix would not match the viewport.
bool centred_viewport(const Gpu& g, const Target& t) {
    return g.viewport_size > 0 && t.width <= g.viewport_size / 2 && t.height <= g.viewport_size / 2;
}

// Binds the target afresh every time: presenting rebinds framebuffers behind our back.
Target& bind_target(Gpu& g) {
    Target& t = current_target(g);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    if (centred_viewport(g, t))
        glViewport(-g.viewport_size / 2, -g.viewport_size / 2, g.viewport_size, g.viewport_size);
    else
        glViewport(0, 0, t.width, t.height);
    return t;
}

// The largest power-of-two square viewport the driver takes centred on the origin.
int centred_viewport_size() {
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    GLfloat bounds[2] = {0, 0};
    glGetFloatv(GL_VIEWPORT_BOUNDS_RANGE, bounds);
    // Doubles p while the driver allows both the side and the negative origin -p / 2. With limits
    // of 16384 and a lower bound of -32768 the result is 16384. If the bounds query is not
    // supported, bounds[0] stays 0, the loop ends at once and the size is 0, which switches the
    // centred viewport off.
    int size = 0;
    for (int p = 2; p <= std::min(dims[0], dims[1]) && -static_cast<float>(p / 2) >= bounds[0]; p *= 2) size = p;
    return size;
}

// Leaves t's framebuffer bound. That is harmless to drawing, because bind_target binds again on
// each flush.
void read_target(Target& t, std::vector<uint8_t>& rgba) {
    rgba.resize(static_cast<size_t>(t.width) * static_cast<size_t>(t.height) * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Row 0 of the framebuffer is the top of the picture, so no flip.
    glReadPixels(0, 0, t.width, t.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
}

// Writes a block of pixels (RGBA, top row first) into a target; only the part
// inside it is written.
void write_target(Target& t, int x, int y, int width, int height, const uint8_t* rgba) {
    // Example: x = -2 and width = 5 on a target 10 wide give x0 = 0 and x1 = 3, so three columns
    // are written and SKIP_PIXELS is 2 to pass over the two that fall outside on the left.
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = std::min(x + width, t.width), y1 = std::min(y + height, t.height);
    if (x0 >= x1 || y0 >= y1) return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The source rows keep their full width even when only part of them is uploaded, so GL must be
    // told the real row length.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, width);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, x0 - x);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, y0 - y);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x1 - x0, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // Unpack settings belong to the context and make_texture sets only the alignment, so leaving
    // these changed would skew the next upload.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
}

// A texture that is no more must not stay bound to a program's stage.
void forget_texture(Gpu& g, GLuint texture) {
    // GL may hand a deleted name out again, so a stage that kept the old one could silently show
    // an unrelated texture.
    for (Program& p : g.programs)
        for (GLuint& t : p.stage_textures)
            if (t == texture) t = 0;
}

void flush_canvas(Gpu& g) {
    if (g.canvas) canvas_flush(*g.canvas);
}

// ---- streaming ------------------------------------------------------------

// Returns where `bytes` may be written, growing or orphaning the buffer when
// what is left is too small.
GLintptr stream_claim(Stream& s, GLsizeiptr bytes) {
    // Leaves the buffer bound, which stream_write needs in order to map it.
    glBindBuffer(GL_ARRAY_BUFFER, s.buffer);
    if (bytes > s.capacity) {
        // At least doubles, so that growing batches reallocate rarely. The first claim of 600
        // bytes allocates 1 MiB; a later claim of 3 MiB allocates 3 MiB, as doubling would give
        // only 2.
        s.capacity = std::max({bytes, s.capacity * 2, kMinStreamBytes});
        glBufferData(GL_ARRAY_BUFFER, s.capacity, nullptr, GL_STREAM_DRAW);
        s.used = 0;
    } else if (s.used + bytes > s.capacity) {
        // Same size, new storage: draws already issued keep the old contents while writing starts
        // again at 0. With a capacity of 1048576 and 1000000 used, a claim of 100000 does not fit
        // and takes this path.
        glBufferData(GL_ARRAY_BUFFER, s.capacity, nullptr, GL_STREAM_DRAW);
        s.used = 0;
    }
    GLintptr offset = s.used;
    s.used += bytes;
    return offset;
}

// Copies the pieces one after another into the stream; returns the index of
// the first vertex of each piece.
template <typename Vertex, size_t N>
std::array<GLint, N> stream_write(Stream& s, const std::array<const std::vector<Vertex>*, N>& pieces) {
    // At least one piece must have vertices, as GL refuses to map an empty range; flush_batch
    // checks this before it draws. The mapping may be unsynchronized only because stream_claim
    // never returns a range already written in the current storage.
    GLsizeiptr total = 0;
    for (const auto* piece : pieces) total += static_cast<GLsizeiptr>(piece->size() * sizeof(Vertex));
    std::array<GLint, N> first{};
    GLintptr offset = stream_claim(s, total);
    auto* dst = static_cast<uint8_t*>(glMapBufferRange(
        GL_ARRAY_BUFFER, offset, total, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT));
    GLintptr at = offset;
    for (size_t i = 0; i < N; ++i) {
        auto bytes = static_cast<GLsizeiptr>(pieces[i]->size() * sizeof(Vertex));
        // The division is exact because a stream carries a single vertex type, so offsets are
        // multiples of its size. With 16-byte vertices, for example, byte offset 320 is vertex 20.
        // The vertex arrays point at byte 0 of the buffer, and this index selects the piece.
        first[i] = static_cast<GLint>(at / static_cast<GLintptr>(sizeof(Vertex)));
        if (dst && bytes) std::memcpy(dst + (at - offset), pieces[i]->data(), static_cast<size_t>(bytes));
        at += bytes;
    }
    if (dst) glUnmapBuffer(GL_ARRAY_BUFFER);
    return first;
}

// ---- drawing batches --------------------------------------------------------

// Pixels to clip space with pixel y = 0 on the framebuffer's first row.
std::array<GLfloat, 16> projection_for(const Gpu& g, const Target& t) {
    // Column-major: m[0] and m[5] scale x and y, m[12] and m[13] move them. For a target 200 wide
    // without the centred viewport, x = 50 becomes 50 * 2 / 200 - 1 = -0.5, a quarter of the way
    // across. The centred case needs no offset, since pixel 0 lies in the middle of the viewport.
    std::array<GLfloat, 16> m{};
    if (centred_viewport(g, t)) {
        // The viewport spans [-size/2, size/2) on both axes.
        m[0] = m[5] = 2.0f / static_cast<GLfloat>(g.viewport_size);
    } else {
        m[0] = 2.0f / static_cast<GLfloat>(t.width);
        m[5] = 2.0f / static_cast<GLfloat>(t.height);
        m[12] = -1.0f;
        m[13] = -1.0f;
    }
    m[10] = 1.0f;
    m[15] = 1.0f;
    return m;
}

// The texture to sample for `texture`: a copy when it is the target's own, so
// the draw reads the picture as it stood before.
GLuint readable_texture(Gpu& g, const Target& t, GLuint texture) {
    // Sampling a texture while rendering into it is undefined in GL, hence the copy. Texture 0
    // passes through unchanged and leaves the stage empty.
    if (texture == 0 || texture != t.texture) return texture;
    if (!g.scratch_current) {
        glActiveTexture(GL_TEXTURE0);
        if (!g.scratch_texture || g.scratch_width != t.width || g.scratch_height != t.height) {
            if (g.scratch_texture) glDeleteTextures(1, &g.scratch_texture);
            g.scratch_texture = make_texture(t.width, t.height, nullptr);
            g.scratch_width = t.width;
            g.scratch_height = t.height;
        }
        glBindTexture(GL_TEXTURE_2D, g.scratch_texture);
        // Copies from the framebuffer bound for reading, so bind_target must have bound t already;
        // flush_batch does this before any drawing.
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, t.width, t.height);
        // Lets several stages and the base texture share one copy within a flush.
        g.scratch_current = true;
    }
    return g.scratch_texture;
}

// Binds the program with its matrix and textures. A null user means a built-in program, which has
// no extra stages.
void use_program(Gpu& g, const Target& t, GLuint program, GLint projection, Program* user, GLuint base_texture) {
    glUseProgram(program);
    if (projection >= 0) {
        std::array<GLfloat, 16> m = projection_for(g, t);
        glUniformMatrix4fv(projection, 1, GL_FALSE, m.data());
    }
    if (user) {
        for (size_t stage = 1; stage < user->stage_textures.size(); ++stage) {
            GLuint texture = readable_texture(g, t, user->stage_textures[stage]);  // may use unit 0
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(stage));
            glBindTexture(GL_TEXTURE_2D, texture);
        }
    }
    // Unit 0 comes last: readable_texture may bind the scratch texture there while the other
    // stages are resolved, which would replace a base texture bound earlier.
    GLuint base = readable_texture(g, t, base_texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, base);
}

GLenum gl_mode(PrimKind kind) { return kind == PrimKind::Lines ? GL_LINES : GL_TRIANGLES; }

// Draws the lines and triangles of a batch as if they had been issued one by one in their original
// order. A user shader gets the white texture as its base, so multiplying by the sample leaves the
// vertex colour unchanged.
void draw_colour(Gpu& g, Target& t, DrawBatch& b) {
    Program* user = find_program(g, g.shader);
    if (user)
        use_program(g, t, user->name, user->projection, user, g.white_texture);
    else
        use_program(g, t, g.colour_program, g.colour_projection, nullptr, 0);
    glBindVertexArray(g.colour_vao);
    std::array<const std::vector<ColorVertex>*, 2> pieces{&b.lines, &b.tris};
    std::array<GLint, 2> first = stream_write(g.colour_stream, pieces);
    auto line_count = static_cast<GLsizei>(b.lines.size());
    auto tri_count = static_cast<GLsizei>(b.tris.size());

    if (line_count == 0 || tri_count == 0) {
        // One kind only: one call keeps its order by itself.
        if (line_count) glDrawArrays(GL_LINES, first[0], line_count);
        if (tri_count) glDrawArrays(GL_TRIANGLES, first[1], tri_count);
    } else if (b.opaque && !user) {
        // Opaque and mixed: two calls, the depth test on seq lets the later primitive win.
        ensure_depth(t);
        // glClear obeys the depth mask, so it has to be on before the buffer is cleared.
        glDepthMask(GL_TRUE);
        glClearDepth(0.0);
        glClear(GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        // The built-in vertex shader turns seq into a depth that grows with it. Sequence 0 maps to
        // depth 0.0, equal to the cleared value, so the test must accept equality or the first
        // primitive would vanish. Where a line with seq 7 crosses a triangle with seq 5, the
        // triangle fails the test although it is drawn later.
        glDepthFunc(GL_GEQUAL);
        glDrawArrays(GL_LINES, first[0], line_count);
        glDrawArrays(GL_TRIANGLES, first[1], tri_count);
        // The other draw paths depend on order alone and do not write a depth from seq, so the
        // test must not stay on.
        glDisable(GL_DEPTH_TEST);
    } else {
        // Blended overlaps depend on order: one call a run.
        for (const ColorRun& run : b.runs) {
            // Runs count vertices from the start of their own list. If the triangles begin at
            // vertex 20 of the stream and a run starts at 6, the draw starts at 26. User shaders
            // come here even for opaque batches, because nothing obliges them to write a depth
            // from seq.
            GLint base = run.kind == PrimKind::Lines ? first[0] : first[1];
            glDrawArrays(gl_mode(run.kind), base + static_cast<GLint>(run.first), static_cast<GLsizei>(run.count));
        }
    }
}

void draw_quads(Gpu& g, Target& t, DrawBatch& b) {
    Program* user = find_program(g, g.shader);
    if (user)
        use_program(g, t, user->name, user->projection, user, b.texture);
    else
        use_program(g, t, g.texture_program, g.texture_projection, nullptr, b.texture);
    glBindVertexArray(g.texture_vao);
    std::array<const std::vector<TexVertex>*, 1> pieces{&b.quads};
    std::array<GLint, 1> first = stream_write(g.texture_stream, pieces);
    glDrawArrays(GL_TRIANGLES, first[0], static_cast<GLsizei>(b.quads.size()));
}

// The canvas calls this with the pointer stored in flush_user. The scratch copy is marked stale
// first, since the target may have changed or been switched since the last flush.
void flush_batch(void* user, DrawBatch& b) {
    Gpu& g = *static_cast<Gpu*>(user);
    Target& t = bind_target(g);
    g.scratch_current = false;
    if (!b.lines.empty() || !b.tris.empty()) draw_colour(g, t, b);
    if (!b.quads.empty()) draw_quads(g, t, b);
}

// ---- set-up ---------------------------------------------------------------

void make_vertex_arrays(Gpu& g) {
    // A vertex array remembers the buffer's name, not its storage, so stream_claim can replace the
    // storage without these layouts being set up again.
    glGenBuffers(1, &g.colour_stream.buffer);
    glGenBuffers(1, &g.texture_stream.buffer);

    glGenVertexArrays(1, &g.colour_vao);
    glBindVertexArray(g.colour_vao);
    // glVertexAttribPointer records the buffer bound at that moment, so each stream's buffer is
    // bound before its attributes are described.
    glBindBuffer(GL_ARRAY_BUFFER, g.colour_stream.buffer);
    auto cstride = static_cast<GLsizei>(sizeof(ColorVertex));
    glEnableVertexAttribArray(kAttrPosition);
    glVertexAttribPointer(kAttrPosition, 2, GL_FLOAT, GL_FALSE, cstride,
                          reinterpret_cast<const void*>(offsetof(ColorVertex, x)));
    glEnableVertexAttribArray(kAttrColour);
    // Normalized: a byte of 255 reaches the shader as 1.0 and 51 as 0.2.
    glVertexAttribPointer(kAttrColour, 4, GL_UNSIGNED_BYTE, GL_TRUE, cstride,
                          reinterpret_cast<const void*>(offsetof(ColorVertex, rgba)));
    glEnableVertexAttribArray(kAttrSeq);
    // The integer variant is required because in_Seq is a uint in the shader; the plain call would
    // convert the value to float.
    glVertexAttribIPointer(kAttrSeq, 1, GL_UNSIGNED_INT, cstride,
                           reinterpret_cast<const void*>(offsetof(ColorVertex, seq)));

    glGenVertexArrays(1, &g.texture_vao);
    glBindVertexArray(g.texture_vao);
    glBindBuffer(GL_ARRAY_BUFFER, g.texture_stream.buffer);
    auto tstride = static_cast<GLsizei>(sizeof(TexVertex));
    glEnableVertexAttribArray(kAttrPosition);
    glVertexAttribPointer(kAttrPosition, 2, GL_FLOAT, GL_FALSE, tstride,
                          reinterpret_cast<const void*>(offsetof(TexVertex, x)));
    glEnableVertexAttribArray(kAttrTexCoord);
    glVertexAttribPointer(kAttrTexCoord, 2, GL_FLOAT, GL_FALSE, tstride,
                          reinterpret_cast<const void*>(offsetof(TexVertex, u)));
    glEnableVertexAttribArray(kAttrColour);
    glVertexAttribPointer(kAttrColour, 4, GL_UNSIGNED_BYTE, GL_TRUE, tstride,
                          reinterpret_cast<const void*>(offsetof(TexVertex, rgba)));
    glBindVertexArray(0);
    // Colour vertices carry no texture coordinate: a user shader reads (0, 0).
    glVertexAttrib4f(kAttrTexCoord, 0.0f, 0.0f, 0.0f, 1.0f);
}

bool make_builtin_programs(Gpu& g, std::string& error) {
    // On failure a program already linked stays in g, and gpu_create hands g to gpu_destroy to
    // release it.
    g.colour_program = link_program(kColourVertex, kColourFragment, error);
    if (!g.colour_program) return false;
    g.texture_program = link_program(kTextureVertex, kTextureFragment, error);
    if (!g.texture_program) return false;
    g.colour_projection = glGetUniformLocation(g.colour_program, "u_projection");
    g.texture_projection = glGetUniformLocation(g.texture_program, "u_projection");
    glUseProgram(g.texture_program);
    glUniform1i(glGetUniformLocation(g.texture_program, "gm_BaseTexture"), 0);
    return true;
}

// Clears the whole colour buffer of the bound framebuffer; neither blending nor the viewport
// affects a clear.
void clear_bound(float r, float gr, float b, float a) {
    glClearColor(r, gr, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
}

}  // namespace

// ---- the renderer's life --------------------------------------------------

Gpu* gpu_create(Canvas& canvas, int screen_width, int screen_height, std::string& error) {
    // Without a current context glGetString answers null rather than a version.
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!version) {
        error = "no OpenGL context is current";
        return nullptr;
    }
    // epoxy reports the version as major * 10 + minor, so 33 is 3.3.
    if (!epoxy_is_desktop_gl() || epoxy_gl_version() < 33) {
        error = std::string("OpenGL 3.3 core is needed, the context offers ") + version;
        return nullptr;
    }
    auto* g = new Gpu;
    // The canvas is not attached yet, so on failure gpu_destroy only frees the GL objects made so
    // far.
    if (!make_builtin_programs(*g, error) || !make_target(g->screen, screen_width, screen_height, error)) {
        gpu_destroy(g);
        return nullptr;
    }
    g->viewport_size = centred_viewport_size();
    make_vertex_arrays(*g);
    uint8_t white[4] = {255, 255, 255, 255};
    g->white_texture = make_texture(1, 1, white);

    // Set once here and relied on by the draws; only draw_colour turns the depth test on, and it
    // turns it off again.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    // Alpha has its own source factor of one, so coverage adds up: 0.5 drawn over 0.5 gives 0.5 +
    // 0.5 * 0.5 = 0.75, where the colour factors would give 0.5. An opaque target therefore stays
    // opaque.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBindFramebuffer(GL_FRAMEBUFFER, g->screen.fbo);
    clear_bound(0, 0, 0, 1);  // the screen starts opaque black

    g->canvas = &canvas;
    canvas.flush = &flush_batch;
    canvas.flush_user = g;
    return g;
}

// Accepts null and a renderer whose creation failed halfway. Pending primitives are drawn first,
// while the objects they need still exist.
void gpu_destroy(Gpu* gpu) {
    if (!gpu) return;
    Gpu& g = *gpu;
    flush_canvas(g);
    // Detaches only if the canvas still points here, so that a callback installed by another owner
    // is left alone.
    if (g.canvas && g.canvas->flush_user == gpu) {
        g.canvas->flush = nullptr;
        g.canvas->flush_user = nullptr;
    }
    for (Surface& s : g.surfaces)
        if (s.alive) delete_target(s.target);
    for (Program& p : g.programs)
        if (p.name) glDeleteProgram(p.name);
    delete_target(g.screen);
    if (g.colour_program) glDeleteProgram(g.colour_program);
    if (g.texture_program) glDeleteProgram(g.texture_program);
    if (g.colour_vao) glDeleteVertexArrays(1, &g.colour_vao);
    if (g.texture_vao) glDeleteVertexArrays(1, &g.texture_vao);
    if (g.colour_stream.buffer) glDeleteBuffers(1, &g.colour_stream.buffer);
    if (g.texture_stream.buffer) glDeleteBuffers(1, &g.texture_stream.buffer);
    if (g.white_texture) glDeleteTextures(1, &g.white_texture);
    if (g.scratch_texture) glDeleteTextures(1, &g.scratch_texture);
    delete gpu;
}

// Leftover primitives are drawn to the old target with the old shader before both are reset. The
// screen is not cleared, so its picture carries over from frame to frame.
void gpu_begin_frame(Gpu& gpu) {
    flush_canvas(gpu);
    gpu.target_id = 0;
    gpu.shader = 0;
}

// Returns the framebuffer that holds the finished picture, for the caller to present. The renderer
// keeps ownership of it.
uint32_t gpu_end_frame(Gpu& gpu) {
    flush_canvas(gpu);
    glFlush();
    return gpu.screen.fbo;
}

int gpu_screen_width(const Gpu& gpu) { return gpu.screen.width; }
int gpu_screen_height(const Gpu& gpu) { return gpu.screen.height; }

// Fills rgba with width * height * 4 bytes, top row first, including whatever was still queued.
void gpu_read_screen(Gpu& gpu, std::vector<uint8_t>& rgba) {
    flush_canvas(gpu);
    read_target(gpu.screen, rgba);
}

// Flushing first puts earlier primitives under the written block rather than over it. Parts
// outside the screen are dropped by write_target.
void gpu_write_screen(Gpu& gpu, int x, int y, int width, int height, const uint8_t* rgba) {
    if (!rgba) return;
    flush_canvas(gpu);
    write_target(gpu.screen, x, y, width, height, rgba);
}

// The name belongs to the renderer, and texture_free refuses to delete it.
TextureId gpu_screen_texture(const Gpu& gpu) { return gpu.screen.texture; }

// ---- surfaces ---------------------------------------------------------------

SurfaceId surface_create(Gpu& gpu, int width, int height) {
    flush_canvas(gpu);  // creating binds framebuffers
    Surface s;
    std::string error;
    // The reason for a failure is dropped here; the caller only sees id 0.
    if (!make_target(s.target, width, height, error)) return 0;
    s.alive = true;
    // Relies on make_target having left the new framebuffer bound. The drawing target is
    // unchanged, as the next flush binds it again.
    clear_bound(0, 0, 0, 0);
    gpu.surfaces.push_back(s);
    return static_cast<SurfaceId>(gpu.surfaces.size());
}

bool surface_exists(const Gpu& gpu, SurfaceId id) { return find_surface(gpu, id) != nullptr; }

void surface_free(Gpu& gpu, SurfaceId id) {
    Surface* s = find_surface(gpu, id);
    if (!s) return;
    // The flush must come before the deletion, because queued quads hold only the texture's name.
    flush_canvas(gpu);  // what was drawn into or from it goes first
    forget_texture(gpu, s->target.texture);
    delete_target(s->target);
    s->alive = false;
    if (gpu.target_id == id) gpu.target_id = 0;  // drawing falls back to the screen
}

void surface_lose(Gpu& gpu, SurfaceId id) { surface_free(gpu, id); }

int surface_width(const Gpu& gpu, SurfaceId id) {
    const Surface* s = find_surface(gpu, id);
    return s ? s->target.width : 0;
}

int surface_height(const Gpu& gpu, SurfaceId id) {
    const Surface* s = find_surface(gpu, id);
    return s ? s->target.height : 0;
}

bool surface_set_target(Gpu& gpu, SurfaceId id) {
    // Id 0 fails here too, so the way back to the screen is surface_reset_target.
    if (!find_surface(gpu, id)) return false;
    flush_canvas(gpu);
    gpu.target_id = id;
    return true;
}

void surface_reset_target(Gpu& gpu) {
    flush_canvas(gpu);
    gpu.target_id = 0;
}

TextureId surface_get_texture(const Gpu& gpu, SurfaceId id) {
    const Surface* s = find_surface(gpu, id);
    return s ? s->target.texture : 0;
}

// A missing surface leaves rgba empty, which callers can tell from a real read, since surfaces are
// at least 1 by 1.
void surface_read_pixels(Gpu& gpu, SurfaceId id, std::vector<uint8_t>& rgba) {
    Surface* s = find_surface(gpu, id);
    if (!s) {
        rgba.clear();
        return;
    }
    flush_canvas(gpu);
    read_target(s->target, rgba);
}

void surface_write_pixels(Gpu& gpu, SurfaceId id, int x, int y, int width, int height, const uint8_t* rgba) {
    Surface* s = find_surface(gpu, id);
    if (!s || !rgba) return;
    flush_canvas(gpu);  // what was drawn before lies under the written block
    write_target(s->target, x, y, width, height, rgba);
}

void draw_surface(Gpu& gpu, Canvas& canvas, SurfaceId id, double x, double y) {
    // Earlier primitives go out in their own batch, so a surface drawn onto itself samples a copy
    // that already contains them.
    canvas_flush(canvas);
    const Surface* s = find_surface(gpu, id);
    if (!s) return;
    // A self-draw is resolved when the quad is flushed: it samples a copy.
    draw_textured_quad(canvas, s->target.texture, x, y, x + s->target.width, y + s->target.height, 0, 0, 1, 1,
                       kWhite, canvas.alpha);
}

// Replaces the colour and alpha of the whole current target instead of blending over it. Queued
// primitives are flushed first so that they do not reappear on top of the clear.
void draw_clear_alpha(Gpu& gpu, Canvas& canvas, double colour, double alpha) {
    canvas_flush(canvas);
    bind_target(gpu);
    uint32_t rgba = colour_to_rgba8(colour, alpha);
    // Red sits in the lowest byte: 0x80FF0000 gives red 0, green 0, blue 1.0 and alpha 128 / 255.
    auto channel = [rgba](int shift) { return static_cast<float>((rgba >> shift) & 0xFFu) / 255.0f; };
    clear_bound(channel(0), channel(8), channel(16), channel(24));
    // Each byte b is cleared as b / 255, which the driver stores back as b.
}

// ---- textures ---------------------------------------------------------------

TextureId texture_create(Gpu& gpu, int width, int height, const uint8_t* rgba) {
    // A null rgba is allowed and gives a transparent texture, as make_texture fills it with zeros.
    if (width <= 0 || height <= 0) return 0;
    flush_canvas(gpu);
    return make_texture(width, height, rgba);
}

void texture_free(Gpu& gpu, TextureId texture) {
    // Textures owned by the screen or by a living surface are left alone, since deleting one would
    // leave its framebuffer without a colour attachment.
    if (!texture || texture == gpu.screen.texture) return;
    for (const Surface& s : gpu.surfaces)
        if (s.alive && s.target.texture == texture) return;  // a surface's texture goes with the surface
    // Queued quads may still refer to the texture by name, so they are drawn before it goes.
    flush_canvas(gpu);
    forget_texture(gpu, texture);
    glDeleteTextures(1, &texture);
}

// ---- shaders ----------------------------------------------------------------

ShaderId shader_create(Gpu& gpu, const std::string& vertex_src, const std::string& fragment_src,
                       std::string& error) {
    // Ids stay valid until gpu_destroy, as programs are not removed one by one. A failure returns
    // 0 with the compile, link or sampler message in error.
    flush_canvas(gpu);  // creating changes the bound program
    Program p;
    p.name = link_program(vertex_src, fragment_src, error);
    if (!p.name) return 0;
    if (!assign_sampler_stages(p, error)) {
        glDeleteProgram(p.name);
        return 0;
    }
    gpu.programs.push_back(std::move(p));
    return static_cast<ShaderId>(gpu.programs.size());
}

void shader_set(Gpu& gpu, Canvas& canvas, ShaderId shader) {
    canvas_flush(canvas);
    // An unknown id selects the built-in programs instead of keeping the previous shader.
    gpu.shader = find_program(gpu, shader) ? shader : 0;
}

void shader_reset(Gpu& gpu, Canvas& canvas) {
    canvas_flush(canvas);
    gpu.shader = 0;
}

// Returns -1 for an unknown shader, a null name or a uniform that is not active;
// shader_set_uniform_f ignores that value, so callers need not check it.
int shader_get_uniform(Gpu& gpu, ShaderId shader, const char* name) {
    Program* p = find_program(gpu, shader);
    if (!p || !name) return -1;
    return glGetUniformLocation(p->name, name);
}

// The result is the sampler's texture stage, as expected by texture_set_stage. The first recorded
// sampler gives 1, and -1 means not found.
int shader_get_sampler_index(Gpu& gpu, ShaderId shader, const char* name) {
    Program* p = find_program(gpu, shader);
    if (!p || !name) return -1;
    for (size_t i = 0; i < p->sampler_names.size(); ++i)
        if (p->sampler_names[i] == name) return static_cast<int>(i + 1);
    return -1;
}

void shader_set_uniform_f(Gpu& gpu, Canvas& canvas, ShaderId shader, int uniform, float value) {
    // Primitives queued so far must be drawn with the old value, so the flush comes before the
    // change.
    canvas_flush(canvas);
    Program* p = find_program(gpu, shader);
    if (!p || uniform < 0) return;
    // The value lives in the program object; every draw binds its program anew.
    glUseProgram(p->name);
    glUniform1f(uniform, value);
}

void texture_set_stage(Gpu& gpu, Canvas& canvas, ShaderId shader, int sampler, TextureId texture) {
    canvas_flush(canvas);
    Program* p = find_program(gpu, shader);
    // Stage 0 is refused because it belongs to the drawn texture. With two samplers the vector has
    // size 3, so 1 and 2 are accepted and 3 is not.
    if (!p || sampler < 1 || static_cast<size_t>(sampler) >= p->stage_textures.size()) return;
    // Only the name is stored; use_program binds it at draw time and swaps in the scratch copy if
    // it is the target's own texture by then. Storing 0 empties the stage.
    p->stage_textures[static_cast<size_t>(sampler)] = texture;
}

}  // namespace engine
