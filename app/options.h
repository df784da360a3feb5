// The command line.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "backends/make_backend.h"

namespace app {

using RendererChoice = backends::Choice;  // --renderer

struct Options {
    bool windowed = false;
    bool headless = false;
    int width = 0, height = 0;  // --size; 0 means the mode's default
    bool size_given = false;    // --size was given (a script's `size` then yields to it)
    std::optional<uint64_t> seed;
    std::string data_dir;  // empty: the data folder beside the program
    std::string script;
    std::optional<uint64_t> steps;
    std::string dump_at_exit;  // the state is written here when the run ends
    unsigned threads = 0;      // --threads; 0 means one per core
    RendererChoice renderer = RendererChoice::Auto;
    std::string record;  // --record: the session is written here as a script
    int scale = 1;       // --scale: surfaces and the screen drawn at this many times the room
    std::string video;   // --video: every step's frame goes into this .mp4 or .webm
    std::string poster;  // --poster: the script's last frame, as F12 saves it, at --scale
    bool help = false;
    bool version = false;
};

enum class ParseResult { Run, Exit, Error };

// Empty when a room of `width` x `height` at `scale` fits a surface both back
// ends can make: 16384 pixels a side (GL's GL_MAX_TEXTURE_SIZE commonly) and
// 2^27 in all (512 MB of RGBA, 1920x1080 at 8); else why not, in words.
std::string surface_size_problem(int width, int height, int scale);

// Fills `options`; on Error, `error` holds one line naming the option.
ParseResult parse_options(int argc, const char* const* argv, Options& options, std::string& error);
const char* usage_text();

}  // namespace app
