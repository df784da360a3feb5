// The real program, run headless from scripts: exit codes, messages, dumps,
// screenshots, restart, end, and that a seeded run repeats exactly.
#include <gtest/gtest.h>

#include "program_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each test hands arguments or a script to the fixture, which starts the program through the shell
// and collects its exit code and output; state is then read from JSON dumps with field(). Across
// these tests 0 is a completed run, 1 a run that could not write or show something, and 2 a
// command line or script that was refused.
TEST_F(Program, HelpVersionAndBadOptions) {
    Result help = run("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--headless"), std::string::npos);
    EXPECT_EQ(run("--version").code, 0);

    // An unknown option, a seed that is no number, and a headless run given neither script nor
    // step count.
    for (const char* bad : {"--frobnicate", "--seed x --headless --steps 1", "--headless"}) {
        Result r = run(bad);
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << bad << ": " << r.err;
    }
}

TEST_F(Program, MalformedScriptNamesTheLine) {
    Result r = headless("step 2\nstep\njump 3\n");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("line 3"), std::string::npos) << r.err;
    Result missing = run("--headless --script missing.txt");
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.err, "whorlcraft: cannot read script 'missing.txt': No such file or directory\n");
}

// One file given without --script is the script, as a file manager gives a
// picture to open; two are refused, and so is one beside --script.
TEST_F(Program, AFileGivenAloneIsTheScript) {
    // The space in the name checks that the argument is taken whole; run() pastes its arguments
    // into a shell command, hence the single quotes below.
    std::ofstream(path("my script.txt")) << "press g\nstep 4\ndump d.json\n";
    Result r = run("--headless --size 64x64 'my script.txt'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(field(slurp(path("d.json")), "step"), 4);
    for (const char* bad : {"--headless a.txt b.txt", "--headless a.txt --script b.txt"}) {
        Result refused = run(bad);
        EXPECT_EQ(refused.code, 2) << bad;
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    }
    Result gone = run("--headless nowhere.png");
    EXPECT_EQ(gone.err, "whorlcraft: cannot read script 'nowhere.png': No such file or directory\n");
}

TEST_F(Program, ASeededScriptGivesTheSameDumpEveryTime) {
    const std::string script =
        "press g\nmouse 100 100\npress k\nstep 20\ndown space\nstep 5\nup space\n"
        "press l\nmouse 160 120\npress a\nstep 40\ndump a.json\n";
    ASSERT_EQ(headless(script).code, 0);
    // The second run writes a.json again, so the first dump has to be read before it starts.
    std::string first = slurp(path("a.json"));
    ASSERT_EQ(headless(script).code, 0);
    EXPECT_EQ(first, slurp(path("a.json")));
    // 20 + 5 + 40 steps. The check after it makes sure there are particles to compare, since two
    // empty worlds would match whatever the seed did.
    EXPECT_EQ(field(first, "step"), 65);
    EXPECT_NE(first.find("\"particles\":[{"), std::string::npos);
}

TEST_F(Program, DumpBeforeTheFirstStepShowsStartUp) {
    ASSERT_EQ(headless("dump s.json\n").code, 0);
    std::string s = slurp(path("s.json"));
    // field() gives -1e300 when the name is not found, so a missing or empty dump cannot pass for
    // step 0.
    EXPECT_EQ(field(s, "step"), 0);
    EXPECT_EQ(field(s, "width"), 320);
    EXPECT_EQ(field(s, "height"), 240);
    EXPECT_NE(s.find("\"particles\":[]"), std::string::npos);
}

// Esc ends the run at the end of its step. Lines it leaves unrun are said,
// naming the line that ended it, and one that would have written a file fails the run.
TEST_F(Program, EscEndsAtTheEndOfItsStep) {
    struct Case {
        const char* script;
        int code, end_step;
        const char* said;  // empty: nothing said
    };
    const Case cases[] = {
        {"press g\nstep 3\npress esc\nstep 5\n", 0, 4, ""},
        {"press g\nstep 3\npress esc\nstep 5\nstep 2\n", 0, 4,
         "script.txt: line 4: Esc ended the run at step 4 of 10; the line after it was not run\n"},
        {"press g\nstep 3\npress esc\nstep 5\ndump after.json\n", 1, 4,
         "script.txt: line 4: Esc ended the run at step 4 of 8; the line after it was not run, and 'after.json' was "
         "never written\n"},
        {"press esc\nstep 1\nstep 1\nshot a.png\npicture b.png\nmouse 1 1\n", 1, 1,
         "line 2: Esc ended the run at step 1 of 2; the 4 lines after it were not run, and 'a.png' and 1 more files "
         "were never written\n"},
    };
    for (const Case& c : cases) {
        // The exit dump is written even when Esc cuts the run short, which is how the final step
        // can be read.
        Result r = headless(c.script, "--dump-at-exit end.json");
        EXPECT_EQ(r.code, c.code) << c.script << r.err;
        EXPECT_EQ(field(slurp(path("end.json")), "step"), c.end_step) << c.script;
        // Finding an empty string succeeds in any text, so a case that expects silence compares
        // the whole of stderr instead.
        if (*c.said) EXPECT_NE(r.err.find(c.said), std::string::npos) << c.script << r.err;
        else EXPECT_EQ(r.err, "") << c.script;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), *c.said ? 1 : 0) << r.err;
        for (const char* f : {"after.json", "a.png", "b.png"}) EXPECT_FALSE(fs::exists(path(f))) << f;
    }
}

