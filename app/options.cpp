/*
 * Turns the command line into an Options value. A loop reads the arguments in turn, looks each up
 * in two tables and then in a chain of special cases, and stores what it finds. Conflicts between
 * options are judged only after the loop, so their order on the command line does not matter.
 * There --poster also becomes a headless run and default sizes are filled in. The first problem
 * ends the parse with one message in `error`.
 */
#include "app/options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace app {

namespace {

// The whole text has to be the number: from_chars stops at the first character it cannot use, so
// "12x" is caught by comparing `end` with the end of the text. Signs and leading spaces are
// refused, and a number too big for 64 bits comes back as an error in `ec`.
bool parse_u64(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// More threads than this would only wait on one another.
constexpr uint64_t kMaxThreads = 1024;

// Options that only switch a field on, and those that name a file or folder.
struct Switch {
    std::string_view name;
    bool Options::*field;
};
// Each entry pairs a name with a pointer to a member of Options, so another switch needs a field
// and an entry here but no change to the loop. Two names may share a field, as --help and -h do.
constexpr Switch kSwitches[] = {{"--help", &Options::help}, {"-h", &Options::help}, {"--version", &Options::version},
                                {"--windowed", &Options::windowed}, {"--headless", &Options::headless}};
struct PathOption {
    std::string_view name;
    std::string Options::*field;
    const char* what;
};
const PathOption kPaths[] = {{"--data", &Options::data_dir, "a folder"}, {"--script", &Options::script, "a file"},
                             {"--dump-at-exit", &Options::dump_at_exit, "a file"},
                             {"--record", &Options::record, "a file"}, {"--video", &Options::video, "a file"}};

// "1280x720" splits at index 4 into 1280 and 720. A second x, as in "1x2x3", leaves "2x3" for the
// height, which parse_u64 refuses. `w` and `h` are written only once both numbers have passed.
bool parse_size(std::string_view s, int& w, int& h) {
    size_t x = s.find_first_of("xX");
    if (x == std::string_view::npos) return false;
    uint64_t a = 0, b = 0;
    if (!parse_u64(s.substr(0, x), a) || !parse_u64(s.substr(x + 1), b)) return false;
    // Checked while still 64 bits wide, so the casts to int below cannot lose anything.
    if (a < 1 || b < 1 || a > 16384 || b > 16384) return false;
    w = static_cast<int>(a);
    h = static_cast<int>(b);
    return true;
}

}  // namespace

const char* usage_text() {
    return "Usage: whorlcraft [options] [FILE]\n"
           "\n"
           "  FILE             a script, or a picture saved with F12, to replay (as --script)\n"
           "  --windowed       a window of --size instead of full screen\n"
           "  --size WxH       the display size for --windowed (default 1280x720)\n"
           "                   and --headless (default 1920x1080)\n"
           "  --headless       no window: draw off-screen; needs --script or --steps\n"
           "  --seed N         seed the random generator with N (a whole number), so a run repeats exactly\n"
           "  --data DIR       the folder that holds Palettes (default: the data folder beside the program)\n"
           "  --script FILE    drive the run from a script of commands\n"
           "  --steps N        end after N steps\n"
           "  --dump-at-exit FILE  write the state as JSON when the run ends\n"
           "  --record FILE    write the session as a script that replays it exactly\n"
           "  --scale K        draw the picture at K times the room's size (1 to 8), for posters\n"
           "  --poster K FILE  replay --script headless at --scale K and write its last frame\n"
           "                   into FILE as F12 saves it: without the HUD, its recipe inside\n"
           "  --video FILE     write every step's frame into a video at 60 frames a second:\n"
           "                   H.264 for a .mp4 name, VP9 for .webm\n"
           "  --threads N      simulate and draw on N threads (default 0: one per core)\n"
           "  --renderer R     who draws: gl (OpenGL, for a real GPU), software (the CPU's\n"
           "                   threads) or auto (the default: software when the OpenGL\n"
           "                   driver is itself a software one, llvmpipe, softpipe or\n"
           "                   swrast, as on machines without a GPU; gl otherwise)\n"
           "  --version        print the version and exit\n"
           "  --help           print this help and exit\n";
}

// Fields are set as the arguments are read, so after an Error `o` may be partly filled. An
// option's value given twice ends up as the later one.
ParseResult parse_options(int argc, const char* const* argv, Options& o, std::string& error) {
    bool& size_given = o.size_given;
    bool scale_given = false;
    int poster_scale = 1;
    std::string_view file;  // the one argument that is not an option: the script
    auto refuse = [&](std::string why) {
        error = std::move(why);
        return ParseResult::Error;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool has_inline = false;
        // Splits "--seed=7" into "--seed" and "7" at the first =, so a value may itself hold one.
        // Without two leading dashes nothing is split, and a file called a=b stays whole.
        if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_inline = true;
        }
        // An inline value wins, even the empty one of "--seed="; otherwise the next argument is
        // used, and moving `i` on keeps the loop from reading it again as an option.
        auto take_value = [&](std::string_view& out) {
            if (has_inline) {
                out = value;
                return true;
            }
            if (i + 1 >= argc) {
                error = std::string(arg) + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto no_value = [&]() {
            if (!has_inline) return true;
            error = std::string(arg) + " takes no value";
            return false;
        };
        std::string_view v;
        auto bad = [&](const std::string& expected) {  // the value is not the `expected` kind
            error = std::string(arg) + ": expected " + expected + ", got '" + std::string(v) + "'";
            return ParseResult::Error;
        };
        // A whole number from `lo` to `hi` as the option's value in `n`; false once `error` says why not.
        uint64_t n = 0;
        // Text that is no number and a number out of range get the same message. Only the text
        // that bad() leaves in `error` matters here, so its result is dropped.
        auto whole = [&](uint64_t lo, uint64_t hi, const std::string& expected) {
            if (!take_value(v)) return false;
            if (parse_u64(v, n) && n >= lo && n <= hi) return true;
            bad(expected);
            return false;
        };
        if (const Switch* f = std::ranges::find(kSwitches, arg, &Switch::name); f != std::end(kSwitches)) {
            if (!no_value()) return ParseResult::Error;
            o.*(f->field) = true;
        } else if (const PathOption* p = std::ranges::find(kPaths, arg, &PathOption::name); p != std::end(kPaths)) {
            if (!take_value(v)) return ParseResult::Error;
            // An empty field means further down that the option was not given, so "--script="
            // cannot be let through.
            if (v.empty()) return refuse(std::string(arg) + ": expected " + p->what);
            o.*(p->field) = v;
        } else if (arg == "--size") {
            if (!take_value(v)) return ParseResult::Error;
            if (!parse_size(v, o.width, o.height)) return bad("WxH with whole numbers from 1 to 16384");
            size_given = true;
        } else if (arg == "--seed") {
            if (!whole(0, UINT64_MAX, "a whole number from 0 to 18446744073709551615")) return ParseResult::Error;
            o.seed = n;
        } else if (arg == "--scale") {
            if (!whole(1, 8, "a whole number from 1 to 8")) return ParseResult::Error;
            o.scale = static_cast<int>(n);
            scale_given = true;
        } else if (arg == "--poster") {
            // Takes two values: the scale through whole(), inline or as the next argument, and
            // then the file, so "--poster 4 a.png" and "--poster=4 a.png" both work.
            if (!whole(1, 8, "a scale from 1 to 8 and a file: --poster K FILE")) return ParseResult::Error;
            poster_scale = static_cast<int>(n);
            // A leading dash is taken for the next option, so in "--poster 4 --threads 2" the
            // absent file is reported instead of --threads becoming its name.
            if (i + 1 >= argc || argv[i + 1][0] == '\0' || argv[i + 1][0] == '-')
                return refuse("--poster needs a file after its scale: --poster K FILE");
            o.poster = argv[++i];
        } else if (!arg.empty() && arg[0] != '-') {
            if (!file.empty())
                return refuse("one file to replay, not two: '" + std::string(file) + "' and '" + std::string(arg) +
                              "'");
            file = arg;
        } else if (arg == "--threads") {
            if (!whole(0, kMaxThreads, "a whole number from 0 to " + std::to_string(kMaxThreads)))
                return ParseResult::Error;
            o.threads = static_cast<unsigned>(n);
        } else if (arg == "--renderer") {
            if (!take_value(v)) return ParseResult::Error;
            if (!backends::choice_from_name(v, o.renderer)) return bad(backends::kChoiceNames);
        } else if (arg == "--steps") {
            if (!whole(0, UINT64_MAX, "a whole number")) return ParseResult::Error;
            o.steps = n;
        } else {
            return refuse("unknown option '" + std::string(argv[i]) + "' (see --help)");
        }
    }
    // Comes before the checks on combinations, so --help works beside options that clash; a
    // mistake found in the loop has already returned.
    if (o.help || o.version) return ParseResult::Exit;
    if (!file.empty() && !o.script.empty())
        return refuse("a file to replay and --script cannot both be given ('" + std::string(file) + "' and '" +
                      o.script + "')");
    if (!file.empty()) o.script = file;
    if (!o.poster.empty()) {
        if (o.script.empty()) return refuse("--poster needs the script or picture to replay: --script FILE");
        if (o.windowed) return refuse("--poster draws headless: it cannot be combined with --windowed");
        // `o.scale` is 1 when --scale was not given, so the flag is needed to tell that from a
        // real conflict.
        if (scale_given && o.scale != poster_scale)
            return refuse("--scale " + std::to_string(o.scale) + " and --poster " + std::to_string(poster_scale) +
                          " give two scales");
        // Set before the checks below, which then treat a poster as a headless run: it may have
        // --size and otherwise gets 1920x1080.
        o.headless = true, o.scale = poster_scale;
    }
    if (!o.video.empty() && !o.video.ends_with(".mp4") && !o.video.ends_with(".webm"))
        return refuse("--video: the file's name must end in .mp4 (H.264) or .webm (VP9), got '" + o.video + "'");
    if (o.windowed && o.headless) return refuse("--windowed and --headless cannot be combined");
    // Asks whether --steps was given, not for its number, so --steps 0 passes.
    if (o.headless && o.script.empty() && !o.steps)
        return refuse("--headless needs --script FILE or --steps N, to know when to end");
    if (!size_given) {
        if (o.windowed) o.width = 1280, o.height = 720;
        if (o.headless) o.width = 1920, o.height = 1080;
    } else if (!o.windowed && !o.headless) {
        return refuse("--size applies only with --windowed or --headless");
    }
    // Comes last because the poster and the defaults above can still change the scale or the size.
    if (std::string why = surface_size_problem(o.width, o.height, o.scale); !why.empty())
        return refuse("--size and --scale: " + why);
    return ParseResult::Run;
}

}  // namespace app
