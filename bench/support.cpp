/*
 * Runs the program's world, back ends and child processes for the benchmarks, and reports each
 * figure beside a floor. The floors are plain CPU passes: one does the memory traffic of a
 * simulation step, the other replays a frame's pass list over pixel arrays that persist from frame
 * to frame. Child processes are spawned with their output sent to a pipe, a file or nowhere, then
 * reaped through one shared wait that fills in time, exit code and memory. A program must be
 * opened before use and closed back end first, and a child started without waiting must be waited
 * for later.
 */
#include "bench/support.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>
#include <thread>

#include "engine/parallel.h"
#include "gl/gl_backend.h"
#include "headless/egl_context.h"
#include "render/frame.h"
#include "software/software_backend.h"

extern char** environ;

namespace bench {

// ---- runs and rows ----------------------------------------------------------

bool quick() {
    // Unset, empty and exactly "0" mean a full run; any other text, even "false", means a quick
    // one.
    const char* q = std::getenv("BENCH_QUICK");
    return q && *q && std::string(q) != "0";
}

// Takes its own copy, so the sort leaves the caller's samples in the order they were measured. An
// even count averages the two middle values: {4, 1, 3, 2} gives 2.5. No samples give 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Returns 0 both when the file cannot be opened and when no line matches, so a caller must read 0
// as "not known" rather than as no memory.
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

// The field is matched as a prefix and the number is parsed straight after it, so it must include
// the colon: with "VmHWM:" the parser skips the blanks and stops at the unit, while "VmHWM" would
// leave it facing the colon and give 0.
double status_kb(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    size_t len = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, len, field) == 0) return std::atof(line.c_str() + len);
    return 0;
}

// The ratio is turned so that above 1 means worse than the floor for both kinds of row: a cost of
// 30 against a floor of 15 gives 2, and so does a rate of 50 against a floor of 100. It stays 0
// when either number is missing. As the label is split on '|', neither title nor unit may contain
// one.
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

// Shortens a count for titles: 2500000 becomes "2.5M", 12345 becomes "12k" and 999 stays "999".
std::string count_text(double n) {
    char text[32];
    if (n >= 1e6) std::snprintf(text, sizeof text, "%.3gM", n / 1e6);
    else if (n >= 1e3) std::snprintf(text, sizeof text, "%.0fk", n / 1e3);
    else std::snprintf(text, sizeof text, "%.0f", n);
    return text;
}

// Adds to the context that the benchmark library prints ahead of its results, so it has to be
// called before the benchmarks run.
void describe_run(bool with_gl) {
    benchmark::AddCustomContext("bench_mode", quick() ? "quick" : "full");
    benchmark::AddCustomContext("engine_threads", std::to_string(engine::parallel_threads()));
    // The affinity mask counts the cores this process may run on, which can be fewer than the
    // machine has. 0 stands for a failed query.
    cpu_set_t set;
    CPU_ZERO(&set);
    int usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    benchmark::AddCustomContext("usable_cores", std::to_string(usable));
    const char* lp = std::getenv("LP_NUM_THREADS");
    benchmark::AddCustomContext("lp_num_threads", lp ? lp : "default");
    if (!with_gl) return;
    // The renderer's name can only be asked of a current context, so one is opened for the
    // question alone and closed again. A failure is recorded as text and does not stop the run.
    std::string error;
    headless::EglContext* egl = headless::egl_open(error);
    if (egl) {
        benchmark::AddCustomContext("gl_renderer", gl::renderer_name());
        headless::egl_close(egl);
    } else {
        benchmark::AddCustomContext("gl_renderer", "none: " + error);
    }
}

// ---- the program in this process ------------------------------------------------