TEST_F(Program, RestartStartsOverAndTheStepCountGoesOn) {
    // The restart is taken in by the step after the key, so the dump shows step 11 with generate
    // back at 0 and no particles, while size still has the 4 set before it.
    ASSERT_EQ(headless("press g\npress 4\nstep 10\npress r\nstep 1\ndump r.json\nstep 1\ndump r2.json\n").code, 0);
    std::string r = slurp(path("r.json"));
    EXPECT_EQ(field(r, "step"), 11);
    EXPECT_EQ(field(r, "generate"), 0);
    EXPECT_NE(r.find("\"particles\":[]"), std::string::npos);
    EXPECT_EQ(field(r, "size"), 4);
}

TEST_F(Program, ALostSurfaceIsMadeAgainInTheNextFrame) {
    // Two dumps one step apart pin down the delay: the frame right after the loss has didit 0, the
    // next one 1.
    ASSERT_EQ(headless("press g\nstep 5\nlose-surface\nstep 1\ndump lost.json\nstep 1\ndump back.json\n").code, 0);
    EXPECT_EQ(field(slurp(path("lost.json")), "didit"), 0);
    EXPECT_EQ(field(slurp(path("back.json")), "didit"), 1);
}

TEST_F(Program, ShotWritesThePictureAtTheDisplaySize) {
    ASSERT_EQ(headless("press g\nstep 10\nshot s.png\n").code, 0);
    std::string png = slurp(path("s.png"));
    // The reads below reach byte 23, so a shorter file must stop here. A PNG opens with an 8-byte
    // signature, then the header chunk's length and type, 4 bytes each, which puts the width at 16
    // and the height at 20.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    auto be32 = [&](size_t at) {
        // The cast to uint8_t comes first because char may be signed, and a byte of 0x80 or more
        // would otherwise spread its sign over the higher bits. 320 is stored as 00 00 01 40,
        // giving 256 + 64.
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
               (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 320u);
    EXPECT_EQ(be32(20), 240u);
}

TEST_F(Program, StepsAndScriptEndAtWhicheverComesFirst) {
    // Stopping at --steps leaves the dump line unrun and still exits with 0, unlike Esc, which
    // fails the run for a file never written.
    ASSERT_EQ(headless("step 50\ndump late.json\n", "--steps 10").code, 0);
    EXPECT_FALSE(fs::exists(path("late.json")));
    // Goes through run() because headless() always adds --script, and here the step count alone
    // has to be enough.
    ASSERT_EQ(run("--headless --size 64x64 --steps 3").code, 0);
}

TEST_F(Program, EitherRendererRunsTheSameScriptToTheSameState) {
    const std::string script =
        "press g\npress k\npress s\npress j\nstep 10\npress q\nstep 10\npress q\nstep 10\n"
        "lose-surface\nstep 2\nshot s.png\ndump d.json\n";
    ASSERT_EQ(headless(script, "--renderer gl").code, 0);
    // Both runs write d.json, so this one is kept before the software run replaces it.
    std::string gl = slurp(path("d.json"));
    ASSERT_EQ(headless(script, "--renderer software").code, 0);
    EXPECT_EQ(gl, slurp(path("d.json"))) << "drawing never changes the state";
    EXPECT_EQ(slurp(path("s.png")).substr(1, 3), "PNG");
    // Two steps follow lose-surface, enough for the surface to be made again.
    EXPECT_EQ(field(gl, "didit"), 1);
}

