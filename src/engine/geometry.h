// Directions and distances in the program's convention: degrees, 0 right,
// 90 up, with screen y growing downward. From the simulation's own
// trigonometry (trig.h), so the same bits on every machine.
#pragma once
#include <numbers>

#include "engine/trig.h"

namespace engine {

// Degrees from (x1, y1) toward (x2, y2), in [0, 360).
inline double point_direction(double x1, double y1, double x2, double y2) {
    double deg = trig::atan2(-(y2 - y1), x2 - x1) * (180.0 / std::numbers::pi);
    return deg < 0 ? deg + 360.0 : deg;
}

inline double point_distance(double x1, double y1, double x2, double y2) {
    return trig::hypot(x2 - x1, y2 - y1);
}

}  // namespace engine
