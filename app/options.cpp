#include "app/options.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace app {

namespace {

bool parse_u64(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// More threads than this would only wait on one another.
constexpr uint64_t kMaxThreads = 1024;

bool parse_size(std::string_view s, int& w, int& h) {
    size_t x = s.find_first_of("xX");
    if (x == std::string_view::npos) return false;
    uint64_t a = 0, b = 0;
    if (!parse_u64(s.substr(0, x), a) || !parse_u64(s.substr(x + 1), b)) return false;
    if (a < 1 || b < 1 || a > 16384 || b > 16384) return false;
    w = static_cast<int>(a);
    h = static_cast<int>(b);
    return true;
}

}  // namespace

const char* usage_text() {
    return "Usage: whorlcraft [options]\n"
           "\n"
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

ParseResult parse_options(int argc, const char* const* argv, Options& o, std::string& error) {
    bool& size_given = o.size_given;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool has_inline = false;
        if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_inline = true;
        }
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
        if (arg == "--help" || arg == "-h") {
            if (!no_value()) return ParseResult::Error;
            o.help = true;
        } else if (arg == "--version") {
            if (!no_value()) return ParseResult::Error;
            o.version = true;
        } else if (arg == "--windowed") {
            if (!no_value()) return ParseResult::Error;
            o.windowed = true;
        } else if (arg == "--headless") {
            if (!no_value()) return ParseResult::Error;
            o.headless = true;
        } else if (arg == "--size") {
            if (!take_value(v)) return ParseResult::Error;
            if (!parse_size(v, o.width, o.height)) {
                error = "--size: expected WxH with whole numbers from 1 to 16384, got '" + std::string(v) + "'";
                return ParseResult::Error;
            }
            size_given = true;
        } else if (arg == "--seed") {
            if (!take_value(v)) return ParseResult::Error;
            uint64_t n = 0;
            if (!parse_u64(v, n)) {
                error = "--seed: expected a whole number from 0 to 18446744073709551615, got '" + std::string(v) + "'";
                return ParseResult::Error;
            }
            o.seed = n;
        } else if (arg == "--data") {
            if (!take_value(v)) return ParseResult::Error;
            if (v.empty()) {
                error = "--data: expected a folder";
                return ParseResult::Error;
            }
            o.data_dir = v;
        } else if (arg == "--script") {
            if (!take_value(v)) return ParseResult::Error;
            if (v.empty()) {
                error = "--script: expected a file";
                return ParseResult::Error;
            }
            o.script = v;
        } else if (arg == "--dump-at-exit") {
            if (!take_value(v)) return ParseResult::Error;
            if (v.empty()) {
                error = "--dump-at-exit: expected a file";
                return ParseResult::Error;
            }
            o.dump_at_exit = v;
        } else if (arg == "--record" || arg == "--video") {
            if (!take_value(v)) return ParseResult::Error;
            if (v.empty()) {
                error = std::string(arg) + ": expected a file";
                return ParseResult::Error;
            }
            (arg == "--record" ? o.record : o.video) = v;
        } else if (arg == "--scale") {
            if (!take_value(v)) return ParseResult::Error;
            uint64_t n = 0;
            if (!parse_u64(v, n) || n < 1 || n > 8) {
                error = "--scale: expected a whole number from 1 to 8, got '" + std::string(v) + "'";
                return ParseResult::Error;
            }
            o.scale = static_cast<int>(n);
        } else if (arg == "--threads") {
            if (!take_value(v)) return ParseResult::Error;
            uint64_t n = 0;
            if (!parse_u64(v, n) || n > kMaxThreads) {
                error = "--threads: expected a whole number from 0 to " + std::to_string(kMaxThreads) + ", got '" +
                        std::string(v) + "'";
                return ParseResult::Error;
            }
            o.threads = static_cast<unsigned>(n);
        } else if (arg == "--renderer") {
            if (!take_value(v)) return ParseResult::Error;
            if (v == "auto") o.renderer = RendererChoice::Auto;
            else if (v == "gl") o.renderer = RendererChoice::Gl;
            else if (v == "software") o.renderer = RendererChoice::Software;
            else {
                error = "--renderer: expected gl, software or auto, got '" + std::string(v) + "'";
                return ParseResult::Error;
            }
        } else if (arg == "--steps") {
            if (!take_value(v)) return ParseResult::Error;
            uint64_t n = 0;
            if (!parse_u64(v, n)) {
                error = "--steps: expected a whole number, got '" + std::string(v) + "'";
                return ParseResult::Error;
            }
            o.steps = n;
        } else {
            error = "unknown option '" + std::string(argv[i]) + "' (see --help)";
            return ParseResult::Error;
        }
    }
    if (o.help || o.version) return ParseResult::Exit;
    if (!o.video.empty() && !o.video.ends_with(".mp4") && !o.video.ends_with(".webm")) {
        error = "--video: the file's name must end in .mp4 (H.264) or .webm (VP9), got '" + o.video + "'";
        return ParseResult::Error;
    }
    if (o.windowed && o.headless) {
        error = "--windowed and --headless cannot be combined";
        return ParseResult::Error;
    }
    if (o.headless && o.script.empty() && !o.steps) {
        error = "--headless needs --script FILE or --steps N, to know when to end";
        return ParseResult::Error;
    }
    if (!size_given) {
        if (o.windowed) o.width = 1280, o.height = 720;
        if (o.headless) o.width = 1920, o.height = 1080;
    } else if (!o.windowed && !o.headless) {
        error = "--size applies only with --windowed or --headless";
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

}  // namespace app
