// Each particle's trail piece of the step: a line, an ellipse outline or both,
// with optional end dots, described as shapes for a back end to draw.
#pragma once
#include "engine/frame.h"
#include "particles/particles.h"
#include "particles/styles.h"

namespace particles {

struct DrawSettings {
    bool red;        // every particle draws pure red (the mode's palette lookup reads red)
    double colrot;   // hue cycling
    double crot;     // hue-cycling offset
    StyleDef style;  // the shapes each particle draws
    double joint;    // end dots
};

// Appends every live particle's shapes to `out`, particle after particle in
// array order, each particle's in the order it draws them. Opaque.
void particles_draw(const Particles& p, const DrawSettings& s, const ColourTables& tables, engine::ShapeBatch& out);

}  // namespace particles
