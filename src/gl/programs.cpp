/*
 * Builds the renderer's GL programs and holds their handles. programs_create makes the colour
 * program, the texture program and then one program per row of the filter table; for a row,
 * filter_fragment picks or writes the fragment source and program_build compiles, links and looks
 * up the uniforms. Failure travels upwards as name 0 or an empty source, with the reason in
 * `error`, and the first one ends the run. Programs built before it stay in the struct until
 * programs_free deletes them.
 */
#include "gl/programs.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>

#include "gl/shaders/palette_lookup.frag.h"
#include "gl/shaders/pass.vert.h"

namespace gl {

namespace {

// The projection's own z is thrown away, so depth comes from in_Seq alone: 0 gives -1, 8388608
// gives 0 and 16777215 gives just under 1. in_Seq is an integer attribute, so its array must be
// set with glVertexAttribIPointer.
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

// The texture program, and the plain copy of a surface.
const char* const kPlainFragment = R"(#version 330 core
in vec4 v_vColour;
in vec2 v_vTexcoord;
uniform sampler2D gm_BaseTexture;
out vec4 out_colour;
void main() { out_colour = texture(gm_BaseTexture, v_vTexcoord) * v_vColour; }
)";

// The first non-empty line of a driver log, so errors stay one line.
std::string first_line(const std::string& log) {
    // A log of "\n0:3: error\nmore" gives "0:3: error"; a log of nothing but blanks gives "no
    // details".
    size_t start = log.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return "no details";
    size_t end = log.find_first_of("\r\n", start);
    return log.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Shaders and programs have separate query functions of the same shape, so the caller passes the
// pair that fits `object`.
template <typename GetIv, typename GetLog>
std::string info_log(GLuint object, GetIv get_iv, GetLog get_log) {
    // GL counts the closing NUL in the length and answers 0 for no log; one byte is kept even
    // then, so c_str() below always ends.
    GLint length = 0;
    get_iv(object, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    get_log(object, length, nullptr, log.data());
    return first_line(log.c_str());
}

// On success the caller owns the stage and must delete it. On failure the log is read before the
// stage is deleted, since it goes with it.
GLuint compile_stage(GLenum type, const std::string& src, std::string& error) {
    GLuint stage = glCreateShader(type);
    const char* text = src.c_str();
    glShaderSource(stage, 1, &text, nullptr);
    glCompileShader(stage);
    GLint ok = GL_FALSE;
    glGetShaderiv(stage, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return stage;
    error = std::string(type == GL_VERTEX_SHADER ? "vertex" : "fragment") +
            " shader does not compile: " + info_log(stage, glGetShaderiv, glGetShaderInfoLog);
    glDeleteShader(stage);
    return 0;
}

// A float as GLSL reads it back to the same float: nine digits, and a point,
// since "100" would be an integer.
std::string literal(float v) {
    // 100 prints as "100" and becomes "100.0"; 0.5 has its point already, and 1e-05 is a float to
    // GLSL because of its exponent.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    std::string s = text;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// The pixel plus each tap written out one by one: on a software rasteriser a
// loop costs several times as much. `step` is a float constant as a shader
// compiler folds turn / taps.
std::string taps_fragment(const engine::FilterDef& d) {
    // The tail opens with the bracket that closes each tap's texture() call. A weight of 0.5 and a
    // bias of 0.25 give ") * v_vColour * 0.5 - 0.25;", where the bias comes off all four channels.
    std::string tail = ") * v_vColour * " + literal(d.weight);
    if (d.bias != 0) tail += " - " + literal(d.bias);
    tail += ";\n";
    std::string s = std::string("#version 330 core\n// ") + d.name + ", written from its row of engine/filters.h.\n" +
                    "in vec4 v_vColour;\nin vec2 v_vTexcoord;\nuniform sampler2D gm_BaseTexture;\n"
                    "out vec4 out_colour;\nconst float a = " + literal(d.step()) + ";\n\nvoid main() {\n"
                    "    vec4 c = texture(gm_BaseTexture, v_vTexcoord) * v_vColour;\n";
    const std::string sx = literal(d.sx), sy = literal(d.sy);
    // Tap i sits at angle i * a on an ellipse with radii sx and sy in texture coordinates, so tap
    // 0 is at (sx, 0).
    for (int i = 0; i < d.taps; ++i) {
        std::string n = std::to_string(i);
        s += "    c += texture(gm_BaseTexture, v_vTexcoord + vec2(cos(float(" + n + ") * a) * " + sx + ", sin(float(" +
             n + ") * a) * " + sy + ")" + tail;
    }
    // Only the colour is divided; alpha leaves as the plain sum of the pixel and its taps.
    return s + "    c.rgb /= " + literal(d.divisor()) + ";\n    out_colour = c;\n}\n";
}

}  // namespace

// The fragment stage is tried only once the vertex stage compiles, so `error` tells of the first
// failure.
Program program_build(const std::string& what, const std::string& vertex, const std::string& fragment,
                      std::string& error) {
    Program p;
    GLuint vs = compile_stage(GL_VERTEX_SHADER, vertex, error);
    GLuint fs = vs ? compile_stage(GL_FRAGMENT_SHADER, fragment, error) : 0;
    if (!fs) {
        if (vs) glDeleteShader(vs);
        error = what + ": " + error;
        return p;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Locations take effect at the next link, so these calls must stand before glLinkProgram.
    // Binding a name that a program does not declare is no error, which lets one list serve them
    // all.
    glBindAttribLocation(program, kAttrPosition, "in_Position");
    glBindAttribLocation(program, kAttrColour, "in_Colour");
    glBindAttribLocation(program, kAttrTexCoord, "in_TextureCoord");
    glBindAttribLocation(program, kAttrSeq, "in_Seq");
    glLinkProgram(program);
    // An attached shader is only marked here; GL frees it when the program goes, so neither
    // outcome of the link leaks a stage.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        error = what + ": shader does not link: " + info_log(program, glGetProgramiv, glGetProgramInfoLog);
        glDeleteProgram(program);
        return p;
    }
    // The name is set only after a good link, so callers can test it alone.
    p.name = program;
    p.projection = glGetUniformLocation(program, "u_projection");
    p.crot = glGetUniformLocation(program, "crot");
    // Samplers a program does not use answer -1, which glUniform1i ignores.
    glUseProgram(program);
    // glUniform1i writes to the program in use, hence the glUseProgram before it. The units stay
    // with the program, and it is still in use on return.
    glUniform1i(glGetUniformLocation(program, "gm_BaseTexture"), kUnitBase);
    glUniform1i(glGetUniformLocation(program, "lightmap"), kUnitStrip);
    return p;
}

std::string filter_fragment(const engine::FilterDef& d, std::string& error) {
    switch (d.kind) {
        case engine::FilterKind::Plain: return kPlainFragment;
        case engine::FilterKind::Taps:
            // A row without taps leaves the switch for the shared error below.
            if (d.taps > 0) return taps_fragment(d);
            break;
        case engine::FilterKind::Lookup: return k_palette_lookup_frag;
    }
    error = std::string(d.name) + ": the GL back end cannot draw this filter";
    return {};
}

bool programs_create(Programs& p, std::string& error) {
    p.colour = program_build("the colour program", kColourVertex, kColourFragment, error);
    if (!p.colour.name) return false;
    p.texture = program_build("the texture program", k_pass_vert, kPlainFragment, error);
    if (!p.texture.name) return false;
    // Program i belongs to row i of kFilters, so the two arrays must keep the same order.
    for (size_t i = 0; i < engine::kFilterCount; ++i) {
        std::string fragment = filter_fragment(engine::kFilters[i], error);
        if (fragment.empty()) return false;
        p.filters[i] = program_build(engine::kFilters[i].name, k_pass_vert, fragment, error);
        if (!p.filters[i].name) return false;
    }
    return true;
}

// Zero names are skipped and freed entries reset, so a half-built set or a second call does no
// harm.
void programs_free(Programs& p) {
    auto free = [](Program& q) {
        if (q.name) glDeleteProgram(q.name);
        q = {};
    };
    free(p.colour);
    free(p.texture);
    for (Program& q : p.filters) free(q);
}

}  // namespace gl
