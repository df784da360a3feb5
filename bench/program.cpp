// The program in this process: its platform and back end, and worlds to run.
#include "bench/support.h"

#include <random>

#include "backends/make_backend.h"
#include "gl/gl_backend.h"

namespace bench {

// ---- the program in this process ------------------------------------------------

std::unique_ptr<Program> program_open(std::string& error) {
    auto p = std::make_unique<Program>();
    const char* forced = std::getenv("WHORL_BENCH_RENDERER");
    std::string force = forced ? forced : "";
    app::PlatformOptions po;
    po.headless = true;
    po.width = kScreenWidth;
    po.height = kScreenHeight;
    // Picked as the program picks, headless: the platform's own context is asked.
    backends::Choice choice = backends::Choice::Auto;
    if (!force.empty() && !backends::choice_from_name(force, choice)) {
        error = "WHORL_BENCH_RENDERER: expected " + std::string(backends::kChoiceNames) + ", got '" + force + "'";
        return nullptr;
    }
    backends::Pick pick = backends::pick_backend(choice, false);
    po.opengl = backends::pick_needs_gl(pick);
    p->platform = app::platform_open(po, error);
    if (!p->platform) return nullptr;
    if (po.opengl) p->renderer_name = gl::renderer_name();
    p->backend = backends::make_backend(pick, kScreenWidth, kScreenHeight, error);
    p->why = pick.why;
    if (!p->backend) {
        if (error.empty()) error = "the back end could not be made";
        app::platform_close(p->platform);
        return nullptr;
    }
    return p;
}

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

}  // namespace bench
