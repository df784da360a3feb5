#include "bench/support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <random>

#include "engine/parallel.h"

extern char** environ;

namespace bench {

// ---- runs and rows ----------------------------------------------------------

bool quick() {
    const char* q = std::getenv("BENCH_QUICK");
    return q && *q && std::string(q) != "0";
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

double available_bytes() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %lf kB", &kb) == 1) break;
    std::fclose(f);
    return kb * 1024;
}

void report(benchmark::State& state, const Row& row) {
    double ratio = 0;
    if (row.figure > 0 && row.floor > 0) ratio = row.rate ? row.floor / row.figure : row.figure / row.floor;
    // The report splits the label on '|': title, unit, whether more is better.
    state.SetLabel(row.title + "|" + row.unit + "|" + (row.rate ? "rate" : "cost"));
    state.counters["figure"] = row.figure;
    state.counters["floor"] = row.floor;
    state.counters["ratio"] = ratio;
    state.counters["goal"] = static_cast<double>(row.goal);
    state.counters["target"] = row.target;
}

// ---- a headless context -------------------------------------------------------

namespace {
std::unique_ptr<Gl> g_gl;
}  // namespace

std::string gl_error() { return g_gl ? g_gl->error : "no context was asked for"; }

Gl* gl() {
    std::unique_ptr<Gl>& g = g_gl;
    static bool tried = false;
    if (tried) return g && g->gpu ? g.get() : nullptr;
    tried = true;
    g = std::make_unique<Gl>();
    engine::PlatformOptions po;
    po.headless = true;
    po.width = kScreenWidth;
    po.height = kScreenHeight;
    g->platform = engine::platform_open(po, g->error);
    if (!g->platform) return nullptr;
    g->gpu = engine::gpu_create(g->canvas, kScreenWidth, kScreenHeight, g->error);
    return g->gpu ? g.get() : nullptr;
}

void describe_run(bool with_gl) {
    benchmark::AddCustomContext("bench_mode", quick() ? "quick" : "full");
    benchmark::AddCustomContext("engine_threads", std::to_string(engine::parallel_threads()));
    if (!with_gl) return;
    if (gl()) {
        const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        benchmark::AddCustomContext("gl_renderer", renderer ? renderer : "unknown");
    } else {
        benchmark::AddCustomContext("gl_renderer", "none: " + gl_error());
    }
}

// ---- floors drawn with raw OpenGL ---------------------------------------------

GlStateKeep::GlStateKeep() {
    blend = glIsEnabled(GL_BLEND);
    depth = glIsEnabled(GL_DEPTH_TEST);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
}

GlStateKeep::~GlStateKeep() {
    if (blend) glEnable(GL_BLEND);
    else glDisable(GL_BLEND);
    if (depth) glEnable(GL_DEPTH_TEST);
    else glDisable(GL_DEPTH_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    glUseProgram(static_cast<GLuint>(program));
    glBindVertexArray(static_cast<GLuint>(vertex_array));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(array_buffer));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

namespace {

GLuint compile(GLenum type, const std::string& src, std::string& error) {
    GLuint s = glCreateShader(type);
    const char* text = src.c_str();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return s;
    std::string log(4096, '\0');
    GLsizei length = 0;
    glGetShaderInfoLog(s, static_cast<GLsizei>(log.size()), &length, log.data());
    log.resize(static_cast<size_t>(length));
    error = "floor shader does not compile: " + log;
    glDeleteShader(s);
    return 0;
}

void record_flush(void* user, engine::DrawBatch& b) {
    auto& r = *static_cast<Recorded*>(user);
    r.lines.insert(r.lines.end(), b.lines.begin(), b.lines.end());
    r.tris.insert(r.tris.end(), b.tris.begin(), b.tris.end());
    r.runs += b.runs.size();
}

}  // namespace

GLuint link_program(const std::string& vertex, const std::string& fragment, std::string& error) {
    GLuint vs = compile(GL_VERTEX_SHADER, vertex, error);
    if (!vs) return 0;
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment, error);
    if (!fs) {
        glDeleteShader(vs);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glBindAttribLocation(p, 0, "in_pos");
    glBindAttribLocation(p, 1, "in_colour");
    glLinkProgram(p);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE) return p;
    error = "floor shader does not link";
    glDeleteProgram(p);
    return 0;
}

GLuint framebuffer_for(GLuint texture) {
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    return fbo;
}

void record_into(engine::Canvas& canvas, Recorded& out) {
    canvas.flush = &record_flush;
    canvas.flush_user = &out;
}

bool static_batch_build(StaticBatch& s, const Recorded& r, GLuint target_texture, int width, int height,
                        std::string& error) {
    GlStateKeep keep;
    // Pixels to clip space as the engine maps them: pixel row 0 is the
    // framebuffer's first row.
    const char* vertex = R"(#version 330 core
in vec2 in_pos;
in vec4 in_colour;
uniform vec2 u_scale;
out vec4 v_colour;
void main() { gl_Position = vec4(in_pos * u_scale - 1.0, 0.0, 1.0); v_colour = in_colour; }
)";
    const char* fragment = R"(#version 330 core
in vec4 v_colour;
out vec4 out_colour;
void main() { out_colour = v_colour; }
)";
    s.program = link_program(vertex, fragment, error);
    if (!s.program) return false;
    s.scale = glGetUniformLocation(s.program, "u_scale");
    s.width = width;
    s.height = height;
    s.lines = static_cast<GLsizei>(r.lines.size());
    s.tris = static_cast<GLsizei>(r.tris.size());
    size_t bytes = (r.lines.size() + r.tris.size()) * sizeof(engine::ColorVertex);
    glGenVertexArrays(1, &s.vertex_array);
    glBindVertexArray(s.vertex_array);
    glGenBuffers(1, &s.buffer);
    glBindBuffer(GL_ARRAY_BUFFER, s.buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STATIC_DRAW);
    size_t line_bytes = r.lines.size() * sizeof(engine::ColorVertex);
    if (line_bytes) glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(line_bytes), r.lines.data());
    if (!r.tris.empty())
        glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(line_bytes),
                        static_cast<GLsizeiptr>(bytes - line_bytes), r.tris.data());
    auto stride = static_cast<GLsizei>(sizeof(engine::ColorVertex));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(engine::ColorVertex, x)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<const void*>(offsetof(engine::ColorVertex, rgba)));
    s.framebuffer = framebuffer_for(target_texture);
    return true;
}

