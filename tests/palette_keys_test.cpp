// The palette and mode keys (N, M, Q, H) and the palette start-up, on a
// small palette folder made for each test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "control/palette_control.h"
#include "control/step_events.h"
#include "engine/colour.h"
#include "world_fixture.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// A folder of palettes where palette i has every entry (10 i, 1, 2 + k).
class PaletteKeys : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // The folder is named after the running test, so tests run at the same time in separate
        // processes don't write over each other's lists.
        dir = fs::temp_directory_path() /
              ("whorl_palkeys_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what a run that ended before TearDown may have left, since a leftover palette or
        // list would change what startup finds.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    void write_palette(const std::string& name, double red) {
        std::ofstream f(dir / name);
        // Blue climbs from 2 to 201 and starts again at entry 200, so every value fits a byte.
        // Entry 100 gets blue 102.
        for (int k = 0; k < 256; ++k) f << red << "\n1\n" << (2 + k % 200) << "\n";
    }
    // Binary mode keeps the line ends exactly as given. The temporary stream closes at the end of
    // the statement, so the list is complete before start() reads it.
    void write_list(const std::string& text) { std::ofstream(dir / "list.txt", std::ios::binary) << text; }

    // Write the palettes and the list before calling this, because startup looks for them in dir.
    control::World start(uint64_t seed = 1) {
        control::World w;
        control::RunConfig config;
        config.seed = seed;
        config.palettes_dir = dir.string();
        control::startup(w, config);
        return w;
    }
};

TEST_F(PaletteKeys, NAndMWrapBothWaysAndReloadFromDisk) {
    // The reds are 0, 10 and 20, so one look at fr tells which palette is loaded.
    for (int i = 0; i < 3; ++i) write_palette(std::string("p").append(std::to_string(i)).append(".txt"), 10 * i);
    write_list("p0.txt\np1.txt\np2.txt\n");
    control::World w = start();
    ASSERT_EQ(w.ctl.pals, 3);
    // Fixes the index by hand, so the test doesn't depend on which palette startup chose.
    w.ctl.reada = 0;
    // N steps down: 0 - 1 wraps to the last index, 2, whose red is 20.
    control::step_simulation(w, press('N'));
    EXPECT_EQ(w.ctl.reada, 2);
    EXPECT_EQ(w.ctl.fr[0], 20);
    control::step_simulation(w, press('M'));
    EXPECT_EQ(w.ctl.reada, 0);
    EXPECT_EQ(w.ctl.fr[0], 0);
    write_palette("p1.txt", 99);  // changed on disk while the program runs
    // M goes from 0 to 1 and must show 99 rather than 10, which proves that the file is read again
    // at each change.
    control::step_simulation(w, press('M'));
    EXPECT_EQ(w.ctl.fr[5], 99);
    unsigned serial = w.ctl.palette_serial;
    control::step_simulation(w, press('M'));
    EXPECT_GT(w.ctl.palette_serial, serial) << "every load repaints the strip";
}

TEST_F(PaletteKeys, ASingleNameReloadsItselfAndAMissingFileLoadsBlack) {
    write_palette("only.txt", 40);
    // There is no line end after the name: the last line of the list must count without one.
    write_list("only.txt");
    control::World w = start();
    ASSERT_EQ(w.ctl.pals, 1);
    control::step_simulation(w, press('N'));
    EXPECT_EQ(w.ctl.reada, 0);
    EXPECT_EQ(w.ctl.fr[3], 40);
    // The name stays in the list as loaded at the start, so M still goes to index 0 and finds no
    // file there.
    fs::remove(dir / "only.txt");
    control::step_simulation(w, press('M'));
    EXPECT_EQ(w.ctl.fr[3], 0);
    EXPECT_EQ(w.ctl.fb[3], 0);
    EXPECT_EQ(w.ctl.texcol2, engine::kWhite) << "the inverse of black";
}

