// The heading of a direction in degrees, (cos, −sin) in screen terms (y grows
// downward), from the simulation's own trigonometry (engine/trig.h): the same
// bits on every machine, and a direction of any size reduced exactly.
#pragma once
#include <cstddef>

#include "engine/trig.h"

namespace particles {

inline void heading(double direction, double& dx, double& dy) {
    double s, c;
    engine::trig::sincos_deg(direction, s, c);
    dx = c;
    dy = -s;
}

}  // namespace particles
