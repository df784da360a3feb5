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
    bool help = false;
    bool version = false;
};

enum class ParseResult { Run, Exit, Error };

// The largest surface drawn, the room times --scale: as many pixels a side as
// both back ends can make (GL's GL_MAX_TEXTURE_SIZE is commonly 16384), and
// in all 2^27 (512 MB of RGBA a surface, 15360x8640 the largest 16:9 one).
inline constexpr int kMostSurfaceSide = 16384;
inline constexpr int64_t kMostSurfacePixels = int64_t{1} << 27;
// Empty when a room of `width` x `height` can be drawn at `scale`; else why not, in words.
std::string surface_size_problem(int width, int height, int scale);

// Fills `options`; on Error, `error` holds one line naming the option.
ParseResult parse_options(int argc, const char* const* argv, Options& options, std::string& error);
const char* usage_text();

}  // namespace app
