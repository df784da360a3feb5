// The command line and the script language.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/options.h"
#include "app/script.h"
#include "image/png_write.h"

namespace fs = std::filesystem;

namespace {

// One command line without the program's name, the answer it must give, and a piece of the error
// it must leave. An empty piece is found in every string, so a row with "" checks the answer
// alone.
struct OptionCase {
    std::vector<const char*> args;
    app::ParseResult result;
    const char* error_contains;
};

// The room limits are tested on both sides of the edge: 2048 x 8 is exactly 16384 and runs, 2049 x
// 8 is 16392 and is refused. 16384x8193 keeps each side within its limit, but its 134234112 pixels
// are 16384 more than the 134217728 allowed in all.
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
        // One file alone is the script; --poster K FILE replays one headless.
        {{"picture.png"}, app::ParseResult::Run, ""},
        {{"--headless", "a.txt"}, app::ParseResult::Run, ""},
        {{"a.png", "b.png"}, app::ParseResult::Error, "one file to replay, not two: 'a.png' and 'b.png'"},
        {{"a.png", "--script", "b.txt"}, app::ParseResult::Error, "--script cannot both be given"},
        {{"--poster", "4", "p.png", "--script", "a.txt"}, app::ParseResult::Run, ""},
        {{"--poster=8", "p.png", "a.png", "--scale", "8"}, app::ParseResult::Run, ""},
        {{"--poster", "2", "p.png"}, app::ParseResult::Error, "--poster needs the script or picture to replay"},
        {{"--poster", "9", "p.png", "a.txt"}, app::ParseResult::Error, "--poster: expected a scale from 1 to 8"},
        {{"--poster", "2"}, app::ParseResult::Error, "--poster needs a file after its scale"},
        {{"--poster", "2", "--script", "a.txt"}, app::ParseResult::Error, "--poster needs a file after its scale"},
        {{"--poster", "2", "p.png", "--scale", "3", "a.txt"}, app::ParseResult::Error, "--scale 3 and --poster 2"},
        {{"--poster", "2", "p.png", "--windowed", "a.txt"}, app::ParseResult::Error, "cannot be combined"},
    };
    for (const OptionCase& c : cases) {
        // parse_options takes the arguments as main does, so the program's name fills the first
        // place and is counted in argc.
        std::vector<const char*> argv{"whorlcraft"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Fresh options and a fresh error for each row, so that nothing an earlier command line
        // set can decide a later one.
        app::Options o;
        std::string error;
        std::string joined;
        for (const char* a : c.args) joined += std::string(a) + " ";
        EXPECT_EQ(app::parse_options(static_cast<int>(argv.size()), argv.data(), o, error), c.result) << joined;
        EXPECT_NE(error.find(c.error_contains), std::string::npos) << joined << "-> " << error;
        // Holds for the rows that run as well: whatever is left in the error is at most one line.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(Options, RendererChoices) {
    // The answer and the error are dropped here, so a refused command line would show only through
    // the renderer it left in the options.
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
    // Width and height come back as a pair, so one comparison checks both. Without --size the mode
    // picks them; with it the given size wins, as 64x48 does over the headless 1920x1080.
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

TEST(Options, APosterIsAHeadlessReplayAtItsScale) {
    // The file after the scale is the poster to write and the one left over is the recording to
    // replay. Neither --headless nor --scale is given: the poster option has to set both.
    const char* argv[] = {"whorlcraft", "--poster", "3", "big poster.png", "saved.png"};
    app::Options o;
    std::string error;
    ASSERT_EQ(app::parse_options(5, argv, o, error), app::ParseResult::Run) << error;
    EXPECT_EQ(o.script, "saved.png");
    EXPECT_EQ(o.poster, "big poster.png");
    EXPECT_EQ(o.scale, 3);
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.width, 1920) << "headless, the room a script without a size has";
}

// A file name is the rest of its line, spaces and all, as a file manager names
// files: what surrounds it and a comment after it are not part of it.
TEST(Script, FileNamesAreTheRestOfTheLine) {
    // Between them the rows cover a command in capitals, a last line without a newline, a CRLF
    // ending, and a tab before the comment. The two spaces inside "a  b.png" must survive, since
    // they belong to the name.
    const std::pair<const char*, const char*> cases[] = {
        {"shot my picture.png\n", "my picture.png"},
        {"picture \t a  b.png \t# the poster\n", "a  b.png"},
        {"DUMP state at end.json", "state at end.json"},
        {"picture p.png\r\n", "p.png"},
    };
    for (auto [text, file] : cases) {
        app::Script script;
        std::string error;
        ASSERT_TRUE(app::parse_script(text, script, error)) << text << error;
        ASSERT_EQ(script.size(), 1u);
        EXPECT_EQ(script[0].file, file) << text;
    }
    // A comment is no file name: once it is taken off, nothing is left for the command, and the
    // error counts lines from 1.
    app::Script script;
    std::string error;
    EXPECT_FALSE(app::parse_script("step\npicture   # nothing\n", script, error));
    EXPECT_EQ(error, "line 2: picture needs one file name");
}

TEST(Script, KeyNames) {
    // A single character names the key it prints, so "4" is 52, while a longer number is the code
    // itself, so "52" is 52 too. Letters give the capital's code in either case. The answer 0
    // means no such key, as for 256, which is past the last code.
    const std::pair<const char*, int> cases[] = {
        {"a", 65}, {"Z", 90},   {"0", 48},      {"4", 52},         {"52", 52},  {"27", 27}, {"space", 32},
        {"SHIFT", 16}, {"esc", 27}, {"numpad0", 96}, {"numpad9", 105}, {"256", 0}, {"0x1", 0}, {"!", 0}, {"f1", 112}, {"f2", 0},
    };
    for (auto [name, code] : cases) EXPECT_EQ(app::script_key_code(name), code) << name;
}

TEST(Script, ParsesCommandsCommentsAndCounts) {
    app::Script cmds;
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
    // Eleven lines give nine commands: the comment and the blank line leave nothing behind.
    ASSERT_EQ(cmds.size(), 9u);
    EXPECT_EQ(cmds[0].kind, K::Mouse);
    EXPECT_EQ(cmds[0].x, 10.5);
    EXPECT_EQ(cmds[0].y, -3);
    EXPECT_EQ(cmds[1].key, 32);
    // A bare step counts as one.
    EXPECT_EQ(cmds[2].count, 1u);
    EXPECT_EQ(cmds[3].count, 25u);
    EXPECT_EQ(cmds[3].line, 6);
    EXPECT_EQ(cmds[4].key, 52);
    EXPECT_EQ(cmds[7].file, "a.png");
    // The last line has no newline and must still be read as a command.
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
        app::Script cmds;
        std::string error;
        EXPECT_FALSE(app::parse_script(text, cmds, error)) << text;
        EXPECT_NE(error.find(want), std::string::npos) << error;
    }
}

}  // namespace

