// Paces frames to a fixed rate by the clock. A late frame is not made up for:
// the next deadline starts from now, so a slow frame slows the steps down
// instead of running extra ones to catch up.
#pragma once
#include <chrono>

namespace engine {

struct FrameClock {
    std::chrono::steady_clock::duration period;
    std::chrono::steady_clock::time_point deadline;
};

FrameClock frame_clock_start(double frames_per_second);
// Sleeps until the end of the current frame's time.
void frame_clock_wait(FrameClock& clock);

}  // namespace engine
