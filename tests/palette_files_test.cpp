/*
 * Checks how palette text becomes names, channel values and colours, first on strings in memory
 * and then on real files. The in-memory tests feed bytes straight to the parsers, while the disk
 * tests build a temporary tree whose palette folder has a parent, so that there is something
 * outside for a name or link to reach. Channels are filled with junk before a read wherever the
 * test must prove that a failed or short read still overwrites them. The last test holds the
 * shipped palettes to stricter rules than the parser does.
 */
#include "palettes/palette_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <unistd.h>

#include "engine/colour.h"

namespace fs = std::filesystem;
using palettes::Channel;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Palette {
    Channel r{}, g{}, b{};
    // Value number k + 1 of the file, in reading order.
    double value(int k) const {
        // Values are interleaved red, green, blue, so the remainder picks the channel and the
        // quotient the entry: k = 9 is r[3], and k = 766 is g[255].
        const Channel& c = k % 3 == 0 ? r : k % 3 == 1 ? g : b;
        return c[static_cast<std::size_t>(k / 3)];
    }
    void fill(double v) {
        r.fill(v);
        g.fill(v);
        b.fill(v);
    }
    // Covers all 768 values, three channels of 256 entries, so a single leftover from an earlier
    // fill shows.
    bool all_black() const {
        for (int k = 0; k < 768; ++k) {
            if (value(k) != 0.0) return false;
        }
        return true;
    }
};

Palette parse(std::string_view bytes) {
    Palette p;
    p.fill(99.0);  // the parser must overwrite everything, leftovers included
    palettes::parse_palette_values(bytes, p.r, p.g, p.b);
    return p;
}

// Binary mode keeps line ends and byte-order marks exactly as given. The temporary stream closes
// at the end of the statement, so the bytes are on disk before a reader opens the file.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string numbered_lines(int from, int to) {
    std::string s;
    for (int v = from; v <= to; ++v) s += std::to_string(v) + "\n";
    return s;
}

// Gives each test its own tree: `dir` is the palette folder and `root`, its parent, holds what a
// palette name must not reach. The process id and test name in the path keep parallel runs apart.
class PaletteFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("whorl_palettes_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before TearDown may have left a folder of the same name, and its files
        // would make the tests' own mkfifo and symlink calls fail.
        fs::remove_all(root);
        dir = root / "Palettes";
        fs::create_directories(dir);
    }
    // remove_all deletes symbolic links themselves and does not follow them, so the links to
    // /dev/zero and to the parent folder do no harm here.
    void TearDown() override { fs::remove_all(root); }
    fs::path root, dir;
};

}  // namespace

