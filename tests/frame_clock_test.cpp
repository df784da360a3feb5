// The frame clock's grid, given the time rather than reading it: no test here
// sleeps or depends on how fast the machine is.
#include <gtest/gtest.h>

#include <vector>

#include "engine/frame_clock.h"

namespace {

using std::chrono::milliseconds;

struct ClockCase {
    const char* what;
    std::vector<int> work_ms;    // how long each step's work takes
    std::vector<int> starts_ms;  // when the clock lets each next step start
};

// 100 frames a second: a period of exactly 10 ms, the first step at 0.
TEST(FrameClock, KeepsItsGridMakesUpOneFrameAtMostAndNeverSkipsOrBursts) {
    const ClockCase cases[] = {
        {"on time", {3, 3, 9}, {10, 20, 30}},
        {"late by less than a frame: at once, then back on the grid", {3, 14, 3, 3}, {10, 24, 30, 40}},
        {"late by exactly a frame", {3, 20, 3}, {10, 30, 33}},
        {"a long stall: one frame made up, then the grid moves", {3, 45, 3, 3, 3}, {10, 55, 58, 65, 75}},
        {"every frame too slow: each step at once, none skipped", {15, 15, 15, 15}, {15, 30, 45, 60}},
    };
    for (const ClockCase& c : cases) {
        engine::FrameClock::Time t0{};
        engine::FrameClock clock = engine::frame_clock_start(100, t0);
        engine::FrameClock::Time now = t0;
        for (size_t i = 0; i < c.work_ms.size(); ++i) {
            now += milliseconds(c.work_ms[i]);
            engine::FrameClock::Time start = engine::frame_clock_next(clock, now);
            EXPECT_EQ(start - t0, milliseconds(c.starts_ms[i])) << c.what << ", step " << i;
            now = start;
        }
    }
}

}  // namespace
