// The command line and the script language.
#include <gtest/gtest.h>

#include "app/options.h"
#include "app/script.h"

namespace {

struct OptionCase {
    std::vector<const char*> args;
    app::ParseResult result;
    const char* error_contains;
};

TEST(Options, AcceptAndRejectAsDocumented) {
    const OptionCase cases[] = {
        {{}, app::ParseResult::Run, ""},
        {{"--help"}, app::ParseResult::Exit, ""},
        {{"--version"}, app::ParseResult::Exit, ""},
        {{"--headless", "--steps", "10"}, app::ParseResult::Run, ""},
        {{"--headless", "--script=a.txt", "--seed", "7"}, app::ParseResult::Run, ""},
        {{"--windowed", "--size", "800x600"}, app::ParseResult::Run, ""},
        {{"--bogus"}, app::ParseResult::Error, "--bogus"},
        {{"--headless"}, app::ParseResult::Error, "--headless"},
        {{"--seed", "-3", "--headless", "--steps", "1"}, app::ParseResult::Error, "--seed"},
        {{"--seed"}, app::ParseResult::Error, "--seed needs a value"},
        {{"--windowed", "--size", "800by600"}, app::ParseResult::Error, "--size"},
        {{"--windowed", "--size", "0x600"}, app::ParseResult::Error, "--size"},
        {{"--size", "800x600"}, app::ParseResult::Error, "--size"},
        {{"--headless", "--steps", "ten"}, app::ParseResult::Error, "--steps"},
        {{"--windowed", "--headless", "--steps", "1"}, app::ParseResult::Error, "cannot be combined"},
        {{"--windowed=yes"}, app::ParseResult::Error, "takes no value"},
        {{"--renderer", "software"}, app::ParseResult::Run, ""},
        {{"--renderer=gl"}, app::ParseResult::Run, ""},
        {{"--renderer", "vulkan"}, app::ParseResult::Error, "--renderer: expected gl, software or auto"},
        // The room times --scale: at most 16384 pixels a side and 2^27 in all.
        {{"--headless", "--steps", "1", "--scale", "8"}, app::ParseResult::Run, ""},
        {{"--headless", "--steps", "1", "--size", "2048x1", "--scale", "8"}, app::ParseResult::Run, ""},
        {{"--headless", "--steps", "1", "--size", "2049x1", "--scale", "8"}, app::ParseResult::Error,
         "--size and --scale: a 2049x1 room at scale 8 is 16392x8 pixels, more than can be drawn"},
        {{"--headless", "--steps", "1", "--scale", "8", "--size", "16384x16384"}, app::ParseResult::Error,
         "131072x131072"},
        {{"--headless", "--steps", "1", "--size", "16384x8193"}, app::ParseResult::Error,
         "(at most 16384 a side and 134217728 in all)"},
    };
    for (const OptionCase& c : cases) {
        std::vector<const char*> argv{"whorlcraft"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        app::Options o;
        std::string error;
        std::string joined;
        for (const char* a : c.args) joined += std::string(a) + " ";
        EXPECT_EQ(app::parse_options(static_cast<int>(argv.size()), argv.data(), o, error), c.result) << joined;
        EXPECT_NE(error.find(c.error_contains), std::string::npos) << joined << "-> " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(Options, RendererChoices) {
    auto parse = [](std::vector<const char*> args) {
        args.insert(args.begin(), "whorlcraft");
        app::Options o;
        std::string e;
        app::parse_options(static_cast<int>(args.size()), args.data(), o, e);
        return o.renderer;
    };
    EXPECT_EQ(parse({}), app::RendererChoice::Auto);
    EXPECT_EQ(parse({"--renderer", "auto"}), app::RendererChoice::Auto);
    EXPECT_EQ(parse({"--renderer", "gl"}), app::RendererChoice::Gl);
    EXPECT_EQ(parse({"--renderer", "software"}), app::RendererChoice::Software);
}

TEST(Options, SizesDefaultByMode) {
    auto parse = [](std::vector<const char*> args) {
        args.insert(args.begin(), "whorlcraft");
        app::Options o;
        std::string e;
        app::parse_options(static_cast<int>(args.size()), args.data(), o, e);
        return std::pair{o.width, o.height};
    };
    EXPECT_EQ(parse({"--windowed"}), (std::pair{1280, 720}));
    EXPECT_EQ(parse({"--headless", "--steps", "1"}), (std::pair{1920, 1080}));
    EXPECT_EQ(parse({"--headless", "--steps", "1", "--size", "64x48"}), (std::pair{64, 48}));
}

TEST(Script, KeyNames) {
    const std::pair<const char*, int> cases[] = {
        {"a", 65}, {"Z", 90},   {"0", 48},      {"4", 52},         {"52", 52},  {"27", 27}, {"space", 32},
        {"SHIFT", 16}, {"esc", 27}, {"numpad0", 96}, {"numpad9", 105}, {"256", 0}, {"0x1", 0}, {"!", 0}, {"f1", 112}, {"f2", 0},
    };
    for (auto [name, code] : cases) EXPECT_EQ(app::script_key_code(name), code) << name;
}

TEST(Script, ParsesCommandsCommentsAndCounts) {
    std::vector<app::ScriptCommand> cmds;
    std::string error;
    ASSERT_TRUE(app::parse_script("# a comment\n"
                                  "mouse 10.5 -3   # trailing\n"
                                  "down space\r\n"
                                  "\n"
                                  "step\n"
                                  "step 25\n"
                                  "press 52\n"
                                  "up shift\n"
                                  "dump out.json\n"
                                  "shot a.png\n"
                                  "lose-surface",
                                  cmds, error))
        << error;
    using K = app::ScriptCommand::Kind;
    ASSERT_EQ(cmds.size(), 9u);
    EXPECT_EQ(cmds[0].kind, K::Mouse);
    EXPECT_EQ(cmds[0].x, 10.5);
    EXPECT_EQ(cmds[0].y, -3);
    EXPECT_EQ(cmds[1].key, 32);
    EXPECT_EQ(cmds[2].count, 1u);
    EXPECT_EQ(cmds[3].count, 25u);
    EXPECT_EQ(cmds[3].line, 6);
    EXPECT_EQ(cmds[4].key, 52);
    EXPECT_EQ(cmds[7].file, "a.png");
    EXPECT_EQ(cmds[8].kind, K::LoseSurface);
}

TEST(Script, MalformedLinesNameTheirLineAndReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"step\nfly away\n", "line 2: unknown command 'fly'"},
        {"mouse 1\n", "line 1: mouse needs two numbers"},
        {"mouse a b\n", "line 1: mouse needs two numbers"},
        {"\n\npress f2\n", "line 3: unknown key 'f2'"},
        {"step -1\n", "line 1: step count"},
        {"step 2 3\n", "line 1: step takes at most one"},
        {"dump\n", "line 1: dump needs one file"},
        {"lose-surface now\n", "line 1: lose-surface takes nothing"},
    };
    for (auto [text, want] : cases) {
        std::vector<app::ScriptCommand> cmds;
        std::string error;
        EXPECT_FALSE(app::parse_script(text, cmds, error)) << text;
        EXPECT_NE(error.find(want), std::string::npos) << error;
    }
}

}  // namespace
