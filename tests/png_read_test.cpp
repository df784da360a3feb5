// Reading PNG files into RGBA: what the program writes comes back unchanged,
// the shipped icons (palette files among them) come back as RGBA of their
// size, and a file that is not a readable PNG is refused in one line.
#include "image/png_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "image/png_write.h"

namespace fs = std::filesystem;

namespace {

// Pictures are made in a folder per test, read with png_read_rgba and compared by size and pixels.
// The folder's name joins process id and test name, so tests running side by side share no files.
class PngFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("whorl_png_read_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A killed run skips TearDown and process ids come round again, so leftovers are cleared
        // first; removing a missing folder is no error.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string file(const char* name) const { return (dir / name).string(); }
    fs::path dir;
};

// Pixels lie row by row, four bytes each, alpha last: (8, 8) in a picture 16 wide is byte (8 * 16
// + 8) * 4 + 3 = 547. The range is not checked, so callers settle the size first.
uint8_t alpha_at(const engine::RgbaPicture& p, int x, int y) {
    return p.pixels[static_cast<size_t>((y * p.width + x) * 4 + 3)];
}

}  // namespace

TEST_F(PngFolder, WhatIsWrittenReadsBackByteForByte) {
    // Every channel distinct, and alpha neither 0 nor 255, so nothing is premultiplied or dropped.
    const int w = 3, h = 2;
    std::vector<uint8_t> rgba(w * h * 4);
    // The 24 bytes run from 17 to 17 + 23 * 9 = 224, so the cast wraps none of them.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(17 + i * 9);
    std::string error;
    ASSERT_TRUE(engine::png_write_rgba(file("a.png"), w, h, rgba.data(), error)) << error;
    engine::RgbaPicture read;
    ASSERT_TRUE(engine::png_read_rgba(file("a.png"), read, error)) << error;
    EXPECT_EQ(read.width, w);
    EXPECT_EQ(read.height, h);
    EXPECT_EQ(read.pixels, rgba);
}

TEST(PngRead, EveryShippedIconIsADiscOnTransparencyOfItsSize) {
    for (int n : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        std::string path = std::string(WHORL_SOURCE_DIR) + "/data/icons/hicolor/" + std::to_string(n) + "x" +
                           std::to_string(n) + "/apps/whorlcraft.png";
        engine::RgbaPicture icon;
        std::string error;
        ASSERT_TRUE(engine::png_read_rgba(path, icon, error)) << error;
        // These three end the test on a wrong size, before alpha_at indexes by it.
        ASSERT_EQ(icon.width, n);
        ASSERT_EQ(icon.height, n);
        ASSERT_EQ(icon.pixels.size(), static_cast<size_t>(n * n * 4));
        EXPECT_EQ(alpha_at(icon, 0, 0), 0) << n;
        EXPECT_EQ(alpha_at(icon, n - 1, n - 1), 0) << n;
        EXPECT_EQ(alpha_at(icon, n / 2, n / 2), 255) << n;
    }
}

TEST_F(PngFolder, WhatIsNoReadablePngIsRefusedNamingTheFile) {
    std::string error;
    std::vector<uint8_t> pixel{1, 2, 3, 4};
    ASSERT_TRUE(engine::png_write_rgba(file("whole.png"), 1, 1, pixel.data(), error)) << error;
    std::ifstream in(file("whole.png"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Half the file still holds the PNG signature, so it starts out right, unlike text.png. The
    // unnamed stream closes at the semicolon, which flushes the bytes before the reader comes.
    std::ofstream(file("cut.png"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(file("text.png")) << "not a picture\n";
    fs::create_directory(dir / "folder.png");
    ASSERT_EQ(::mkfifo(file("fifo.png").c_str(), 0600), 0);  // would block a reader that opened it

    for (const char* name : {"missing.png", "cut.png", "text.png", "folder.png", "fifo.png"}) {
        engine::RgbaPicture picture;
        // A marker: if it is still 7 afterwards, the failed read left the caller's picture alone.
        picture.width = 7;
        std::string why;
        EXPECT_FALSE(engine::png_read_rgba(file(name), picture, why)) << name;
        EXPECT_NE(why.find(file(name)), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        EXPECT_EQ(picture.width, 7) << name;
        EXPECT_TRUE(picture.pixels.empty()) << name;
    }
}