// No display named, or one that does not answer with no runtime folder for
// Wayland (where libwayland would print its own complaint): one line of ours.
TEST_F(Program, AWindowWithNoDisplaySaysSoAndEnds) {
    // Each entry is the tail of an env command. -u drops what the test inherits from a desktop
    // session, where a window could otherwise open.
    const char* cases[] = {"-u DISPLAY -u WAYLAND_DISPLAY '" WHORL_BINARY "' --windowed",
                           "-u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER DISPLAY=:55 '" WHORL_BINARY
                           "' --windowed --steps 1"};
    for (const char* c : cases) {
        const std::string cmd = std::string("cd '") + dir.string() + "' && env " + c + " >out.txt 2>err.txt";
        int status = std::system(cmd.c_str());
        // system() returns a wait status, not the exit code, and WEXITSTATUS means something only
        // after a normal exit.
        ASSERT_TRUE(WIFEXITED(status)) << c;
        EXPECT_EQ(WEXITSTATUS(status), 1) << c;
        std::string err = slurp(path("err.txt"));
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the line begins with the program's name.
        EXPECT_EQ(err.rfind("whorlcraft: ", 0), 0u) << err;
        EXPECT_NE(err.find("no display"), std::string::npos) << err;
        EXPECT_NE(err.find("--headless"), std::string::npos) << err;
    }
}

TEST_F(Program, AShotOrDumpThatCannotBeWrittenFailsTheRunButNotWhatStoodThere) {
    fs::create_directories(path("taken"));
    std::ofstream(path("taken/inside.txt")) << "kept";
    struct Case {
        const char* command;
        const char* said;
    };
    const Case cases[] = {
        {"shot nowhere/s.png", "nowhere/s.png"},
        {"dump nowhere/d.json", "nowhere/d.json"},
        {"shot taken", "taken"},  // a folder stands there: it is not replaced
        {"dump taken", "taken"},
    };
    for (const Case& c : cases) {
        Result r = headless(std::string("step 2\n") + c.command + "\nstep 1\ndump after.json\n");
        EXPECT_EQ(r.code, 1) << c.command;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.command << ": " << r.err;
        EXPECT_TRUE(fs::exists(path("after.json"))) << c.command << ": the run goes on";
        EXPECT_EQ(slurp(path("taken/inside.txt")), "kept");
        // Removed each round, or the next case would find this one's dump and pass without its run
        // having gone on.
        fs::remove(path("after.json"));
    }
    // When the finished file cannot take the folder's place, its temporary must not stay behind.
    EXPECT_FALSE(fs::exists(path("taken.part")));
}

TEST_F(Program, ScriptsAreReadWhateverTheirLineEndsAndTheirErrorsStayOneShortLine) {
    for (const char* eol : {"\n", "\r\n", "\r"}) {
        std::string text = std::string("press g") + eol + "step 3" + eol + "dump e.json" + eol;
        // For a lone CR, eol[1] is the terminating zero, which is what tells it from CRLF.
        ASSERT_EQ(headless(text).code, 0) << "line ends " << (eol[0] == '\r' ? (eol[1] ? "CRLF" : "CR") : "LF");
        EXPECT_EQ(field(slurp(path("e.json")), "step"), 3);
    }
    std::string word(100000, 'x');
    // The escape byte sits near the front so that it falls in the part of the word the shortened
    // message still quotes.
    word[5] = '\x1b';
    Result r = headless("press " + word + "\n");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_LT(r.err.size(), 300u);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "control bytes are escaped";
    EXPECT_NE(r.err.find("\\x1b"), std::string::npos) << r.err;
    fs::create_directories(path("folder"));
    EXPECT_EQ(run("--headless --script folder").code, 2) << "a folder is not a script";
}

TEST_F(Program, AMissingDataFolderIsSaidAndTheRunGoesOn) {
    Result r = run("--headless --size 64x64 --steps 2 --data nowhere");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("nowhere"), std::string::npos) << r.err;
}

}  // namespace