void static_batch_draw(const StaticBatch& s) {
    GlStateKeep keep;
    glBindFramebuffer(GL_FRAMEBUFFER, s.framebuffer);
    glViewport(0, 0, s.width, s.height);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glUseProgram(s.program);
    glUniform2f(s.scale, 2.0f / static_cast<float>(s.width), 2.0f / static_cast<float>(s.height));
    glBindVertexArray(s.vertex_array);
    if (s.lines) glDrawArrays(GL_LINES, 0, s.lines);
    if (s.tris) glDrawArrays(GL_TRIANGLES, s.lines, s.tris);
}

void static_batch_free(StaticBatch& s) {
    if (s.buffer) glDeleteBuffers(1, &s.buffer);
    if (s.vertex_array) glDeleteVertexArrays(1, &s.vertex_array);
    if (s.program) glDeleteProgram(s.program);
    if (s.framebuffer) glDeleteFramebuffers(1, &s.framebuffer);
    s = StaticBatch{};
}

void cpu_lines_draw(const Recorded& r, std::vector<uint32_t>& pixels, int width, int height, GLuint texture) {
    pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    size_t lines = r.lines.size() / 2;
    uint32_t* px = pixels.data();
    const engine::ColorVertex* v = r.lines.data();
    engine::parallel_for(lines, size_t{1} << 14, [&](size_t begin, size_t end, size_t) {
        for (size_t i = begin; i < end; ++i) {
            const engine::ColorVertex& a = v[2 * i];
            const engine::ColorVertex& b = v[2 * i + 1];
            float dx = b.x - a.x, dy = b.y - a.y;
            int n = static_cast<int>(std::max(std::fabs(dx), std::fabs(dy))) + 1;
            float sx = dx / static_cast<float>(n), sy = dy / static_cast<float>(n);
            float x = a.x, y = a.y;
            for (int k = 0; k < n; ++k, x += sx, y += sy) {
                auto ix = static_cast<int>(x), iy = static_cast<int>(y);
                if (ix < 0 || iy < 0 || ix >= width || iy >= height) continue;
                // Threads may meet on a pixel; a relaxed atomic store is a plain store here.
                std::atomic_ref<uint32_t>(px[static_cast<size_t>(iy) * static_cast<size_t>(width) +
                                            static_cast<size_t>(ix)])
                    .store(a.rgba, std::memory_order_relaxed);
            }
        }
    });
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px);
}

