/*
 * Keeps erasers in parallel arrays with a countdown each, and closes the gaps in place when
 * countdowns run out.
 */
#include "engine/parallel.h"
#include "tools/collide.h"
#include "tools/tools.h"

namespace tools {

void eraser_create(Erasers& e, double x, double y) {
    e.x.push_back(x);
    e.y.push_back(y);
    // The first erasers_alarms call takes 1 to 0 and drops it.
    e.alarm.push_back(1);
}

void erasers_alarms(Erasers& e) {
    size_t out = 0;
    for (size_t i = 0; i < e.x.size(); ++i) {
        if (--e.alarm[i] <= 0) continue;  // spent: it destroys itself
        e.x[out] = e.x[i];
        e.y[out] = e.y[i];
        e.alarm[out] = e.alarm[i];
        ++out;
    }
    e.x.resize(out);
    e.y.resize(out);
    e.alarm.resize(out);
}

}  // namespace tools
