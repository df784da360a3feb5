// A plain step kept beside the tests: every phase one after the other on one
// thread, headings from the step's own sine and cosine (engine/trig.h, the
// one place the step's trigonometry lives), every redirector
// tested against every particle, the marks swept by one loop. The real step
// must give the same world bit for bit.
#pragma once
#include <algorithm>
#include <cmath>

#include "control/step_events.h"
#include "engine/compare.h"
#include "engine/geometry.h"
#include "engine/random.h"
#include "engine/trig.h"

namespace testing_support {

namespace plain {

using particles::Particles;

// Headings run counterclockwise while y grows downward, hence the minus: heading 90 gives (0, -1),
// straight up.
void heading(double direction, double& dx, double& dy) {
    double s, c;
    engine::trig::sincos_deg(direction, s, c);
    dx = c;
    dy = -s;
}

// The retroactive copies of the Controller's step event.
void retro(control::World& w) {
    const control::Globals& g = w.g;
    Particles& p = w.parts;
    if (p.count() == 0) return;
    // The speed of a particle comes from g.size.
    if (engine::real_eq(g.speedretro, 1)) std::fill(p.speed.begin(), p.speed.end(), g.size);
    if (engine::real_eq(g.angretro, 1)) std::fill(p.ang.begin(), p.ang.end(), g.ang);
    if (engine::real_eq(g.jitterretro, 1))
        std::fill(p.jitter.begin(), p.jitter.end(), engine::real_eq(g.jitter, 1) ? 1 : 0);
    if (engine::real_eq(g.colretro, 1)) {
        // The two colours are converted once for all particles. coln picks between them, so it
        // must be 0 or 1.
        uint8_t chosen[2] = {static_cast<uint8_t>(engine::real_index(g.cc[0])),
                             static_cast<uint8_t>(engine::real_index(g.cc[1]))};
        for (size_t i = 0; i < p.count(); ++i) p.colour_index[i] = chosen[p.coln[i]];
    }
}

// Only particles before end turn. The draws are taken in index order, one for each living particle
// that wanders, and the real step has to use up exactly as many. The flipped sign stays in ang.
void turn(Particles& p, size_t end, engine::Random& rng) {
    for (size_t i = 0; i < end; ++i) {
        if (p.dead[i]) continue;
        if (p.jitter[i] == 1) p.ang[i] *= engine::choose(rng, -1, 1);
        p.direction[i] += p.ang[i];
    }
}

// Marked particles move too, which changes nothing in the end because the sweep removes them.
void move(Particles& p) {
    for (size_t i = 0; i < p.count(); ++i) {
        double dx, dy;
        heading(p.direction[i], dx, dy);
        p.x[i] += p.speed[i] * dx;
        p.y[i] += p.speed[i] * dy;
    }
}

void edges(Particles& p, double edge, particles::Room room) {
    bool bounce = engine::real_eq(edge, 1), die = engine::real_eq(edge, 2);
    if (!bounce && !die) return;
    for (size_t i = 0; i < p.count(); ++i) {
        if (p.dead[i] || !particles::box_outside_room(p.x[i], p.y[i], tools::kParticleBox, room)) continue;
        if (die) {
            p.dead[i] = 1;
            continue;
        }
        // x is handled before y, and both may apply in one step: in a corner heading 135 becomes
        // 45 and then -45. The position is put on the edge, so the opposite test can't apply after
        // it.
        if (engine::real_lt(p.x[i], 0)) p.direction[i] = 180 - p.direction[i], p.x[i] = 0;
        if (engine::real_gt(p.x[i], room.width - 1)) p.direction[i] = 180 - p.direction[i], p.x[i] = room.width - 1;
        if (engine::real_lt(p.y[i], 0)) p.direction[i] = -p.direction[i], p.y[i] = 0;
        if (engine::real_gt(p.y[i], room.height - 1)) p.direction[i] = -p.direction[i], p.y[i] = room.height - 1;
    }
}

void erase(const tools::Erasers& e, Particles& p, tools::Wells& w) {
    for (size_t k = 0; k < e.x.size(); ++k) {
        for (size_t i = 0; i < p.count(); ++i)
            if (!p.dead[i] &&
                tools::boxes_overlap(e.x[k], e.y[k], tools::kEraserBox, p.x[i], p.y[i], tools::kParticleBox))
                p.dead[i] = 1;
        // Redirectors are only marked here. step() sweeps them before deflect(), which doesn't
        // look at their marks.
        for (size_t j = 0; j < w.count(); ++j)
            if (!w.dead[j] && tools::boxes_overlap(e.x[k], e.y[k], tools::kEraserBox, w.x[j], w.y[j], tools::kWellBox))
                w.dead[j] = 1;
    }
}

void deflect(const tools::Wells& w, Particles& p) {
    for (size_t i = 0; i < p.count(); ++i) {
        if (p.dead[i]) continue;
        // In creation order, each bend starting from the heading the last one gave. Another order
        // would end in another heading.
        for (size_t j = 0; j < w.count(); ++j) {
            if (!tools::boxes_overlap(p.x[i], p.y[i], tools::kParticleBox, w.x[j], w.y[j], tools::kWellBox)) continue;
            if (p.x[i] == w.x[j] && p.y[i] == w.y[j]) continue;  // nothing pulls at the centre
            double temp = p.speed[i];
            double a = engine::point_direction(p.x[i], p.y[i], w.x[j], w.y[j]);
            double d = engine::point_distance(p.x[i], p.y[i], w.x[j], w.y[j]);
            double dx, dy, ax, ay;
            heading(p.direction[i], dx, dy);
            heading(a, ax, ay);
            // The pull is 1 for every 50 px of distance, so 30 px add 0.6 toward the redirector.
            // The sum gives only the heading.
            p.direction[i] = engine::point_direction(0, 0, temp * dx + (d / 50) * ax, temp * dy + (d / 50) * ay);
            p.speed[i] = temp;
        }
    }
}

void sweep(Particles& p) {
    size_t out = 0;
    for (size_t i = 0; i < p.count(); ++i) {
        if (p.dead[i]) continue;
        // out never passes i, so nothing is overwritten before it has been read, and the survivors
        // keep their order.
        p.x[out] = p.x[i], p.y[out] = p.y[i], p.xprevious[out] = p.xprevious[i], p.yprevious[out] = p.yprevious[i];
        p.speed[out] = p.speed[i], p.direction[out] = p.direction[i], p.ang[out] = p.ang[i];
        p.jitter[out] = p.jitter[i], p.coln[out] = p.coln[i], p.colour_index[out] = p.colour_index[i], p.dead[out] = 0;
        ++out;
    }
    for (auto* c : {&p.x, &p.y, &p.xprevious, &p.yprevious, &p.speed, &p.direction, &p.ang}) c->resize(out);
    for (auto* c : {&p.jitter, &p.coln, &p.colour_index, &p.dead}) c->resize(out);
}

// The step's phases in their order, one after the other.
void step(control::World& w, const engine::StepInput& input) {
    Particles& p = w.parts;
    // Saved before anything moves, so that drawing can join the old position to the new one.
    p.xprevious = p.x;
    p.yprevious = p.y;
    tools::erasers_alarms(w.erasers);
    w.mouse_x = input.mouse_x;
    w.mouse_y = input.mouse_y;
    control::controller_keys(w, input);
    // Counted after the keys and before the controller's step: particles the keys made turn in
    // this step, while those the controller makes now only move.
    size_t turning = p.count();
    control::controller_step(w);
    retro(w);
    turn(p, turning, w.rng);
    move(p);
    edges(p, w.g.edge, {w.room_width, w.room_height});
    // Erasing comes before bending, so an erased redirector bends nothing and an erased particle
    // isn't bent.
    erase(w.erasers, p, w.wells);
    tools::wells_sweep(w.wells);
    deflect(w.wells, p);
    // The sweep comes last, because it shifts the indices that the phases above rely on, such as
    // the range in turning.
    sweep(p);
}

}  // namespace plain

}  // namespace testing_support
