// The mouse tools, the short-lived erasers and the redirectors ("wells").
#pragma once
#include <cstdint>
#include <vector>

#include "particles/motion.h"
#include "particles/particles.h"

namespace tools {

using particles::Box;

// Collision boxes, centred on each instance (half sizes in pixels).
inline constexpr Box kParticleBox{1, 1};   // 2 x 2
inline constexpr Box kEraserBox{16, 16};   // 32 x 32
inline constexpr Box kWellBox{64, 64};     // 128 x 128, the redirector's picture at full scale

struct Erasers {
    std::vector<double> x, y;
    std::vector<int> alarm;
};

struct Wells {
    std::vector<double> x, y;
    std::vector<uint8_t> dead;
    size_t count() const { return x.size(); }
};

// Space held: `segs` particles at the mouse, spread over the full circle from `rot`.
void draw_at_mouse(particles::Particles& p, double mouse_x, double mouse_y, double segs, double rot,
                   const particles::Birth& birth, engine::Random& rng);

// Z held: every particle turns to head straight at the mouse.
void pull_to_mouse(particles::Particles& p, double mouse_x, double mouse_y);

// Shift held: an eraser that lives for one collision phase.
void eraser_create(Erasers& e, double x, double y);
// The alarm phase: spent erasers destroy themselves.
void erasers_alarms(Erasers& e);
// Every particle and redirector under an eraser is destroyed.
void erasers_collide(const Erasers& e, particles::Particles& p, Wells& w);

void well_create(Wells& w, double x, double y);
void wells_sweep(Wells& w);

// Every redirector bends the heading of the particles over it toward its
// centre, keeping their speed; a particle under several is bent by each in
// the order the redirectors were placed.
void wells_deflect(const Wells& w, particles::Particles& p);

// Centred boxes overlap (tolerant comparisons; touching is not overlapping).
bool boxes_overlap(double ax, double ay, Box a, double bx, double by, Box b);

}  // namespace tools