namespace {

// Every key a script can name is written so that it reads back as the same key:
// a code below 10 in one digit would be that digit's key.
TEST(Script, EveryKeyNameReadsBackAsItsKey) {
    // Starts at 1 because script_key_code answers 0 for a name it does not know, so 0 could not be
    // told from a failure.
    for (int code = 1; code < 256; ++code) {
        std::string name = app::script_key_name(code);
        EXPECT_EQ(app::script_key_code(name), code) << name;
    }
}

TEST(Script, ANulByteIsRefusedWithItsLine) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the length of the literal. Built from a plain pointer, each view would
    // end at its first NUL and the parser would never see one. The second text has its NUL inside
    // a comment, which is refused all the same.
    for (std::string_view text : {"step\nshot a\0b.png\n"sv, "step\n# note\0\n"sv, "\0"sv}) {
        app::Script cmds;
        std::string error;
        EXPECT_FALSE(app::parse_script(text, cmds, error));
        EXPECT_EQ(error.rfind(text.size() == 1 ? "line 1: a NUL" : "line 2: a NUL", 0), 0u) << error;
    }
}

// The shortest commands are five bytes of text; what they take once parsed
// stays a few times that, however many there are.
TEST(Script, AParsedScriptTakesAFewTimesItsText) {
    // Both commands are five bytes long, so the text is 1,000,000 bytes and the limit below is
    // 4,000,000, or 20 bytes a command. The text is finished before the first reading, which keeps
    // its own growth out of the difference.
    std::string text;
    for (int i = 0; i < 200000; ++i) text += i % 3 ? "up a\n" : "step\n";
    struct mallinfo2 before = ::mallinfo2();
    app::Script cmds;
    std::string error;
    ASSERT_TRUE(app::parse_script(text, cmds, error)) << error;
    struct mallinfo2 after = ::mallinfo2();
    ASSERT_EQ(cmds.size(), 200000u);
    EXPECT_LE(after.uordblks - before.uordblks, 4 * text.size());
}