std::unique_ptr<Program> program_open(std::string& error) {
    auto p = std::make_unique<Program>();
    // "software" forces the CPU back end, any other non-empty value forces OpenGL, and unset or
    // empty leaves the choice to the driver check below.
    const char* forced = std::getenv("WHORL_BENCH_RENDERER");
    std::string force = forced ? forced : "";
    app::PlatformOptions po;
    po.headless = true;
    po.width = kScreenWidth;
    po.height = kScreenHeight;
    // As the program: a software run asked for by name needs no OpenGL.
    po.opengl = force != "software";
    // The platform comes first because the driver queries and the OpenGL back end below need its
    // context. On failure the caller gets null and the reason in error.
    p->platform = app::platform_open(po, error);
    if (!p->platform) return nullptr;
    bool software = force == "software";
    if (po.opengl) p->renderer_name = gl::renderer_name();
    if (software) {
        p->why = "asked for";
    } else if (force.empty() && gl::renderer_is_software()) {
        // Reached only with nothing forced, in which case OpenGL was requested and there is a
        // context to ask about.
        software = true;
        p->why = "as the program picks it: the driver draws on the CPU";
    } else {
        p->why = force.empty() ? "as the program picks it" : "asked for";
    }
    if (software) {
        p->backend = software::software_backend_create(kScreenWidth, kScreenHeight);
    } else {
        p->backend = gl::gl_backend_create(kScreenWidth, kScreenHeight, error);
    }
    if (!p->backend) {
        // The software back end takes no error argument, so its failure needs a text of its own.
        if (error.empty()) error = "the back end could not be made";
        app::platform_close(p->platform);
        return nullptr;
    }
    return p;
}

// Accepts a null program and leaves the pointer null, so closing twice does nothing the second
// time.
void program_close(std::unique_ptr<Program>& p) {
    if (!p) return;
    p->backend.reset();  // before the context it may draw with goes
    app::platform_close(p->platform);
    p.reset();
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

// Adds n particles to those already there. Positions and headings come from a generator seeded
// here, apart from the world's own, which particle_create is handed for its use; repeating a scene
// therefore takes the same seed and a world in the same state.
void populate(control::World& w, size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> ux(0, w.room_width - 1), uy(0, w.room_height - 1);
    // Whole degrees, as the generators, the nudge and bouncing leave headings.
    std::uniform_int_distribution<int> ud(0, 359);
    // Taken once, so the whole batch shares one birth record.
    particles::Birth birth = control::birth_now(w);
    particles::particles_reserve(w.parts, w.parts.count() + n);
    for (size_t k = 0; k < n; ++k) {
        size_t i = particles::particle_create(w.parts, ux(rng), uy(rng), birth, w.rng);
        w.parts.direction[i] = static_cast<double>(ud(rng));
    }
}

// Sets the mouse only; keys are added by the caller on the returned value.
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
// Being 0xFF, it keeps a whole byte under "& mask" and drops it under "& ~mask".
volatile uint8_t g_mask = 0xFF;

}  // namespace

// Reads and writes the particle arrays in place. Each index touches its own elements alone, so the
// chunks need no locking, and one copy of the arrays can be passed again and again because finite
// values come out as they went in.
void traffic_pass(particles::Particles& p) {
    // Each volatile is read once, outside the loop: the compiler still cannot know the values, but
    // the loop works on ordinary locals and stays free to be vectorised.
    const double one = g_one, zero = g_zero;
    const uint8_t mask = g_mask;
    size_t n = p.count();
    engine::parallel_for(n, size_t{1} << 14, [&](size_t begin, size_t end, size_t) {
        double *x = p.x.data(), *y = p.y.data(), *xp = p.xprevious.data(), *yp = p.yprevious.data();
        double *speed = p.speed.data(), *dir = p.direction.data(), *ang = p.ang.data();
        uint8_t *jit = p.jitter.data(), *ci = p.colour_index.data();
        const uint8_t *coln = p.coln.data(), *dead = p.dead.data();
        for (size_t i = begin; i < end; ++i) {
            // Makes the dead flag a real input of the position writes below, so its load cannot be
            // dropped.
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
            // With a mask of 0xFF the second half is 0: an index of 0x12 with a coln of 0x34 gives
            // 0x12 | 0 = 0x12. The read of coln still happens.
            ci[i] = static_cast<uint8_t>((ci[i] & mask) | (coln[i] & ~mask));
        }
    });
}

// ---- floors of a frame's passes, on the CPU -----------------------------------------

