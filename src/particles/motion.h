// What the step does to particles: previous positions, wander and turning,
// the engine's motion, and the edge behaviour. Plain functions over the arrays.
#pragma once
#include <cstddef>

#include "particles/particles.h"

namespace particles {

enum class Edge { Continue = 0, Bounce = 1, Die = 2 };

// The particle's collision box is centred on it; these are its half sizes.
struct Box {
    double half_w, half_h;
};

struct Room {
    double width, height;
};

void particles_save_previous(Particles& p);

// Wander and turning for the particles [0, end): those created later in the
// step phase do not turn until the next step. With wander on, each particle
// takes one draw of the generator, in creation order.
void particles_turn(Particles& p, size_t end, engine::Random& rng);

// x += speed·cos(direction), y -= speed·sin(direction).
void particles_move(Particles& p);

// True when the box lies wholly outside the room (tolerant comparisons).
bool box_outside_room(double x, double y, Box box, Room room);

// The outside-room event of every particle whose box is wholly outside.
// `edge` is the setting's value; anything but bounce and die continues.
void particles_edges(Particles& p, double edge, Room room, Box box);

// The unit heading of a direction in degrees (screen y grows downward).
void heading(double direction, double& dx, double& dy);

}  // namespace particles
