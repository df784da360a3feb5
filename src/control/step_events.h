// The Controller's events, one function each; step_simulation calls them in
// the engine's order.
#pragma once
#include "control/world.h"
#include "engine/input.h"

namespace control {

// Key-held events, then key-pressed events, each in ascending key code.
void controller_keys(World& w, const engine::StepInput& input);
void controller_step(World& w);
// Key A: thirteen settings drawn at random.
void randomise_settings(World& w);

}  // namespace control