namespace {

// Rows a chunk of a pixel loop: large enough that handing chunks to threads costs little.
constexpr size_t kRowsPerChunk = 32;
// Shapes are far cheaper than rows of pixels, so a chunk holds 16384 of them.
constexpr size_t kShapesPerChunk = size_t{1} << 14;

// A view that owns nothing: rows lie w pixels apart with no padding, and it is valid only until
// the array behind px is resized or swapped.
struct Surface {
    uint32_t* px;
    int w, h;
};

// Threads may meet on a pixel; a relaxed atomic store is a plain store here.
inline void put(Surface s, int x, int y, uint32_t rgba) {
    // Clipping happens here for each pixel, so the line stepper may run off the surface freely.
    if (x < 0 || y < 0 || x >= s.w || y >= s.h) return;
    std::atomic_ref<uint32_t>(s.px[static_cast<size_t>(y) * static_cast<size_t>(s.w) + static_cast<size_t>(x)])
        .store(rgba, std::memory_order_relaxed);
}

// Steps along the longer axis, about one pixel at a time. The added 1 keeps n from being 0, so a
// line of no length divides by 1 and still puts one pixel. The last step stops short of the end
// point, which in an ellipse is where the next segment begins.
void step_line(Surface s, float x0, float y0, float x1, float y1, uint32_t rgba) {
    float dx = x1 - x0, dy = y1 - y0;
    int n = static_cast<int>(std::max(std::fabs(dx), std::fabs(dy))) + 1;
    float sx = dx / static_cast<float>(n), sy = dy / static_cast<float>(n);
    float x = x0, y = y0;
    for (int k = 0; k < n; ++k, x += sx, y += sy) put(s, static_cast<int>(x), static_cast<int>(y), rgba);
}

// Fills a rectangle or disc given by centre and half sizes, with rows and columns clamped to the
// surface before the loops so that a huge shape costs no more than its visible part.
void fill_rows(Surface s, float cx, float cy, float rx, float ry, bool disc, uint32_t rgba) {
    int y0 = std::max(0, static_cast<int>(std::floor(cy - ry)));
    int y1 = std::min(s.h - 1, static_cast<int>(std::ceil(cy + ry)));
    for (int y = y0; y <= y1; ++y) {
        float half = rx;
        if (disc) {
            // Height of the row's centre as a share of the radius; at 0.6 the row reaches 0.8 of
            // rx to each side. Rows beyond 1 are skipped, which also keeps the square root from a
            // negative number, and a flat disc with ry of 0 avoids the division.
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

// Copies the top left part that both surfaces have. Equal widths mean the rows are contiguous in
// both, so a single memcpy does it all.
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

// The pixel and `ring` taps on an ellipse of radii (rx, ry), rounded to whole
// pixels and merged by offset: a tap that reads the same texel as another
// costs nothing more than a weight.
std::vector<Tap> ellipse_taps(int ring, double rx, double ry) {
    // The centre counts as one read, so a ring of 100 makes 101 reads in total. With radii 3 and
    // 5, steps 0, 1 and 99 all round to (3, 0) and merge into one tap with a count of 3.
    std::vector<Tap> t{{0, 0, 1}};
    for (int i = 0; i < ring; ++i) {
        double a = 2 * std::numbers::pi * i / ring;
        int dx = static_cast<int>(std::lround(std::cos(a) * rx)), dy = static_cast<int>(std::lround(std::sin(a) * ry));
        auto same = std::find_if(t.begin(), t.end(), [&](const Tap& o) { return o.dx == dx && o.dy == dy; });
        if (same != t.end()) ++same->count;
        else t.push_back({dx, dy, 1});
    }
    return t;
}

// One row of the filter's sum over the columns [x0, x1), whole blocks of 4
// pixels: 16-bit lanes kept in registers across the taps, then scaled back.
// `rows[t]` points at the row tap t reads, already moved by its offset.
using TapsRowFn = void (*)(const uint8_t* const* rows, const uint16_t* counts, size_t taps, uint8_t* out, size_t x0,
                           size_t x1, uint16_t scale);

#if defined(__x86_64__) || defined(__i386__)
// The span must be a multiple of 4 pixels, as each turn stores 4. Sums stay within 16 bits while
// the counts total at most 257, since 257 * 255 = 65535; the 101 reads of the larger filter reach
// 25755.
void taps_row_sse2(const uint8_t* const* rows, const uint16_t* counts, size_t taps, uint8_t* out, size_t x0,
                   size_t x1, uint16_t scale) {
    const __m128i zero = _mm_setzero_si128(), sc = _mm_set1_epi16(static_cast<short>(scale));
    for (size_t x = x0; x < x1; x += 4) {
        __m128i lo = zero, hi = zero;
        for (size_t t = 0; t < taps; ++t) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + x * 4));
            __m128i k = _mm_set1_epi16(static_cast<short>(counts[t]));
            // The low half widens the first two pixels to 16 bits a channel and the high half the
            // other two.
            lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), k));
            hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), k));
        }
        // The unsigned high half of the product is (sum * scale) >> 16, which is at most 255 here,
        // so the saturating pack changes nothing.
        __m128i px = _mm_packus_epi16(_mm_mulhi_epu16(lo, sc), _mm_mulhi_epu16(hi, sc));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), px);
    }
}

