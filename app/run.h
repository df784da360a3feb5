// A whole run of the program: the platform, the world, the renderer, the
// script and live input, step after step until the end.
#pragma once
#include "app/options.h"

namespace app {

// Returns the process exit code.
int run_program(const Options& options);

}  // namespace app
