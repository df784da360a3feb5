// The order of a step's phases, seen through what particles, erasers and
// redirectors do within one step.
#include <gtest/gtest.h>

#include <cmath>

#include "control/step_events.h"
#include "engine/geometry.h"
#include "world_fixture.h"

using namespace testing_support;

namespace {

// A centre release comes after the turn phase but before the move, so a new particle covers its
// first distance on its unturned heading.
TEST(StepOrder, GeneratorParticlesMoveStraightFirstAndTurnFromTheNextStep) {
    control::World w = make_world();
    control::step_simulation(w, press('G'));
    ASSERT_EQ(w.parts.count(), 3u);
    // Three generators share the circle evenly from a starting rot of 90: 360 / 3 = 120 degrees
    // apart.
    const double dirs[] = {90, 210, 330};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(w.parts.direction[i], dirs[i]);
        EXPECT_DOUBLE_EQ(w.parts.xprevious[i], 960);
        EXPECT_DOUBLE_EQ(w.parts.yprevious[i], 540);
        EXPECT_NEAR(w.parts.x[i], 960 + 4 * std::cos(dirs[i] * M_PI / 180), 1e-9);
        // Headings run anticlockwise while y grows downwards, hence the minus: heading 90 at speed
        // 4 ends at y = 536.
        EXPECT_NEAR(w.parts.y[i], 540 - 4 * std::sin(dirs[i] * M_PI / 180), 1e-9);
    }
    control::step_simulation(w, nothing());
    // New particles are appended, so 0 to 2 are the old ones and 3 to 5 the new.
    EXPECT_EQ(w.parts.count(), 6u);
    EXPECT_DOUBLE_EQ(w.parts.direction[0], 110);  // the old ones turned
    EXPECT_DOUBLE_EQ(w.parts.direction[3], 90);   // the new ones did not
}

// Drawing happens before the turn phase, unlike the centre release, so the turn of 20 degrees is
// already in the heading after one step.
TEST(StepOrder, MouseDrawnParticlesTurnInTheirFirstStep) {
    control::World w = make_world();
    w.ctl.segs = 1;
    control::step_simulation(w, hold(' ', 400, 300));
    ASSERT_EQ(w.parts.count(), 1u);
    EXPECT_DOUBLE_EQ(w.parts.direction[0], 90 + 20);
    EXPECT_DOUBLE_EQ(w.mouse_x, 400);
}

TEST(StepOrder, GeneratorsSpinOnlyWhileParticlesExist) {
    control::World w = make_world();
    w.g.rots = 5;
    control::step_simulation(w, nothing());
    EXPECT_EQ(w.g.rot, 90);
    control::step_simulation(w, press('G'));
    EXPECT_EQ(w.g.rot, 95);  // the particles just released count
    // G switches generation off along with the clear; with C alone the centre would release three
    // more in this step and rot would go on to 100.
    control::step_simulation(w, keys({}, {'G', 'C'}));
    EXPECT_EQ(w.g.rot, 95);
    EXPECT_EQ(w.parts.count(), 0u);
}

TEST(StepOrder, ColourRotationRunsToTwoFiftyFiveThenWrapsToAHalf) {
    control::World w = make_world();
    // At 0.5 a step from 0, 510 steps reach exactly 255.
    for (int i = 0; i < 510; ++i) control::step_simulation(w, nothing());
    EXPECT_DOUBLE_EQ(w.g.crot, 255);
    control::step_simulation(w, nothing());
    EXPECT_DOUBLE_EQ(w.g.crot, 0.5);
    w.g.colrot = 0;
    control::step_simulation(w, nothing());
    EXPECT_DOUBLE_EQ(w.g.crot, 0.5);
}

