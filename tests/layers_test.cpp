// The house's rules, read off the sources: includes point down, from app over
// render over control over tools over particles, palettes beside them and the
// engine core at the ground; only a back-end folder includes its library's
// headers, and nothing above the engine includes a back end but `backends`,
// which makes them and which nothing in src/ includes. Some of those headers
// sit on the compiler's default path, so linking alone cannot forbid them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What each folder of src/ may include of the others.
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"engine", {"engine"}},
    {"particles", {"particles", "engine"}},
    {"tools", {"tools", "particles", "engine"}},
    {"palettes", {"palettes", "engine"}},
    {"control", {"control", "tools", "particles", "palettes", "engine"}},
    {"render", {"render", "control", "tools", "particles", "palettes", "engine"}},
    {"gl", {"gl", "engine"}},
    {"software", {"software", "engine"}},
    {"window", {"window", "engine"}},
    {"headless", {"headless", "engine"}},
    {"image", {"image", "engine"}},
    {"fonts", {"fonts", "engine"}},
    {"video", {"video", "engine"}},
    {"backends", {"backends", "gl", "software", "headless", "engine"}},
    {"web", {"web", "engine"}},
};

// System headers of the libraries the back ends wrap, and the folder allowed each.
struct Library {
    const char* prefix;
    std::set<std::string> folders;
};
const Library kLibraries[] = {
    {"SDL", {"window"}},         {"epoxy/", {"gl", "window", "headless"}}, {"GL/", {}},
    {"GLES", {}},                {"EGL/", {}},                             {"ft2build", {"fonts"}},
    {"freetype", {"fonts"}},     {"fontconfig/", {"fonts"}},              {"png", {"image"}},
    {"X11/", {}},                {"wayland", {}},
    {"libavcodec/", {"video"}},  {"libavformat/", {"video"}},              {"libavutil/", {"video"}},
    {"libswscale/", {"video"}},  {"emscripten", {"web"}},
};

struct Include {
    std::string file;
    int line;
    std::string name;
    bool system;  // <...>
};

std::vector<Include> includes_of(const fs::path& file) {
    std::vector<Include> out;
    std::ifstream in(file);
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        size_t at = text.find_first_not_of(" \t");
        if (at == std::string::npos || text.compare(at, 8, "#include") != 0) continue;
        size_t open = text.find_first_of("<\"", at + 8);
        if (open == std::string::npos) continue;
        size_t close = text.find(text[open] == '<' ? '>' : '"', open + 1);
        if (close == std::string::npos) continue;
        out.push_back({file.string(), line, text.substr(open + 1, close - open - 1), text[open] == '<'});
    }
    return out;
}

TEST(Layers, IncludesPointDownAndLibrariesStayInTheirBackEnds) {
    fs::path src = fs::path(WHORL_SOURCE_DIR) / "src";
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        fs::path ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".glsl")) continue;
        std::string folder = fs::relative(entry.path(), src).begin()->string();
        auto rules = kMayInclude.find(folder);
        ASSERT_NE(rules, kMayInclude.end()) << "a folder the rules do not know: src/" << folder;
        ++files;
        for (const Include& inc : includes_of(entry.path())) {
            for (const Library& lib : kLibraries) {
                if (inc.system && inc.name.rfind(lib.prefix, 0) == 0) {
                    EXPECT_TRUE(lib.folders.count(folder))
                        << inc.file << ":" << inc.line << " includes <" << inc.name << ">, which only its back end may";
                }
            }
            if (inc.system) continue;
            size_t slash = inc.name.find('/');
            if (slash == std::string::npos) continue;
            std::string target = inc.name.substr(0, slash);
            if (!kMayInclude.count(target)) continue;  // generated files (gl/shaders/...) and the like
            EXPECT_TRUE(rules->second.count(target))
                << inc.file << ":" << inc.line << " (" << folder << ") includes \"" << inc.name << "\"";
        }
    }
    EXPECT_GT(files, 40u) << "the sources were found";
}

// The rule is only worth its test if it catches a breach: a fixture folder
// holding one shows it.
TEST(Layers, TheRuleCatchesAForbiddenInclude) {
    fs::path dir = fs::path(testing::TempDir()) / "layers_fixture";
    fs::create_directories(dir);
    std::ofstream(dir / "bad.cpp") << "#include \"render/frame.h\"\n  #include <SDL2/SDL.h>\n#include <vector>\n";
    std::vector<Include> inc = includes_of(dir / "bad.cpp");
    ASSERT_EQ(inc.size(), 3u);
    EXPECT_EQ(inc[0].name, "render/frame.h");
    EXPECT_FALSE(inc[0].system);
    EXPECT_EQ(inc[1].name, "SDL2/SDL.h");
    EXPECT_TRUE(inc[1].system);
    EXPECT_EQ(inc[1].line, 2);
    EXPECT_FALSE(kMayInclude.at("particles").count("render"));
}

}  // namespace
