// The Controller's create event: seeds the generator, sizes the room to the
// display and gives every setting its start value.
#include <cstdio>

#include "control/palette_control.h"
#include "control/world.h"
#include "engine/colour.h"
#include "engine/compare.h"
#include "engine/random.h"

namespace control {

particles::Birth birth_now(const World& w) {
    particles::Birth b{};
    b.speed = w.g.size;
    b.ang = w.g.ang;
    b.jitter = engine::real_eq(w.g.jitter, 1) ? 1 : 0;
    b.chosen[0] = static_cast<uint8_t>(engine::real_index(w.g.cc[0]));
    b.chosen[1] = static_cast<uint8_t>(engine::real_index(w.g.cc[1]));
    return b;
}

particles::ColourTables colour_tables(const World& w) {
    return {w.g.hue.data(), w.g.col.data(), w.g.col.size()};
}

void startup(World& w, const RunConfig& config) {
    // Everything from the last run goes: instances, requests, and the settings
    // go back to their start values (control/settings.h).
    World fresh;
    fresh.ctl.hud_hidden = w.ctl.hud_hidden;
    fresh.parts = std::move(w.parts);
    particles::particles_clear(fresh.parts);  // keep the arrays' memory for the new run
    w = std::move(fresh);

    if (config.seed) {
        engine::random_seed(w.rng, *config.seed);
        w.seed = *config.seed;
    } else {
        w.seed = engine::randomize(w.rng);
    }
    w.room_width = config.display_width;
    w.room_height = config.display_height;

    Globals& g = w.g;
    Controller& c = w.ctl;
    for (double temp = 0; engine::real_lt(temp, c.cols); temp += 1) {
        g.hue.push_back(temp * 255 / c.cols);
        g.col.push_back(engine::make_color_hsv(g.hue.back(), 255, 255));
    }
    g.cc[0] = static_cast<double>(engine::irandom(w.rng, static_cast<long long>(c.cols) - 1));
    g.cc[1] = static_cast<double>(engine::irandom(w.rng, static_cast<long long>(c.cols) - 1));

    palette_startup(w, config.palettes_dir);
}

}  // namespace control