TEST(StepOrder, AnEraserLivesForOneCollisionPhase) {
    control::World w = make_world();
    w.g.size = 1;  // too slow to leave the eraser's box in one step
    control::step_simulation(w, keys({' ', 16}, {}, 500, 500));
    EXPECT_EQ(w.parts.count(), 0u) << "drawn and erased in the same step";
    EXPECT_EQ(w.erasers.x.size(), 1u);
    // Only drawing is held now, so an eraser left over from the step before would show as missing
    // particles.
    control::step_simulation(w, hold(' ', 500, 500));
    EXPECT_EQ(w.erasers.x.size(), 0u) << "spent in the next step's alarm phase";
    EXPECT_EQ(w.parts.count(), 3u);
}

// Same input as the slow case, but particles move before collisions are tested: 40 pixels carry
// them out of the eraser's box.
TEST(StepOrder, FastParticlesLeaveTheEraserWithinTheirFirstStep) {
    control::World w = make_world();
    w.g.size = 40;
    control::step_simulation(w, keys({' ', 16}, {}, 500, 500));
    EXPECT_EQ(w.parts.count(), 3u);
}

TEST(StepOrder, ErasingRemovesEveryParticleAndRedirectorUnderIt) {
    control::World w = make_world();
    // At speed 0 the particles stay stacked on one point: 50 steps of 3 make the 150 expected
    // below.
    w.g.size = 0;
    for (int i = 0; i < 50; ++i) control::step_simulation(w, hold(' ', 700, 700));
    control::step_simulation(w, press('L', 705, 700));
    control::step_simulation(w, press('L', 1500, 200));
    ASSERT_EQ(w.parts.count(), 150u);
    control::step_simulation(w, hold(16, 700, 700));
    EXPECT_EQ(w.parts.count(), 0u);
    ASSERT_EQ(w.wells.count(), 1u);
    // The far redirector must be the survivor, now at index 0.
    EXPECT_EQ(w.wells.x[0], 1500);
}

TEST(StepOrder, PullHeadsEveryParticleAtTheMouseBeforeItTurns) {
    control::World w = make_world();
    control::step_simulation(w, hold(' ', 100, 100));
    for (double ang : {0.0, 10.0}) {
        w.g.ang = ang;
        control::step_simulation(w, hold('Z', 100, 900));
        for (size_t i = 0; i < w.parts.count(); ++i) {
            // The pull aims from where the particle stood before this step's move, hence xprevious
            // and yprevious.
            double toward = engine::point_direction(w.parts.xprevious[i], w.parts.yprevious[i], 100, 900);
            EXPECT_NEAR(w.parts.direction[i], toward + ang, 1e-9);
        }
    }
}

TEST(StepOrder, RetroactiveSpeedAndColourReachOldParticles) {
    control::World w = make_world();
    w.g.cc = {0, 0};
    control::step_simulation(w, hold(' ', 900, 500));
    // Key 4 acts in each step it is held: 4 + 5 = 9.
    for (int i = 0; i < 5; ++i) control::step_simulation(w, hold('4'));
    for (double s : w.parts.speed) EXPECT_EQ(s, 9);
    control::step_simulation(w, keys({}, {'1', '2'}));
    for (uint8_t c : w.parts.colour_index) EXPECT_EQ(c, 1);

    // With both switches off the same keys must leave existing particles alone; otherwise the
    // speed would become 10.
    w.g.speedretro = 0;
    w.g.colretro = 0;
    control::step_simulation(w, keys({'4'}, {'1'}));
    for (double s : w.parts.speed) EXPECT_EQ(s, 9);
    for (uint8_t c : w.parts.colour_index) EXPECT_EQ(c, 1);
}

// Six particles would mean the clear did nothing, none that it ran after the release.
TEST(StepOrder, CentreGenerationComesBackAfterAClear) {
    control::World w = make_world();
    control::step_simulation(w, press('G'));
    control::step_simulation(w, press('C'));
    EXPECT_EQ(w.parts.count(), 3u) << "cleared in the key phase, released again in the step phase";
}

}  // namespace
