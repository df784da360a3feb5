// The real program, run headless on the same seeded script with --threads 1,
// 2 and 0 (one per core), writes the same dump and the same picture: the number of threads never
// shows in a result. The script makes enough particles for several of the
// simulation's chunks and goes through wander, redirectors, erasing, nudge,
// pull and dying at the edges.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "particles/particles.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string script() {
    // Blur and end dots: the picture takes lines and discs through the threaded rasteriser.
    std::string s = "mouse 160 120\npress g\npress k\npress q\npress j\ndown space\n";
    // One generator more every step, at the centre and at the mouse alike.
    for (int i = 0; i < 185; ++i) s += "press 0\nstep\n";
    s += "up space\nmouse 80 60\npress l\nstep\nmouse 240 180\npress l\nstep\n";
    s += "down shift\nstep 3\nup shift\n";  // takes the second redirector and the particles under it
    s += "press w\nstep\ndown z\nstep 2\nup z\n";
    s += "press e\nstep 5\n";  // die at the edges
    s += "dump out.json\nshot out.png\n";
    return s;
}

TEST(ThreadsProgram, OneTwoAndEveryThreadWriteTheSameDump) {
    fs::path dir = fs::temp_directory_path() / ("whorl_threads_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "script.txt") << script();

    std::string dumps[3], shots[3];
    const char* threads[3] = {"1", "2", "0"};
    for (int k = 0; k < 3; ++k) {
        std::string cmd = "cd '" + dir.string() + "' && '" + WHORL_BINARY +
                          "' --headless --size 320x240 --seed 5 --script script.txt --threads " + threads[k] +
                          " >out.txt 2>err.txt";
        int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << threads[k] << ": " << slurp(dir / "err.txt");
        dumps[k] = slurp(dir / "out.json");
        shots[k] = slurp(dir / "out.png");
        fs::remove(dir / "out.json");
        fs::remove(dir / "out.png");
    }
    fs::remove_all(dir);

    size_t count = occurrences(dumps[0], "\"xprevious\":");
    EXPECT_GT(count, 2 * particles::kChunk) << "particles over three chunks at least";
    size_t wells = dumps[0].find("\"wells\":[");
    ASSERT_NE(wells, std::string::npos);
    std::string list = dumps[0].substr(wells, dumps[0].find(']', wells) - wells);
    EXPECT_EQ(occurrences(list, "{"), 1u) << "one redirector left: " << list;
    EXPECT_TRUE(dumps[1] == dumps[0]) << "--threads 2 differs from --threads 1";
    EXPECT_TRUE(dumps[2] == dumps[0]) << "--threads 0 differs from --threads 1";
    ASSERT_GT(shots[0].size(), 100u);
    EXPECT_TRUE(shots[1] == shots[0]) << "the picture on 2 threads differs from 1";
    EXPECT_TRUE(shots[2] == shots[0]) << "the picture on every thread differs from 1";
}

TEST(ThreadsProgram, AMalformedThreadCountIsRefused) {
    for (const char* bad : {"--threads", "--threads x", "--threads -1", "--threads 100000"}) {
        std::string cmd = std::string("'") + WHORL_BINARY + "' --headless --steps 1 " + bad + " >/dev/null 2>&1";
        int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << bad;
    }
}

}  // namespace
