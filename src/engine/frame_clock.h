// Paces steps on a grid of a fixed period. A late frame is made up for by one
// period at most (the next step at once, the one after on the grid); beyond
// that the grid moves, so a stall never becomes a burst, and no step is skipped.
#pragma once
#include <chrono>

namespace engine {

struct FrameClock {
    using Time = std::chrono::steady_clock::time_point;
    std::chrono::steady_clock::duration period;
    Time deadline;  // when the next step may start
};

FrameClock frame_clock_start(double frames_per_second, FrameClock::Time now = std::chrono::steady_clock::now());
// When the next step starts, the time being `now`; moves the clock on a step.
FrameClock::Time frame_clock_next(FrameClock& clock, FrameClock::Time now);
void frame_clock_wait(FrameClock& clock);  // sleeps until then

}  // namespace engine
