// The real step against the plain one of plain_step.h: every phase one after
// the other on one thread, headings from std::fmod, std::cos and std::sin,
// every redirector tested against every particle. Over 10,000 steps, with wander on
// and off, bouncing, redirectors, drawing, pull, nudge and erasing, both give
// the same world bit for bit (so well within 1e-9): the step is chaotic under
// wander and redirectors, and only an exact formulation stays with the plain
// one for that long.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "control/step_events.h"
#include "engine/compare.h"
#include "engine/geometry.h"
#include "engine/random.h"
#include "plain_step.h"
#include "world_fixture.h"
#include "world_snapshot.h"

using namespace testing_support;

namespace {


struct Scene {
    const char* name;
    bool wander;
    int redirectors;  // placed on a ring around the centre
    bool erase;
};

class StepReference : public ::testing::TestWithParam<Scene> {};
// A case prints as its name, so that the name ctest lists ends in words, not bytes.
void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

// Where redirector k (1 to n) of a scene stands: on a ring around the centre.
void ring_point(int k, int n, double& x, double& y) {
    double a = 2 * std::numbers::pi * k / n;
    x = 960 + 380 * std::cos(a);
    y = 540 + 280 * std::sin(a);
}

engine::StepInput scene_input(const Scene& sc, int step) {
    engine::StepInput in;
    in.mouse_x = 960;
    in.mouse_y = 540;
    auto press = [&](int key) { in.pressed[key] = in.held[key] = true; };
    if (step == 0) press('G');
    if (step == 0 && sc.wander) press('K');
    if (step == 200) press('G');  // generation off: about thirteen hundred particles from here
    if (step >= 1 && step <= sc.redirectors) {
        ring_point(step, sc.redirectors, in.mouse_x, in.mouse_y);
        press('L');
    }
    if (step >= 40 && step <= 43) press('0');  // seven generators: headings of 360/7, not whole degrees
    if (step >= 60 && step <= 70) {
        in.held[' '] = true;
        in.mouse_x = 500;
        in.mouse_y = 400;
    }
    if (step == 300) press('W');
    if (step >= 400 && step <= 401) {
        in.held['Z'] = true;
        in.mouse_x = 1700;
        in.mouse_y = 200;
    }
    if (sc.erase && step >= 3000 && step <= 3020) {
        in.held[engine::kVkShift] = true;
        in.mouse_x = 1100;
        in.mouse_y = 700;
        if (sc.redirectors > 0) ring_point(1, sc.redirectors, in.mouse_x, in.mouse_y);  // over a redirector
    }
    return in;
}

double worst_deviation(const control::World& a, const control::World& b) {
    double worst = 0;
    for (size_t i = 0; i < std::min(a.parts.count(), b.parts.count()); ++i) {
        worst = std::max({worst, std::fabs(a.parts.x[i] - b.parts.x[i]), std::fabs(a.parts.y[i] - b.parts.y[i]),
                          std::fabs(a.parts.direction[i] - b.parts.direction[i])});
    }
    return worst;
}

TEST_P(StepReference, TenThousandStepsGiveThePlainStepsWorldBitForBit) {
    const Scene& sc = GetParam();
    control::World fast = make_world(7), ref = make_world(7);
    double worst = 0;
    for (int s = 0; s < 10000; ++s) {
        engine::StepInput in = scene_input(sc, s);
        control::step_simulation(fast, in);
        plain::step(ref, in);
        if ((s + 1) % 500 == 0) {
            worst = std::max(worst, worst_deviation(fast, ref));
            ASSERT_EQ(first_difference(snapshot(fast), snapshot(ref)), "") << "after step " << s + 1;
        }
    }
    EXPECT_LE(worst, 1e-9);
    EXPECT_GT(fast.parts.count(), 500u) << "the scene keeps its particles";
    EXPECT_EQ(static_cast<int>(fast.wells.count()), sc.redirectors - (sc.erase && sc.redirectors > 0 ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, StepReference,
    ::testing::Values(Scene{"wander_off_bounce", false, 0, false}, Scene{"wander_on_bounce", true, 0, true},
                      Scene{"wander_off_redirectors", false, 5, false},
                      Scene{"wander_on_redirectors_eraser", true, 5, true}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
