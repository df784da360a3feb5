// Key A: one press, a new kind of pattern. The draws come in a fixed order so
// that a seeded run repeats.
#include "control/step_events.h"
#include "engine/random.h"
#include "particles/styles.h"

namespace control {

void randomise_settings(World& w) {
    Globals& g = w.g;
    engine::Random& r = w.rng;
    auto draw = [&r](long long n) { return static_cast<double>(engine::irandom(r, n)); };
    auto range = [&r](long long a, long long b) { return static_cast<double>(engine::irandom_range(r, a, b)); };
    g.style = draw(static_cast<long long>(particles::kStyleCount) - 1);
    g.rots = draw(360);
    g.edge = draw(2);
    g.redirection = draw(360);
    g.colretro = draw(1);
    g.colrot = draw(1);
    g.speedretro = draw(1);
    g.size = range(-100, 100);
    g.angretro = draw(1);
    g.ang = draw(360);
    g.jitterretro = draw(1);
    g.jitter = draw(1);
    w.ctl.segs = range(1, 12);
}

}  // namespace control
