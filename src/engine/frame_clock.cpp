#include "engine/frame_clock.h"

#include <thread>

namespace engine {

FrameClock frame_clock_start(double frames_per_second) {
    FrameClock c;
    c.period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / frames_per_second));
    c.deadline = std::chrono::steady_clock::now() + c.period;
    return c;
}

void frame_clock_wait(FrameClock& c) {
    auto now = std::chrono::steady_clock::now();
    if (now < c.deadline) {
        std::this_thread::sleep_until(c.deadline);
        c.deadline += c.period;
    } else {
        c.deadline = now + c.period;
    }
}

}  // namespace engine
