// What the draw phase changes in the run's state, done before the frame is
// described so that describing only reads: surfaces made at start-up or anew
// after a loss (`didit`), the strip repainted when the palette changed, and,
// in the Palette mode with hue cycling, the palette shader's rotation and the
// HUD's colour following `crot`.
#pragma once
#include "control/world.h"

namespace control {

struct FramePlan {
    bool make_surfaces = false;  // the pattern and the strip are made anew first
    int strip_rows = 1;          // the strip's height when made: 1 at start-up, 2 after a loss
    bool paint_strip = false;    // the strip shows the palette again
    bool draw_pattern = false;   // the pattern is prepared, drawn on and shown
};

// `pattern_exists`: whether the back end still holds the pattern surface.
FramePlan frame_prepare(World& w, bool pattern_exists);

}  // namespace control
