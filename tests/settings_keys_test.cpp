// The keyboard commands, the randomiser and start-up defaults.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "control/modes.h"
#include "control/step_events.h"
#include "engine/random.h"
#include "world_fixture.h"

using namespace testing_support;

namespace {

// Builds a control::World with make_world, feeds it made-up key input through
// control::step_simulation and compares the fields it leaves behind. Each test makes its own
// worlds, so no state passes from one test to another and their order doesn't matter. Held keys
// run from a table: setting() turns a letter into a reference, so the same call writes the start
// value and reads the result, and an unlisted letter means style. The randomiser tests call
// control::randomise_settings directly or press A, and the start-up tests compare worlds made from
// equal seeds.
double& setting(control::World& w, char which) {
    switch (which) {
        case 'z': return w.g.size;
        case 'a': return w.g.ang;
        case 'r': return w.g.rots;
        case 'd': return w.g.redirection;
        case 's': return w.ctl.segs;
        default: return w.g.style;
    }
}

struct HeldCase {
    // Becomes part of the registered test name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    int key;
    // A letter that setting() understands, not a key; the key is the field above.
    char setting;
    double start;
    int steps;
    double expected;
};

class HeldKeys : public ::testing::TestWithParam<HeldCase> {};
// A case prints as its name, so that the name ctest lists ends in words, not bytes.
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

TEST_P(HeldKeys, ChangeOncePerStepAndWrap) {
    const HeldCase& c = GetParam();
    control::World w = make_world();
    setting(w, c.setting) = c.start;
    for (int i = 0; i < c.steps; ++i) control::step_simulation(w, hold(c.key));
    EXPECT_DOUBLE_EQ(setting(w, c.setting), c.expected);
}

// Angles may rest on 360 but not pass it: from 359, one step of '8' gives 360 and the second gives
// 1, not 0. Downwards, 0 goes to 359. Size has no such wrap: 1 less three steps is -2.
INSTANTIATE_TEST_SUITE_P(
    Keys, HeldKeys,
    ::testing::Values(HeldCase{"speed_up_30", '4', 'z', 4, 30, 34}, HeldCase{"speed_goes_negative", '3', 'z', 1, 3, -2},
                      HeldCase{"spin_359_to_360", '8', 'r', 359, 1, 360}, HeldCase{"spin_360_wraps_to_1", '8', 'r', 359, 2, 1},
                      HeldCase{"spin_0_down_to_359", '7', 'r', 0, 1, 359}, HeldCase{"turning_up", '6', 'a', 20, 5, 25},
                      HeldCase{"turning_wraps_low", '5', 'a', 0, 1, 359}, HeldCase{"nudge_360_to_1", 'Y', 'd', 360, 1, 1},
                      HeldCase{"nudge_0_to_359", 'T', 'd', 0, 1, 359}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// Twenty presses from 3 must give 23, so the limit of 12 that the randomiser keeps to must not be
// applied to the key.
TEST(PressedKeys, GeneratorCountHasAFloorButNoCeiling) {
    control::World w = make_world();
    w.ctl.segs = 1;
    control::step_simulation(w, press('9'));
    EXPECT_EQ(w.ctl.segs, 1);
    w.ctl.segs = 3;
    for (int i = 0; i < 20; ++i) control::step_simulation(w, press('0'));
    EXPECT_EQ(w.ctl.segs, 23);
}

TEST(PressedKeys, ColourPairWrapsModuloCols) {
    control::World w = make_world();
    // Both entries start on the last of the twelve colours, so one press takes 11 + 1 = 12 round
    // to 0. Entry 1 still being 11 after the first key shows that each key moves its own entry.
    w.g.cc = {11, 11};
    control::step_simulation(w, press('1'));
    EXPECT_EQ(w.g.cc[0], 0);
    EXPECT_EQ(w.g.cc[1], 11);
    control::step_simulation(w, press('2'));
    EXPECT_EQ(w.g.cc[1], 0);
}

TEST(PressedKeys, TogglesAlternateAndCyclesRunThroughThree) {
    // A pointer to member lets one loop check every flag, whatever its start value.
    struct Flag { int key; double control::Globals::*field; };
    const Flag flags[] = {{'U', &control::Globals::colretro}, {'I', &control::Globals::speedretro},
                          {'O', &control::Globals::angretro}, {'P', &control::Globals::jitterretro},
                          {'K', &control::Globals::jitter},   {'J', &control::Globals::joint},
                          {'G', &control::Globals::generate}, {'F', &control::Globals::shredir}};
    for (const Flag& f : flags) {
        // A new world for each flag keeps an earlier toggle from affecting the next.
        control::World w = make_world();
        double first = w.g.*f.field;
        control::step_simulation(w, press(f.key));
        // The expected value comes from the default, so flags that start on and flags that start
        // off both fit. The second press can only restore a default of 0 or 1.
        EXPECT_EQ(w.g.*f.field, first == 0 ? 1 : 0) << char(f.key);
        control::step_simulation(w, press(f.key));
        EXPECT_EQ(w.g.*f.field, first) << char(f.key);
    }
    control::World w = make_world();
    std::vector<double> styles, edges;
    // Four rounds show the wrap and the step after it. Style starts from 0 and edge from 1, so the
    // same cycle of three gives two different lists.
    for (int i = 0; i < 4; ++i) {
        control::step_simulation(w, keys({}, {'S', 'E'}));
        styles.push_back(w.g.style);
        edges.push_back(w.g.edge);
    }
    EXPECT_EQ(styles, (std::vector<double>{1, 2, 0, 1}));
    EXPECT_EQ(edges, (std::vector<double>{2, 0, 1, 2}));
}

TEST(PressedKeys, NudgeTwiceBy180RestoresEveryHeading) {
    control::World w = make_world();
    control::step_simulation(w, hold(' ', 500, 500));
    // A copy, because the next step changes the headings in place.
    std::vector<double> before = w.parts.direction;
    control::step_simulation(w, press('W'));
    // The step also turns each particle by ang, so the key's 180 comes on top of that. Setting ang
    // to 0 below leaves the key's part alone.
    for (size_t i = 0; i < before.size(); ++i) EXPECT_DOUBLE_EQ(w.parts.direction[i], before[i] + 180 + w.g.ang);
    w.g.ang = 0;
    w.g.angretro = 1;
    before = w.parts.direction;
    control::step_simulation(w, press('W'));
    control::step_simulation(w, press('W'));
    // Stored headings are not reduced to one turn: two nudges leave 360 more, which is the same
    // direction.
    for (size_t i = 0; i < before.size(); ++i) EXPECT_DOUBLE_EQ(w.parts.direction[i], before[i] + 360);
}

TEST(PressedKeys, ClearRemovesParticlesButNotRedirectors) {
    control::World w = make_world();
    control::step_simulation(w, press(' ', 300, 300));
    control::step_simulation(w, press('L', 900, 900));
    // Without particles on show, the clear below would prove nothing.
    ASSERT_GT(w.parts.count(), 0u);
    control::step_simulation(w, press('C'));
    EXPECT_EQ(w.parts.count(), 0u);
    EXPECT_EQ(w.wells.count(), 1u);
    control::step_simulation(w, press('C'));  // nothing to clear: nothing happens
    EXPECT_EQ(w.parts.count(), 0u);
}

TEST(PressedKeys, NumericKeypadAndUnboundKeysChangeNothing) {
    control::World w = make_world();
    control::World before = make_world();
    for (int vk = 96; vk <= 105; ++vk) control::step_simulation(w, keys({vk}, {vk}));
    // One step here and nine below match the ten keypad codes 96 to 105, so whatever changes by
    // itself with each step has changed equally in both worlds.
    control::step_simulation(before, nothing());
    for (int i = 0; i < 9; ++i) control::step_simulation(before, nothing());
    EXPECT_EQ(w.g.size, before.g.size);
    EXPECT_EQ(w.g.ang, before.g.ang);
    EXPECT_EQ(w.ctl.segs, before.ctl.segs);
    EXPECT_EQ(w.g.crot, before.g.crot);
    EXPECT_EQ(w.parts.count(), 0u);
}

TEST(PressedKeys, EscapeAndRestartAreRequestsForTheEndOfTheStep) {
    control::World w = make_world();
    // G goes in with Escape in the same step, so its toggle shows whether the step was cut short.
    control::step_simulation(w, keys({}, {27, 'G'}));
    EXPECT_TRUE(w.end_requested);
    EXPECT_EQ(w.g.generate, 1);  // the rest of the step still ran
    control::step_simulation(w, press('R'));
    EXPECT_TRUE(w.restart_requested);
}

TEST(Startup, DefaultsAndColourTables) {
    control::World w = make_world(5);
    EXPECT_EQ(w.room_width, 1920);
    EXPECT_EQ(w.room_height, 1080);
    EXPECT_EQ(w.g.rot, 90);
    EXPECT_EQ(w.g.edge, 1);
    EXPECT_EQ(w.g.size, 4);
    EXPECT_EQ(w.g.ang, 20);
    EXPECT_EQ(w.ctl.segs, 3);
    ASSERT_EQ(w.g.hue.size(), 12u);
    // The hues divide 255 into twelve equal parts: 255 / 12 = 21.25, and 11 * 21.25 = 233.75.
    EXPECT_DOUBLE_EQ(w.g.hue[1], 21.25);
    EXPECT_DOUBLE_EQ(w.g.hue[11], 233.75);
    EXPECT_EQ(w.g.col[0], 255);
    // Packed with the first channel in the lowest byte: 255 there and 128 in the next.
    EXPECT_EQ(w.g.col[1], 255 + 128 * 256);
    for (double c : w.g.cc) {
        EXPECT_GE(c, 0);
        EXPECT_LE(c, 11);
    }
    EXPECT_EQ(w.parts.count(), 0u);
    std::vector<std::string> modes;
    for (const control::ModeDef& m : control::kModes) modes.push_back(m.name);
    EXPECT_EQ(modes, (std::vector<std::string>{"None", "Blur", "Palette"}));
}

TEST(Startup, TheSameSeedGivesTheSameRunAndRestartStartsOver) {
    control::World a = make_world(42), b = make_world(42);
    EXPECT_EQ(a.g.cc, b.g.cc);
    EXPECT_EQ(a.ctl.reada, b.ctl.reada);
    a.g.size = 77;
    control::step_simulation(a, hold(' ', 10, 10));
    control::RunConfig config;
    config.seed = 42;
    config.palettes_dir = std::string(WHORL_SOURCE_DIR) + "/data/Palettes";
    // Start-up runs on a world already changed and stepped. The colour pair can equal that of b,
    // which was never stepped, only if the seed is applied anew.
    control::startup(a, config);
    EXPECT_EQ(a.g.size, 4);
    EXPECT_EQ(a.parts.count(), 0u);
    EXPECT_EQ(a.g.cc, b.g.cc);
}

TEST(Randomiser, DrawsStayInRangeAndLeaveTheRestAlone) {
    control::World w = make_world(9);
    // Outside the range 1 to 12 checked below, so the first call must replace it.
    w.ctl.segs = 40;
    w.g.crot = 12.5;
    w.g.joint = 1;
    auto cc = w.g.cc;
    bool saw_negative = false;
    for (int i = 0; i < 300; ++i) {
        control::randomise_settings(w);
        EXPECT_GE(w.g.style, 0);
        EXPECT_LE(w.g.style, 2);
        EXPECT_GE(w.g.edge, 0);
        EXPECT_LE(w.g.edge, 2);
        EXPECT_GE(w.ctl.segs, 1);
        EXPECT_LE(w.ctl.segs, 12);
        EXPECT_GE(w.g.size, -100);
        EXPECT_LE(w.g.size, 100);
        EXPECT_LE(w.g.rots, 360);
        // Equal to its own truncation, so the size drawn is a whole number.
        EXPECT_EQ(w.g.size, std::trunc(w.g.size));
        // Gathered over all 300 rounds, since a single draw may well be positive.
        saw_negative = saw_negative || w.g.size < 0;
    }
    EXPECT_TRUE(saw_negative);
    EXPECT_EQ(w.g.generate, 0);
    EXPECT_EQ(w.g.crot, 12.5);
    EXPECT_EQ(w.g.joint, 1);
    EXPECT_EQ(w.g.cc, cc);
    control::step_simulation(w, press('A'));
    EXPECT_EQ(w.parts.count(), 0u);  // with centre generation off nothing appears
}

// Key A takes its thirteen draws in one fixed order, so a seeded run repeats.
// Each row is what one seed gives; together the three seeds tell apart any two
// draws swapped (even two 0/1 draws) and any draw moved to the end.
TEST(Randomiser, KeyATakesThirteenDrawsInItsOrder) {
    // Same order as the values in each row and as the array read back below; a change to one needs
    // the same change in all three.
    const char* const names[13] = {"style",    "rots", "edge",        "redirection", "colretro",
                                   "colrot",   "speedretro", "size",  "angretro",    "ang",
                                   "jitterretro", "jitter", "segs"};
    const struct {
        uint64_t seed;
        std::array<double, 13> values;  // in the order of `names`
    } rows[] = {
        {1, {1, 269, 2, 160, 0, 1, 1, 5, 0, 286, 0, 1, 6}},
        {3, {0, 252, 1, 26, 0, 1, 0, 78, 0, 320, 1, 1, 6}},
        {6, {2, 161, 0, 38, 1, 1, 0, -60, 0, 328, 0, 0, 3}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("seed " + std::to_string(row.seed));
        control::World w = make_world();
        // Seeded after make_world, so that the values and the count of 13 start from the row's
        // seed and not from what start-up left in the generator.
        engine::random_seed(w.rng, row.seed);
        control::step_simulation(w, press('A'));
        EXPECT_EQ(w.rng.counter, 13u) << "one draw a setting, nothing else in the step";
        const control::Globals& g = w.g;
        const std::array<double, 13> got = {g.style,  g.rots,     g.edge, g.redirection, g.colretro,
                                            g.colrot, g.speedretro, g.size, g.angretro,  g.ang,
                                            g.jitterretro, g.jitter, w.ctl.segs};
        // Exact comparison works because every expected value is a whole number, which a double
        // holds exactly.
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], row.values[i]) << names[i];
    }
}

}  // namespace
