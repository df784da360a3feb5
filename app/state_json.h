// The whole state of a run as JSON, for tests and for repeating patterns.
// Whole numbers up to 2^53 are written as plain digits, every other number in
// the shortest form that reads back as the same double.
#pragma once
#include <cstdint>
#include <string>

#include "control/world.h"

namespace app {

std::string state_json(const control::World& w, uint64_t step);

}  // namespace app