// The same 8 pixels at a time where the processor has AVX2, as the back end
// itself may use it.
__attribute__((target("avx2"))) void taps_row_avx2(const uint8_t* const* rows, const uint16_t* counts, size_t taps,
                                                   uint8_t* out, size_t x0, size_t x1, uint16_t scale) {
    // The target attribute lets this compile in a build without AVX2, so it may be called only
    // after the processor check in pick_taps_row.
    const __m256i zero = _mm256_setzero_si256(), sc = _mm256_set1_epi16(static_cast<short>(scale));
    size_t x = x0;
    for (; x + 8 <= x1; x += 8) {
        __m256i lo = zero, hi = zero;
        for (size_t t = 0; t < taps; ++t) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + x * 4));
            __m256i k = _mm256_set1_epi16(static_cast<short>(counts[t]));
            // Unpacking works inside each 128-bit half, and so does the pack below, so the pixels
            // come out in order without a permute.
            lo = _mm256_add_epi16(lo, _mm256_mullo_epi16(_mm256_unpacklo_epi8(v, zero), k));
            hi = _mm256_add_epi16(hi, _mm256_mullo_epi16(_mm256_unpackhi_epi8(v, zero), k));
        }
        __m256i px = _mm256_packus_epi16(_mm256_mulhi_epu16(lo, sc), _mm256_mulhi_epu16(hi, sc));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4), px);
    }
    // A span that is a multiple of 4 but not of 8 leaves one block of 4 pixels for the narrower
    // version.
    if (x < x1) taps_row_sse2(rows, counts, taps, out, x, x1, scale);
}

TapsRowFn pick_taps_row() { return __builtin_cpu_supports("avx2") ? taps_row_avx2 : taps_row_sse2; }
#else
// Same arithmetic and the same 4-pixel blocks for other processors, one channel at a time.
void taps_row_plain(const uint8_t* const* rows, const uint16_t* counts, size_t taps, uint8_t* out, size_t x0,
                    size_t x1, uint16_t scale) {
    for (size_t x = x0; x < x1; x += 4) {
        uint16_t acc[16] = {};
        for (size_t t = 0; t < taps; ++t)
            for (size_t i = 0; i < 16; ++i) acc[i] = static_cast<uint16_t>(acc[i] + rows[t][x * 4 + i] * counts[t]);
        for (size_t i = 0; i < 16; ++i) out[x * 4 + i] = static_cast<uint8_t>((acc[i] * scale) >> 16);
    }
}

TapsRowFn pick_taps_row() { return taps_row_plain; }
#endif