bool bare_pass_build(BarePass& p, int reads, GLuint target_texture, int width, int height, std::string& error) {
    GlStateKeep keep;
    // Two triangles over the whole target, made from the vertex number alone.
    const char* vertex = R"(#version 330 core
out vec2 v_uv;
void main() {
    vec2 c = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    v_uv = c;
    gl_Position = vec4(c * 2.0 - 1.0, 0.0, 1.0);
}
)";
    // The reads are written out one by one with constant offsets, as the
    // program's own filters are: the pixel, then taps on a small ellipse.
    std::string fragment =
        "#version 330 core\nin vec2 v_uv;\nuniform sampler2D u_source;\nout vec4 out_colour;\n"
        "void main() {\n    vec4 c = texture(u_source, v_uv);\n";
    int taps = reads - 1;
    for (int i = 0; i < taps; ++i) {
        double a = 2 * std::numbers::pi * i / taps;
        char line[160];
        std::snprintf(line, sizeof line, "    c += texture(u_source, v_uv + vec2(%.9f, %.9f));\n",
                      std::cos(a) * 3.0 / width, std::sin(a) * 5.0 / height);
        fragment += line;
    }
    fragment += "    out_colour = c * " + std::to_string(1.0 / reads) + ";\n}\n";
    p.program = link_program(vertex, fragment, error);
    if (!p.program) return false;
    glUseProgram(p.program);
    glUniform1i(glGetUniformLocation(p.program, "u_source"), 0);
    glGenVertexArrays(1, &p.vertex_array);
    p.framebuffer = framebuffer_for(target_texture);
    p.width = width;
    p.height = height;
    p.reads = reads;
    return true;
}

void bare_pass_draw(const BarePass& p, GLuint source) {
    GlStateKeep keep;
    glBindFramebuffer(GL_FRAMEBUFFER, p.framebuffer);
    glViewport(0, 0, p.width, p.height);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glUseProgram(p.program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source);
    glBindVertexArray(p.vertex_array);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void bare_pass_free(BarePass& p) {
    if (p.program) glDeleteProgram(p.program);
    if (p.vertex_array) glDeleteVertexArrays(1, &p.vertex_array);
    if (p.framebuffer) glDeleteFramebuffers(1, &p.framebuffer);
    p = BarePass{};
}

GLuint noise_texture(int width, int height, uint64_t seed) {
    std::vector<uint8_t> px(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    std::mt19937_64 rng(seed);
    for (size_t i = 0; i < px.size(); i += 8) {
        uint64_t bits = rng();
        for (size_t k = 0; k < 8 && i + k < px.size(); ++k) px[i + k] = static_cast<uint8_t>(bits >> (8 * k));
    }
    GLuint t = 0;
    glGenTextures(1, &t);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return t;
}

// ---- worlds ---------------------------------------------------------------------

void start_world(control::World& w, uint64_t seed) {
    control::RunConfig config;
    config.display_width = kScreenWidth;
    config.display_height = kScreenHeight;
    config.seed = seed;
    config.palettes_dir = std::string(WHORL_SOURCE_DIR) + "/data/Palettes";
    control::startup(w, config);
}

void populate(control::World& w, size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> ux(0, w.room_width - 1), uy(0, w.room_height - 1);
    // Whole degrees, as the generators, the nudge and bouncing leave headings.
    std::uniform_int_distribution<int> ud(0, 359);
    particles::Birth birth = control::birth_now(w);
    particles::particles_reserve(w.parts, w.parts.count() + n);
    for (size_t k = 0; k < n; ++k) {
        size_t i = particles::particle_create(w.parts, ux(rng), uy(rng), birth, w.rng);
        w.parts.direction[i] = static_cast<double>(ud(rng));
    }
}

engine::StepInput input_at(double mouse_x, double mouse_y) {
    engine::StepInput in;
    in.mouse_x = mouse_x;
    in.mouse_y = mouse_y;
    return in;
}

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

// ---- child processes ------------------------------------------------------------

namespace {

ChildRun spawn_and_wait(const std::vector<std::string>& argv, std::string* out) {
    ChildRun result;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipe_fds[2] = {-1, -1};
    if (out && pipe(pipe_fds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Clock::time_point t0 = Clock::now();
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        close(pipe_fds[1]);
        if (rc == 0) {
            char buf[4096];
            ssize_t n = 0;
            while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
        }
        close(pipe_fds[0]);
    }
    if (rc != 0) return result;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return result;
    result.seconds = seconds_between(t0, Clock::now());
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    result.max_rss_kb = usage.ru_maxrss;
    return result;
}

}  // namespace

ChildRun run_child(const std::vector<std::string>& argv) { return spawn_and_wait(argv, nullptr); }

ChildRun run_child(const std::vector<std::string>& argv, std::string& out) {
    out.clear();
    return spawn_and_wait(argv, &out);
}

std::string self_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    return buf;
}

}  // namespace bench