TEST_F(PaletteKeys, AnUnusableListStartsOnTheBuiltInPalette) {
    for (const char* list : std::initializer_list<const char*>{"", nullptr}) {
        // A null entry writes no file at all.
        if (list) write_list(list);
        control::World w = start();
        ASSERT_EQ(w.ctl.pals, 1) << (list ? "empty list" : "no list");
        EXPECT_TRUE(w.ctl.builtin_palette);
        EXPECT_EQ(w.ctl.fr[100], 100);
        // M must bring the built-in palette back, not the black of a missing file.
        control::step_simulation(w, press('M'));
        EXPECT_EQ(w.ctl.reada, 0);
        EXPECT_EQ(w.ctl.fg[200], 200);
        // Without this the second round would still find the list of the first.
        fs::remove(dir / "list.txt");
    }
}

TEST_F(PaletteKeys, QCyclesTheModeAndSetsTheTextColour) {
    write_palette("a.txt", 30);
    write_list("a.txt\n");
    control::World w = start();
    std::vector<double> modes;
    for (int i = 0; i < 3; ++i) {
        control::step_simulation(w, press('Q'));
        modes.push_back(w.ctl.shade);
    }
    EXPECT_EQ(modes, (std::vector<double>{1, 2, 0}));
    EXPECT_EQ(w.ctl.texcol, engine::kWhite) << "from Palette back to None";

    // Q from Blur into Palette with crot at 100.5 takes the inverse of entry 100.
    control::step_simulation(w, press('Q'));
    // With cycling on, the step would add 0.5 to crot before the colour is taken.
    w.g.colrot = 0;
    w.g.crot = 100.5;
    control::step_simulation(w, press('Q'));
    ASSERT_EQ(w.ctl.shade, 2);
    // Entry 100 is (30, 1, 102), so its inverse is (225, 254, 153).
    double want = engine::make_colour_rgb(255 - 30, 255 - 1, 255 - (2 + 100));
    EXPECT_EQ(w.ctl.texcol2, want);
    EXPECT_EQ(w.ctl.texcol, want);
    EXPECT_EQ(w.ctl.shader_crot, 100.5);
}

TEST_F(PaletteKeys, HSwitchesCyclingAndResetsTheRotation) {
    write_palette("a.txt", 30);
    write_list("a.txt\n");
    control::World w = start();
    // Cycling is on from the start and adds 0.5 a step, so 40 steps give 20.
    for (int i = 0; i < 40; ++i) control::step_simulation(w, nothing());
    ASSERT_EQ(w.g.crot, 20);
    double texcol_before = w.ctl.texcol;
    control::step_simulation(w, press('H'));
    EXPECT_EQ(w.g.colrot, 0);
    EXPECT_EQ(w.g.crot, 0);
    EXPECT_EQ(w.ctl.shader_crot, 0) << "cycling off shows the palette unrotated at once";
    // With the rotation at 0 this is the inverse of entry 0, which is (30, 1, 2).
    EXPECT_EQ(w.ctl.texcol2, engine::make_colour_rgb(225, 254, 253));
    EXPECT_EQ(w.ctl.texcol, texcol_before) << "outside Palette mode the HUD stays white";
    control::step_simulation(w, press('H'));
    EXPECT_EQ(w.g.colrot, 1);
    EXPECT_EQ(w.g.crot, 0.5) << "reset by H, then advanced in the same step";
}

TEST_F(PaletteKeys, TheLoaderLeavesTheHudColourAloneOutsidePaletteMode) {
    write_palette("a.txt", 30);
    write_palette("b.txt", 60);
    write_list("a.txt\nb.txt\n");
    control::World w = start();
    control::step_simulation(w, press('M'));
    EXPECT_EQ(w.ctl.texcol, engine::kWhite);
    // Set directly and not with Q, because Q sets the text colour itself and would hide whether
    // the loader does.
    w.ctl.shade = 2;
    control::step_simulation(w, press('M'));
    EXPECT_EQ(w.ctl.texcol, w.ctl.texcol2);
}

}  // namespace
