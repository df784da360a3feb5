// A whole run of the program: the platform, the world, the renderer, the
// script and live input, step after step until the end.
#pragma once
#include "app/options.h"

namespace app {

// Returns the process exit code.
int run_program(const Options& options);

// The data folder beside the program: the build tree's copy, or the installed one.
std::string default_data_dir();

}  // namespace app