// The filter's sum of nearest reads a pixel, clamped at the edges and scaled
// back: the least a filter of those reads costs.
void taps_pass(Surface src, Surface dst, const std::vector<Tap>& taps) {
    // Chosen on the first call and kept, so the processor is not queried for each pass.
    static const TapsRowFn row_fn = pick_taps_row();
    const size_t w = static_cast<size_t>(src.w);
    uint32_t reads = 0;
    // Only the sideways reach matters for the inner columns; vertical offsets are handled by
    // clamping the row.
    int reach = 0;
    std::vector<uint16_t> counts;
    for (const Tap& t : taps) {
        reads += t.count;
        reach = std::max(reach, std::abs(t.dx));
        counts.push_back(t.count);
    }
    // Division by the number of reads as a 16-bit fixed-point factor. It rounds down: 101 reads
    // give 648, and full white, 25755 * 648 >> 16, comes back as 254. There must be at least 2
    // reads, as 65536 itself does not fit.
    const auto scale = static_cast<uint16_t>(65536u / reads);
    // Columns where every tap stays inside the row, in whole blocks of 4 pixels.
    const size_t inner0 = static_cast<size_t>(reach);
    // For a width of 1920 and a reach of 3, 1914 rounds down to 1912, so the blocks cover columns
    // 3 to 1914 and the edge code does 3 columns on the left and 5 on the right.
    const size_t inner1 = inner0 + (w > 2 * inner0 ? (w - 2 * inner0) / 4 * 4 : 0);
    // Threads read rows that belong to other chunks, so dst must be a different array from src and
    // at least as large.
    engine::parallel_for(static_cast<size_t>(src.h), kRowsPerChunk, [&](size_t b, size_t e, size_t) {
        std::vector<const uint8_t*> rows(taps.size());
        for (size_t y = b; y < e; ++y) {
            for (size_t t = 0; t < taps.size(); ++t) {
                int sy = std::clamp(static_cast<int>(y) + taps[t].dy, 0, src.h - 1);
                // With a negative dx on the top row this points before the array; it is only read
                // from column reach onwards, where the offset is made good.
                rows[t] = reinterpret_cast<const uint8_t*>(src.px + static_cast<size_t>(sy) * w) +
                          static_cast<ptrdiff_t>(taps[t].dx) * 4;
            }
            auto* out = reinterpret_cast<uint8_t*>(dst.px + y * static_cast<size_t>(dst.w));
            row_fn(rows.data(), counts.data(), taps.size(), out, inner0, inner1, scale);
            // The few columns at the edges, clamped one by one.
            auto edge = [&](size_t x) {
                uint32_t sum[4] = {};
                for (size_t t = 0; t < taps.size(); ++t) {
                    int sx = std::clamp(static_cast<int>(x) + taps[t].dx, 0, src.w - 1);
                    // Takes the tap's offset back out to find the start of the row, then goes to
                    // the clamped column.
                    const uint8_t* p = rows[t] - static_cast<ptrdiff_t>(taps[t].dx) * 4 + static_cast<size_t>(sx) * 4;
                    for (int c = 0; c < 4; ++c) sum[c] += p[c] * taps[t].count;
                }
                for (int c = 0; c < 4; ++c)
                    out[x * 4 + static_cast<size_t>(c)] = static_cast<uint8_t>((sum[c] * scale) >> 16);
            };
            for (size_t x = 0; x < inner0; ++x) edge(x);
            for (size_t x = inner1; x < w; ++x) edge(x);
        }
    });
}

// Two reads a pixel: the pattern's red and the strip's colour it picks.
void lookup_pass(Surface src, Surface dst, const uint32_t* strip, uint32_t rot) {
    // The strip must hold 256 colours.
    const size_t w = static_cast<size_t>(std::min(src.w, dst.w));
    engine::parallel_for(static_cast<size_t>(std::min(src.h, dst.h)), kRowsPerChunk, [&](size_t b, size_t e, size_t) {
        for (size_t y = b; y < e; ++y) {
            const uint32_t* in = src.px + y * static_cast<size_t>(src.w);
            uint32_t* out = dst.px + y * static_cast<size_t>(dst.w);
            for (size_t x = 0; x < w; ++x) {
                uint32_t c = in[x];
                // Adding the rotation wraps at 256: a red of 250 with a rotation of 10 picks entry
                // 4. A negative rotation cast to unsigned wraps correctly too, -1 giving the entry
                // before. Colour comes from the strip, alpha from the pattern.
                out[x] = (strip[((c & 0xFF) + rot) & 0xFF] & 0x00FFFFFFu) | (c & 0xFF000000u);
            }
        }
    });
}

}  // namespace

// Draws a batch straight into the caller's pixels. Chunks run side by side, so where shapes of
// different chunks overlap, which colour ends on top is not fixed; this is good for timing, not
// for comparing images.
void cpu_shapes_draw(const engine::ShapeBatch& batch, uint32_t* pixels, int width, int height) {
    Surface s{pixels, width, height};
    int n = std::max(3, batch.circle_precision);
    // One entry more than there are segments, so that segment k can read k + 1 and the last one
    // closes the outline.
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
            // The four numbers change meaning with the kind: end points for a line, centre and
            // radii for an ellipse or disc, opposite corners for a rectangle, and just a and b for
            // a point.
            switch (sh.kind) {
                case engine::ShapeKind::Line: step_line(s, sh.a, sh.b, sh.c, sh.d, sh.rgba); break;
                case engine::ShapeKind::Ellipse:
                    for (size_t k = 0; k < static_cast<size_t>(n); ++k)
                        step_line(s, sh.a + sh.c * cs[k], sh.b + sh.d * sn[k], sh.a + sh.c * cs[k + 1],
                                  sh.b + sh.d * sn[k + 1], sh.rgba);
                    break;
                case engine::ShapeKind::Disc: fill_rows(s, sh.a, sh.b, sh.c, sh.d, true, sh.rgba); break;
                case engine::ShapeKind::Rect:
                    // Corners become centre and half size: 10 to 20 gives 15 and 5. The absolute
                    // value allows the corners in either order.
                    fill_rows(s, (sh.a + sh.c) / 2, (sh.b + sh.d) / 2, std::fabs(sh.c - sh.a) / 2,
                              std::fabs(sh.d - sh.b) / 2, false, sh.rgba);
                    break;
                case engine::ShapeKind::Point: put(s, static_cast<int>(sh.a), static_cast<int>(sh.b), sh.rgba); break;
            }
        }
    });
}

