/*
 * Hands out step start times from a deadline that advances one period a call.
 */
#include "engine/frame_clock.h"

#include <algorithm>
#include <thread>

namespace engine {

FrameClock frame_clock_start(double frames_per_second, FrameClock::Time now) {
    auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / frames_per_second));
    return {period, now + period};
}

FrameClock::Time frame_clock_next(FrameClock& c, FrameClock::Time now) {
    // With period 10 and deadline 100, now 135 lifts the deadline to 125, starts at 135 and leaves
    // 135, so one step catches up.
    c.deadline = std::max(c.deadline, now - c.period);  // more than a period behind: the grid moves
    FrameClock::Time start = std::max(c.deadline, now);
    c.deadline += c.period;
    return start;
}

void frame_clock_wait(FrameClock& c) {
    std::this_thread::sleep_until(frame_clock_next(c, std::chrono::steady_clock::now()));
}

}  // namespace engine