// LF, CR and CR LF each end one line, so "a\r\r\nb" holds an empty line between its two names.
// Empty lines stay in the list as empty names, which keeps the positions of later names. Spaces,
// tabs and backslashes are kept as written.
TEST(PaletteList, LinesBecomeNames) {
    using Names = std::vector<std::string>;
    // The literals are split after the byte-order mark because a hex escape takes in all hex
    // digits that follow: "\xBF" joined to "a" would be one oversized character.
    const struct {
        std::string bytes;
        Names names;
    } cases[] = {
        {"a\nb\nc\n", {"a", "b", "c"}},
        {"a\nb\nc", {"a", "b", "c"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\nb\n\n", {"a", "b", ""}},
        {"", {}},
        {"\n", {""}},
        {"\xEF\xBB\xBF" "a\nb\n", {"a", "b"}},
        {"\xEF\xBB\xBF", {}},
        {"a\n\xEF\xBB\xBF" "b", {"a", "\xEF\xBB\xBF" "b"}},  // only a leading mark is skipped
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},  // LF CR is two line ends
        {"fire.txt \n\tsub\\x.txt\n", {"fire.txt ", "\tsub\\x.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(palettes::parse_palette_list(c.bytes), c.names);
    }
}

// Unlike in the list, blank lines here count for nothing. Any other line gives the number it
// starts with, after leading blanks, and the rest is dropped; a line that starts with no number
// gives 0. So "apples\n5\n" reads as 0, 5 and "\v\f4\v5" as 4 alone. Values are neither clamped
// nor rounded, and overflow gives an infinity.
TEST(PaletteValues, EachLineGivesOneValue) {
    const struct {
        std::string bytes;
        std::vector<double> first;  // the values after these must be 0
    } cases[] = {
        {"12.7 apples\n", {12.7}},
        {"   255", {255}},
        {"\xEF\xBB\xBF" "40\n50\n", {40, 50}},  // a byte-order mark is not a value
        {"\n\n  \t\n 7\n\n8\n", {7, 8}},
        {"apples\n5\n", {0, 5}},
        {"1 2 3\n4\n", {1, 4}},
        {"+5\n.5\n5.\n1e3\n-0\n-.25x\n1.5e-1\n", {5, 0.5, 5, 1000, 0, -0.25, 0.15}},
        {"-\ne5\n.\n+-1\nnan\ninf\n9\n", {0, 0, 0, 0, 0, 0, 9}},
        {"1e\n2e+\n3E2\n", {1, 2, 300}},
        {"1,5\n", {1}},  // a comma never makes a decimal point, whatever the locale
        {"300\n-20\n", {300, -20}},
        {"1e999\n-1e999\n1e-999\n", {kInf, -kInf, 0}},
        {"1\r\n2\r3\n\v\f4\v5", {1, 2, 3, 4}},  // \v and \f are blank but end no line
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        Palette p = parse(c.bytes);
        for (int k = 0; k < 768; ++k) {
            // Beyond the listed values the expected one is 0, which also shows that the 99 put in
            // by parse() is gone. The comparison takes -0 and 0 as equal.
            double want = k < static_cast<int>(c.first.size()) ? c.first[static_cast<std::size_t>(k)] : 0.0;
            ASSERT_EQ(p.value(k), want) << "value " << k;
        }
    }
}

TEST(PaletteValues, ExactlySevenHundredSixtyEightAreRead) {
    Palette p = parse(numbered_lines(1, 800));
    EXPECT_EQ(p.r[0], 1);
    EXPECT_EQ(p.g[0], 2);
    EXPECT_EQ(p.b[0], 3);
    EXPECT_EQ(p.r[255], 766);
    EXPECT_EQ(p.b[255], 768);

    // A short file leaves zeros; the unterminated last number is still read.
    std::string shorter = numbered_lines(1, 9) + "10";
    p = parse(shorter);
    EXPECT_EQ(p.r[3], 10);
    EXPECT_EQ(p.g[3], 0);
    EXPECT_EQ(p.b[255], 0);
}

// Backslashes count as slashes before the name is judged. Absolute names, drive letters and any
// component that is exactly ".." are refused, even in "a/..", which would not climb out; "...txt"
// and "a..b" are ordinary names. An empty name gives the folder itself, which the file reader then
// rejects.
TEST(PalettePath, NamesStayInsideTheFolder) {
    const std::string dir = "/pal";
    const struct {
        std::string name;
        std::string path;  // empty: refused
    } cases[] = {
        {"fire.txt", "/pal/fire.txt"},
        {"sub\\fire.txt", "/pal/sub/fire.txt"},
        {"sub/fire.txt", "/pal/sub/fire.txt"},
        {"fire.txt ", "/pal/fire.txt "},
        {"...txt", "/pal/...txt"},
        {"a..b/c", "/pal/a..b/c"},
        {"", "/pal/"},
        {"/etc/passwd", ""},
        {"\\etc\\passwd", ""},
        {"\\\\server\\share\\x.txt", ""},
        {"C:\\pal\\x.txt", ""},
        {"..", ""},
        {"../x.txt", ""},
        {"..\\x.txt", ""},
        {"a/../../b", ""},
        {"a/..", ""},
        {std::string("x.txt\0y", 7), ""},  // the system would open "x.txt"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.name));
        EXPECT_EQ(palettes::palette_path(dir, c.name), c.path);
    }
}

TEST_F(PaletteFolder, ReadsPaletteFilesAndRefusesTheRest) {
    write_file(dir / "sub" / "warm.txt", "256\n2\n3\n12.7\n");
    write_file(root / "secret.txt", "9\n9\n9\n");

    Palette p;
    // A short file still loads; the problem line says how much it held.
    EXPECT_NE(palettes::read_palette_file(dir.string(), "sub\\warm.txt", p.r, p.g, p.b).find("holds 4 of 768"),
              std::string::npos);
    EXPECT_EQ(p.r[0], 256);
    EXPECT_EQ(p.b[0], 3);
    EXPECT_EQ(p.r[1], 12.7);

    // Missing, a folder, the folder itself, outside: all black with one line naming the file.
    for (std::string name : {"missing.txt", "sub", "", "../secret.txt", "/etc/hostname"}) {
        SCOPED_TRACE(name);
        // Non-zero filler goes in before every attempt, so all_black() passes only if the failed
        // read cleared the channels itself.
        p.fill(7.0);
        std::string problem = palettes::read_palette_file(dir.string(), name, p.r, p.g, p.b);
        EXPECT_TRUE(p.all_black());
        EXPECT_NE(problem, "");
        EXPECT_EQ(problem.find('\n'), std::string::npos);
        // With an empty name there is nothing to quote, so the message must give the folder's
        // path.
        EXPECT_NE(problem.find(name.empty() ? dir.string() : name), std::string::npos) << problem;
    }
}

// Files that are not what they seem: each gives one line naming the file and
// loads black at once, never blocking, never reading without end, never
// opening what lies outside the folder.
TEST_F(PaletteFolder, FilesThatAreNotWhatTheySeemLoadBlackWithOneLine) {
    write_file(root / "secret.txt", "9\n9\n9\n");
    write_file(dir / "inside.txt", "5\n6\n7\n");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
    // reader that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.txt");
    fs::create_symlink(root / "secret.txt", dir / "passwd.txt");
    // The target is relative to the link's own folder, so `sub` leads to `root`, and
    // "sub/secret.txt" reaches the secret without a ".." in the name. Checking the name's text
    // cannot catch that; the links have to be taken into account.
    fs::create_directory_symlink("..", dir / "sub");
    fs::create_symlink("inside.txt", dir / "alias.txt");
    struct Case {
        const char* name;
        const char* says;
    };
    // The last case leaves the folder through `sub` and comes back to inside.txt, a file that does
    // lie in it. It is refused all the same, because the way there goes outside.
    const Case cases[] = {
        {"fifo.txt", "not a regular file"},
        {"zero.txt", "outside"},  // a link to /dev/zero leaves the folder
        {"passwd.txt", "outside"},
        {"sub/secret.txt", "outside"},
        {"sub\\Palettes\\inside.txt", "outside"},
    };
    Palette p;
    for (const Case& c : cases) {
        p.fill(7.0);
        std::string problem = palettes::read_palette_file(dir.string(), c.name, p.r, p.g, p.b);
        EXPECT_TRUE(p.all_black()) << c.name;
        EXPECT_NE(problem.find(c.says), std::string::npos) << c.name << ": " << problem;
        EXPECT_EQ(problem.find('\n'), std::string::npos);
    }
    EXPECT_NE(palettes::read_palette_file(dir.string(), "alias.txt", p.r, p.g, p.b).find("holds 3 of 768"),
              std::string::npos)
        << "a link that stays inside is followed";
    EXPECT_EQ(p.r[0], 5);

    // The list itself a FIFO, and a list with a line no file name can be.
    ASSERT_EQ(::mkfifo((dir / "list.txt").c_str(), 0600), 0);
    EXPECT_NE(palettes::read_palette_list(dir.string()).problem.find("not a regular file"), std::string::npos);
    fs::remove(dir / "list.txt");
    // The middle line is 1,048,576 characters long. It costs a warning, not the whole list: its
    // entry stays as an empty name, so alias.txt keeps index 2, and the warning must stay under
    // 400 characters, which rules out quoting the line in full.
    write_file(dir / "list.txt", "inside.txt\n" + std::string(1 << 20, 'n') + "\nalias.txt\n");
    palettes::ListRead list = palettes::read_palette_list(dir.string());
    EXPECT_EQ(list.problem, "");
    EXPECT_NE(list.warning.find("longer than"), std::string::npos) << list.warning;
    EXPECT_LT(list.warning.size(), 400u);
    ASSERT_EQ(list.names.size(), 3u);
    EXPECT_EQ(list.names[2], "alias.txt");
    EXPECT_TRUE(list.names[1].empty());
}

TEST_F(PaletteFolder, ListProblemsNameTheFile) {
    auto list = palettes::read_palette_list(dir.string());  // no list.txt yet
    EXPECT_TRUE(list.names.empty());
    EXPECT_NE(list.problem.find("list.txt"), std::string::npos) << list.problem;

    // A list holding just a byte-order mark parses to no names, and that is reported as a problem
    // like a missing list.
    write_file(dir / "list.txt", "\xEF\xBB\xBF");
    list = palettes::read_palette_list(dir.string());
    EXPECT_NE(list.problem.find("list.txt"), std::string::npos) << list.problem;

    write_file(dir / "list.txt", "fire.txt\r\nice.txt\r\n");
    list = palettes::read_palette_list(dir.string());
    EXPECT_EQ(list.problem, "");
    EXPECT_EQ(list.names, (std::vector<std::string>{"fire.txt", "ice.txt"}));

    fs::remove(dir / "list.txt");
    fs::create_directory(dir / "list.txt");
    EXPECT_NE(palettes::read_palette_list(dir.string()).problem, "");
}

// A colour is red + green * 256 + blue * 65536, with channels cut to whole numbers but not limited
// to 0..255. Red 256 therefore equals green 1, and red -1 gives -1 for the whole colour.
TEST(PaletteColours, TruncateSpillAndInvert) {
    Palette p;
    p.fill(0.0);
    p.r[1] = 256;  // spills into green
    p.r[2] = 12.7;
    p.b[2] = 255;
    p.r[3] = -1;  // borrows from every channel above it
    p.r[4] = 300;
    p.g[4] = 0.9;

    EXPECT_EQ(palettes::entry_colour(p.r, p.g, p.b, 1), 256);
    EXPECT_EQ(palettes::entry_colour(p.r, p.g, p.b, 2), 12 + 255 * 65536);
    EXPECT_EQ(palettes::entry_colour(p.r, p.g, p.b, 3), -1);

    EXPECT_EQ(palettes::inverse_colour(p.r, p.g, p.b, 0), engine::kWhite);
    // The channel is subtracted from 255 first and cut afterwards: 255 - 12.7 = 242.3 gives 242.
    // The order shows in entry 4, where green 0.9 gives 254 and not 255, and red 300 gives -45.
    EXPECT_EQ(palettes::inverse_colour(p.r, p.g, p.b, 2), 242 + 255 * 256);
    EXPECT_EQ(palettes::inverse_colour(p.r, p.g, p.b, 4), engine::make_colour_rgb(-45, 254, 255));

    // Four bytes an entry, in the order red, green, blue, opaque alpha. The bytes come from the
    // combined colour, so entry 1 spills to green 1, and entry 3, at -1, has all its low bits set
    // and shows white.
    uint8_t px[4 * 256];
    palettes::strip_pixels(p.r, p.g, p.b, px);
    const struct {
        int entry;
        uint8_t rgba[4];
    } cases[] = {
        {0, {0, 0, 0, 255}}, {1, {0, 1, 0, 255}}, {2, {12, 0, 255, 255}}, {3, {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_TRUE(std::equal(c.rgba, c.rgba + 4, px + 4 * c.entry));
    }

    palettes::builtin_palette(p.r, p.g, p.b);
    // 65793 is 1 + 256 + 65536, so entry i has all three channels equal to i: a grey ramp from
    // black to white.
    for (int i : {0, 128, 255}) EXPECT_EQ(palettes::entry_colour(p.r, p.g, p.b, i), i * 65793.0);
}

TEST(ShippedPalettes, ListNamesEveryFileAndEachIsWholeBytes) {
    const fs::path dir = fs::path(WHORL_SOURCE_DIR) / "data" / "Palettes";
    auto list = palettes::read_palette_list(dir.string());
    ASSERT_EQ(list.problem, "");
    EXPECT_GE(list.names.size(), 16u);

    // The set drops duplicates, so a size below the list's means a name was repeated. Comparing it
    // with the folder's contents below fails both for a listed file that is absent and for a
    // present file that is not listed.
    std::set<std::string> listed(list.names.begin(), list.names.end());
    EXPECT_EQ(listed.size(), list.names.size()) << "a palette is listed twice";
    std::set<std::string> present;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename() != "list.txt") present.insert(e.path().filename().string());
    }
    EXPECT_EQ(listed, present);

    for (const std::string& name : list.names) {
        SCOPED_TRACE(name);
        std::ifstream in(dir / name, std::ios::binary);
        std::string line;
        int lines = 0;
        while (std::getline(in, line)) {
            ++lines;
            // The length and digit checks come first, so stoi sees one to three digits and cannot
            // throw. They also turn down signs, decimals, blank lines and CR LF line ends, all of
            // which the parser itself would accept.
            bool whole = !line.empty() && line.size() <= 3 &&
                         std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
            ASSERT_TRUE(whole && std::stoi(line) <= 255) << "line " << lines << ": " << line;
        }
        EXPECT_EQ(lines, 768);

        Palette p;
        // An empty problem text means a full file, as a short one is reported with its count.
        EXPECT_EQ(palettes::read_palette_file(dir.string(), name, p.r, p.g, p.b), "");
        EXPECT_FALSE(p.all_black());
    }
}