// Replays the frame's passes in order and returns the total in milliseconds, leaving the time of
// each pass in pass_ms. Surfaces outlive the call, so a feedback pass works on what the previous
// frame left.
double FrameFloor::run(const engine::Frame& frame) {
    using engine::PassKind;
    auto surface = [&](engine::SurfaceName name) {
        auto i = static_cast<size_t>(name);
        // Width 0 marks a surface that no pass has sized yet; it gets the frame's size, or 256 by
        // 1 for the strip. The array is allocated and zeroed only when its pixel count changes, so
        // later frames do not pay for it.
        if (width[i] == 0) {
            bool strip = name == engine::SurfaceName::Strip;
            width[i] = strip ? 256 : frame.width;
            height[i] = strip ? 1 : frame.height;
        }
        std::vector<uint32_t>& v = surfaces[i];
        size_t need = static_cast<size_t>(width[i]) * static_cast<size_t>(height[i]);
        if (v.size() != need) v.assign(need, 0);
        return Surface{v.data(), width[i], height[i]};
    };
    static const std::vector<Tap> blur = ellipse_taps(100, 3, 5), fade = ellipse_taps(16, 3, 2.25);
    pass_ms.assign(frame.passes.size(), 0);
    Clock::time_point start = Clock::now();
    for (size_t k = 0; k < frame.passes.size(); ++k) {
        const engine::Pass& p = frame.passes[k];
        Clock::time_point t0 = Clock::now();
        auto ti = static_cast<size_t>(p.target);
        switch (p.kind) {
            case PassKind::MakeSurface:
                // The new size must be stored before surface() is called, because that is what
                // resizes the array to match.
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
            // Quads are left out of the floor, so their time is close to 0.
            case PassKind::Quads: break;
            case PassKind::Feedback: {
                Surface t = surface(p.target);
                // Must match the surface's size exactly: after the swap this array is the surface,
                // and a different size would make the next surface() call wipe it.
                scratch.resize(surfaces[ti].size());
                // Written into a second array which then takes the surface's place: no copy.
                taps_pass(t, {scratch.data(), t.w, t.h}, p.filter == engine::Filter::Blur ? blur : fade);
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
                // Each row gets the same colours, at most 256 and no more than the surface is
                // wide.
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

// Sums what the last run stored, so it must be given the frame of that run. The second bound keeps
// it within pass_ms if nothing has been run yet.
double FrameFloor::kind_ms(const engine::Frame& frame, engine::PassKind kind) const {
    double ms = 0;
    for (size_t k = 0; k < frame.passes.size() && k < pass_ms.size(); ++k)
        if (frame.passes[k].kind == kind) ms += pass_ms[k];
    return ms;
}

// ---- child processes ------------------------------------------------------------

namespace {

// The pointers lead into the strings of v, which must outlive the result and stay unchanged. The
// closing null is how posix_spawn finds the end of the list.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
    std::vector<char*> out;
    for (const std::string& a : v) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Reaps the child with wait4, which reports the resources of that one process. Without a timeout
// it blocks, so the end time is not blurred by the 5 ms polling of the other branch. If the wait
// fails, the result is returned unfilled.
ChildRun finish(pid_t pid, Clock::time_point t0, double timeout_s) {
    ChildRun result;
    int status = 0;
    rusage usage{};
    if (timeout_s > 0) {
        // Polled, so that a child that hangs is ended rather than waited for for ever.
        Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(timeout_s));
        bool termed = false, killed = false;
        for (;;) {
            pid_t r = wait4(pid, &status, WNOHANG, &usage);
            if (r == pid) break;
            if (r < 0) return result;
            Clock::time_point now = Clock::now();
            // Past the deadline the child is asked to end once, and killed 2 seconds later if it
            // is still there. The loop goes on until wait4 returns it, so no zombie is left.
            if (!termed && now > deadline) {
                kill(pid, SIGTERM);
                termed = true;
            } else if (termed && !killed && now > deadline + std::chrono::seconds(2)) {
                kill(pid, SIGKILL);
                killed = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } else if (wait4(pid, &status, 0, &usage) != pid) {
        return result;
    }
    result.seconds = seconds_between(t0, Clock::now());
    // A death by signal follows the shell's convention: signal 9 gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    // Linux gives this in kilobytes.
    result.max_rss_kb = usage.ru_maxrss;
    result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return result;
}

// Runs a program to its end, collecting its standard output in out, or discarding it when out is
// null. argv must name at least the program, by path, since posix_spawn does not search PATH.
ChildRun spawn_and_wait(const std::vector<std::string>& argv, std::string* out) {
    std::vector<char*> args = c_strings(argv);
    int pipe_fds[2] = {-1, -1};
    if (out && pipe(pipe_fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out) {
        // The child's output becomes the pipe, after which its copies of both original ends are
        // closed.
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Taken before the spawn, so the measured time includes creating the process.
    Clock::time_point t0 = Clock::now();
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        // The parent's write end has to go before reading, or the read would never see the end of
        // the output.
        close(pipe_fds[1]);
        if (rc == 0) {
            // Read to the end before waiting: a child that fills the pipe would otherwise block
            // for ever while the parent waits for it to exit.
            char buf[4096];
            ssize_t n = 0;
            while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
        }
        close(pipe_fds[0]);
    }
    if (rc != 0) return {};
    return finish(pid, t0, 0);
}

}  // namespace

ChildRun run_child(const std::vector<std::string>& argv) { return spawn_and_wait(argv, nullptr); }

ChildRun run_child(const std::vector<std::string>& argv, std::string& out) {
    // The reader appends, so text from an earlier run has to go first. If the program does not
    // start, out stays empty.
    out.clear();
    return spawn_and_wait(argv, &out);
}

// Starts a child and returns at once; wait_child must be called later to reap it. The child gets
// this process's environment with extra_env on top, whose entries must each have the form
// NAME=value.
Child spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                  const std::string& stderr_file) {
    Child child;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        bool replaced = false;
        for (const std::string& x : extra_env) {
            // Comparing up to and including the '=' drops only the variable of that exact name, so
            // an override of PATH leaves PATHEXT alone.
            size_t eq = x.find('=');
            if (v.compare(0, eq + 1, x, 0, eq + 1) == 0) replaced = true;
        }
        if (!replaced) env.push_back(v);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // Built only once env is complete, because growing the vector could move the strings the
    // pointers lead to.
    std::vector<char*> args = c_strings(argv), envp = c_strings(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.empty() ? "/dev/null" : stderr_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    child.started = Clock::now();
    pid_t pid = 0;
    // The pid is stored only if the spawn worked; wait_child takes a pid of 0 or less as no child.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) child.pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

ChildRun wait_child(Child& child, double timeout_s) {
    if (child.pid <= 0) return {};
    ChildRun r = finish(child.pid, child.started, timeout_s);
    // Once reaped, the pid may be given to another process, so it is forgotten and a second wait
    // returns at once.
    child.pid = -1;
    return r;
}

// User and system time used so far by a process that may still be running, or -1 if its stat
// cannot be read or is too short.
double child_cpu_seconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command's name may hold spaces: the fields start after its closing parenthesis.
    size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::vector<std::string> fields;
    // Skips the parenthesis and the space after it, so that fields[0] is the state.
    size_t i = close + 2;
    while (i < text.size()) {
        size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        fields.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    // Fields 14 and 15 of stat (utime, stime), counted from the state (field 3).
    if (fields.size() < 13) return -1;
    // The state is field 3, so field n sits at index n - 3: 14 and 15 are at 11 and 12.
    double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
    // The kernel counts in clock ticks: at 100 a second, 250 ticks are 2.5 seconds.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Asks the kernel for the running executable, so the answer does not depend on argv[0] or the
// working directory. Empty on failure.
std::string self_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink does not end the text itself; the one byte held back in the call leaves room for
    // this.
    buf[n] = '\0';
    return buf;
}

}  // namespace bench
