// Paces frames to a fixed rate on a grid of the clock: step k starts at the
// start plus k periods. A late frame is made up for by up to one period (the
// next step starts at once, the one after on the grid); beyond that the grid
// moves, so a long stall never turns into a burst of steps, and no step is
// ever skipped.
#pragma once
#include <chrono>

namespace engine {

struct FrameClock {
    using Time = std::chrono::steady_clock::time_point;
    std::chrono::steady_clock::duration period;
    Time deadline;  // when the next step may start
};

FrameClock frame_clock_start(double frames_per_second, FrameClock::Time now = std::chrono::steady_clock::now());
// When the step after the current one starts, the time being `now`; moves
// the clock on by one step. Plain arithmetic, so tests give it the time.
FrameClock::Time frame_clock_next(FrameClock& clock, FrameClock::Time now);
// Sleeps until frame_clock_next says.
void frame_clock_wait(FrameClock& clock);

}  // namespace engine
