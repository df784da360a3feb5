// The whole state of a run as JSON, for tests and for repeating patterns.
// Whole numbers up to 2^53 are written as plain digits, every other number in
// the shortest form that reads back as the same double.
#pragma once
#include <cstdint>
#include <string>

#include "control/world.h"

namespace app {

std::string state_json(const control::World& w, uint64_t step);

// Written beside `path` and put in its place only when whole, so a failure (a
// full disk, no memory for the text) never destroys a dump that stood there;
// nothing planted beside it is written through. False with one line in
// `error`: "cannot write 'PATH': cause".
bool write_dump(const std::string& path, const control::World& w, uint64_t step, std::string& error);

}  // namespace app
