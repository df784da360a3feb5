// What stands beside a file the program writes is not the program's: a link
// planted under a temporary's name is never written through, and a write that
// fails says why.
#include <gtest/gtest.h>

#include "program_fixture.h"

namespace {

// Each test runs a script in the fixture's folder, then checks the exit code, stderr and the files
// left there.
TEST_F(Program, ALinkPlantedBesideATargetIsNotWrittenThrough) {
    std::ofstream(path("victim")) << "keep me";
    for (const char* target : {"d.png", "e.json"}) fs::create_symlink(path("victim"), path(std::string(target) + ".part"));
    Result r = headless("step 2\nshot d.png\ndump e.json\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(path("victim")), "keep me");
    for (const char* target : {"d.png", "e.json"}) {
        EXPECT_FALSE(fs::is_symlink(path(target))) << target;
        EXPECT_TRUE(fs::is_regular_file(path(target))) << target;
    }
    // A planted link may stay or go, but a regular file ending in .part would be a temporary that
    // was never removed.
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.ends_with(".part") && !entry.is_symlink()) << name << " is left behind";
    }
}

TEST_F(Program, FailedWritesSayTheSystemsReason) {
    struct Case {
        // The explicit length 17 keeps the bytes after the NUL; built from a plain literal, the
        // script would end at "shot a".
        std::string script, said;
        int code;
    } cases[] = {
        {"step\ndump /proc/x.json\n", "line 2: cannot write '/proc/x.json': ", 1},
        {"step\nshot /proc/x.png\n", "line 2: cannot write /proc/x.png: ", 1},
        {std::string("step\nshot a\0.png\n", 17), "line 2: a NUL", 2},
    };
    for (const Case& c : cases) {
        Result r = headless(c.script);
        EXPECT_EQ(r.code, c.code) << r.err;
        size_t at = r.err.find(c.said);
        ASSERT_NE(at, std::string::npos) << r.err;
        // A message that stopped right after the expected words would have its newline at exactly
        // at + size, so strictly greater demands at least one more character.
        EXPECT_GT(r.err.find('\n', at), at + c.said.size()) << "a reason follows: " << r.err;
    }
    EXPECT_FALSE(fs::exists(path("a"))) << "no file under the name cut at the NUL";
}

}  // namespace
