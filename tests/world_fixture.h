// A world started as the program starts it, on a fixed seed and display size.
#pragma once
#include <initializer_list>

#include "control/world.h"
#include "engine/input.h"

namespace testing_support {

inline control::World make_world(uint64_t seed = 1, int w = 1920, int h = 1080) {
    control::World world;
    control::RunConfig config;
    config.display_width = w;
    config.display_height = h;
    config.seed = seed;
    // The palette path is built from WHORL_SOURCE_DIR, and every field must be set before startup
    // takes the config.
    config.palettes_dir = std::string(WHORL_SOURCE_DIR) + "/data/Palettes";
    control::startup(world, config);
    return world;
}

inline engine::StepInput keys(std::initializer_list<int> held, std::initializer_list<int> pressed = {},
                              double mx = 0, double my = 0) {
    engine::StepInput in;
    for (int k : held) in.held[k] = true;
    // A pressed key is marked held as well, so keys({}, {k}) sets both flags while keys({k}) sets
    // held alone.
    for (int k : pressed) in.pressed[k] = in.held[k] = true;
    in.mouse_x = mx;
    in.mouse_y = my;
    return in;
}

// For a key kept down over several steps, send press once and then hold, since each press marks
// the key as newly pressed again.
inline engine::StepInput press(int key, double mx = 0, double my = 0) { return keys({}, {key}, mx, my); }
inline engine::StepInput hold(int key, double mx = 0, double my = 0) { return keys({key}, {}, mx, my); }
// The mouse still gets a position: left out, it is 0, 0, not where the step before had it.
inline engine::StepInput nothing(double mx = 0, double my = 0) { return keys({}, {}, mx, my); }

}  // namespace testing_support