// A PNG chunk as a hand-made file would hold it: length, type, data, CRC.
std::string png_chunk(std::string_view type, std::string_view data) {
    // PNG stores its numbers with the highest byte first: a length of 13 becomes the bytes 0, 0,
    // 0, 13.
    auto big_endian = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // The CRC that PNG asks for: it starts with all bits set, takes in the type and the data but
    // not the length, and is inverted when written.
    uint32_t crc = 0xffffffffu;
    for (char c : std::string(type) + std::string(data)) {
        // Without the cast a char above 0x7f could be sign-extended and flip the upper 24 bits as
        // well, giving a wrong CRC.
        crc ^= static_cast<uint8_t>(c);
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
    }
    // The length counts the data alone, without the type or the CRC.
    return big_endian(static_cast<uint32_t>(data.size())) + std::string(type) + std::string(data) +
           big_endian(~crc);
}

// Gives each test an empty folder of its own and helpers that write pictures and load them. Tests
// in one process run one after another, so they can use the same folder name in turn.
class ScriptFiles : public ::testing::Test {
protected:
    // The process id keeps test programs that run at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("whorl_script_files_" + std::to_string(::getpid()));
    void SetUp() override {
        // A run that was cut short may have left a folder under the same process id, and its files
        // would make mkfifo or create_symlink fail.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // load_script's answer and what it said.
    std::pair<bool, std::string> load(const fs::path& path, app::Script& script) {
        // The capture must start before the load and be collected after it, so the answer is kept
        // in a variable first. Collecting also ends the capture, which lets the next load begin
        // one.
        testing::internal::CaptureStderr();
        bool ok = app::load_script(path.string(), script);
        return {ok, testing::internal::GetCapturedStderr()};
    }
    // A picture carrying `recording` as F12 writes it.
    fs::path picture(const std::string& recording, const std::string& name = "picture.png") {
        const uint8_t px[4] = {1, 2, 3, 255};
        // The flag on the recording has it stored compressed, as a zTXt chunk, which is the type
        // the bounds test looks for when it patches the length.
        std::vector<engine::PngText> texts = {{"Software", "test", false}, {app::kRecordingKey, recording, true}};
        std::string error;
        fs::path p = dir / name;
        EXPECT_EQ(engine::png_write_rgba(p.string(), 1, 1, px, texts, true, error), engine::PngWrite::Written) << error;
        return p;
    }
    // A picture with chunks of ours put in after its header.
    fs::path with_chunks(const std::string& chunks, const std::string& name) {
        // The picture made here has an empty recording. The chunks put in come before it in the
        // file, so a reader that takes the first recording takes theirs.
        std::ifstream in(picture("", name), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // The PNG signature is 8 bytes and the header chunk 25: length 4, type 4, data 13 and CRC
        // 4. Offset 33 is therefore the first place where another chunk may stand.
        bytes.insert(8 + 25, chunks);
        // The unnamed stream is closed at the end of the statement, so the whole file is written
        // before its path is handed back.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }
};

// Only a regular file of bounded size is read as a script: a device, a FIFO
// or a folder under the name neither hangs the program nor fills its memory.
TEST_F(ScriptFiles, OnlyABoundedRegularFileIsAScript) {
    // Reading this would never come to an end, and the link means the check has to look at what
    // the name leads to.
    fs::create_symlink("/dev/zero", dir / "zero");
    // Nothing ever opens the other end, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    { std::ofstream big(dir / "big"); }
    // One byte over the limit, set by resizing so that the test need not write 64 MB.
    fs::resize_file(dir / "big", app::kScriptMostBytes + 1);
    const std::pair<const char*, const char*> cases[] = {
        {"zero", "not a regular file"}, {"fifo", "not a regular file"}, {"folder", "not a regular file"},
        {"missing", "No such file"},    {"big", "larger than 64 MB"},
    };
    for (auto [name, want] : cases) {
        app::Script script;
        auto [ok, said] = load(dir / name, script);
        EXPECT_FALSE(ok) << name;
        // The message must give the full path and, right after it, the reason, so a file refused
        // for a different reason fails the test.
        EXPECT_NE(said.find("cannot read script '" + (dir / name).string() + "': " + want), std::string::npos) << said;
    }
}

// A picture's recording is read from its chunk alone, bounded by what the
// chunk declares before anything is read and by what it expands to.
TEST_F(ScriptFiles, APicturesRecordingIsBounded) {
    app::Script script;
    auto [ok, said] = load(picture("seed 3\nstep 2\n"), script);
    EXPECT_TRUE(ok) << said;
    EXPECT_EQ(script.size(), 2u);

    // Only the first recording is read: what follows it, even a chunk that
    // declares two gigabytes, is never looked at.
    std::string key_nul = app::kRecordingKey + std::string(1, '\0');
    // The first chunk is whole. The second is only a start: a length of 0x7ffffff0, its type and
    // the keyword, with neither text nor CRC. A reader that went on to it would have to refuse the
    // file.
    fs::path first = with_chunks(png_chunk("tEXt", key_nul + "step 4\n") + "\x7f\xff\xff\xf0tEXt" + key_nul, "first.png");
    app::Script first_script;
    std::tie(ok, said) = load(first, first_script);
    EXPECT_TRUE(ok) << said;
    // One command with a count of 4 can only come from the inserted chunk; the picture's own
    // recording is empty.
    ASSERT_EQ(first_script.size(), 1u);
    EXPECT_EQ(first_script[0].count, 4u);

    // A chunk that declares two gigabytes is refused by its length.
    std::string bytes;
    {
        // This is the picture written for the first load above, read back so that its length can
        // be changed.
        std::ifstream in(dir / "picture.png", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A chunk's type stands right before its data, which opens with the keyword, so the two
    // together find the recording's chunk. Its length is the four bytes before the type.
    size_t at = bytes.find(std::string("zTXt") + app::kRecordingKey);
    ASSERT_NE(at, std::string::npos);
    // Four bytes replace four, so the rest of the file stays where it was and only the declared
    // length, now 2147483632, is untrue.
    bytes.replace(at - 4, 4, "\x7f\xff\xff\xf0");
    std::ofstream(dir / "declared.png", std::ios::binary) << bytes;
    // Declared so, and the file ends after the keyword, as a hand-made one would.
    std::ofstream(dir / "cut.png", std::ios::binary) << bytes.substr(0, at + 4 + std::strlen(app::kRecordingKey) + 1);

    // Grows just past the limit. Repeated lines compress to a small fraction of their size, so the
    // chunk declares little and only expanding it shows that it is too large.
    std::string long_text;
    while (long_text.size() <= app::kRecordingMostBytes) long_text += "step\n";
    const std::pair<fs::path, const char*> cases[] = {
        {dir / "declared.png", "its recording is larger than 16 MB"},
        {dir / "cut.png", "its recording is larger than 16 MB"},
        {picture(long_text, "long.png"), "its recording is larger than 16 MB"},
        {with_chunks(png_chunk("tEXt", app::kRecordingKey + std::string("\0seed 3\nstep 2\nshot a\0.png\n", 28)),
                     "nul.png"),
         "line 3: a NUL"},
    };
    for (auto [path, want] : cases) {
        // A new script for each file, so a refusal is never judged on one that already holds
        // commands.
        app::Script refused;
        auto [loaded, message] = load(path, refused);
        EXPECT_FALSE(loaded) << path;
        EXPECT_NE(message.find(want), std::string::npos) << message;
    }
}

}  // namespace
