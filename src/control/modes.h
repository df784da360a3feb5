// Post-processing modes, a row each: Q runs over the rows; the frame, the HUD,
// the particles and the palette's state read the row `Controller::shade` names.
#pragma once
#include "engine/frame.h"
#include "particles/styles.h"

namespace control {

struct ModeDef {
    const char* name;
    engine::Filter feedback;          // the pattern redrawn through it each frame; None: cleared opaque black
    engine::Filter shown_through;     // from the pattern onto the screen
    double title_alpha, panel_alpha;  // the HUD's; the panel's is the next feedback's too
    bool red_particles;               // red is what the lookup reads

    // Through the palette lookup the HUD shows the palette and writes in the inverse
    // of the entry at the rotation, and the rotation follows crot while hue cycling is on.
    bool palette() const { return shown_through == engine::Filter::PaletteLookup; }
};
inline constexpr ModeDef kModes[] = {
    {"None", engine::Filter::None, engine::Filter::None, 0.5, 0.7, false},
    {"Blur", engine::Filter::Blur, engine::Filter::None, 0.5, 0.7, false},
    {"Palette", engine::Filter::PaletteFade, engine::Filter::PaletteLookup, 1, 1, true},
};

// Null for a mode naming no row: callers refuse it.
inline const ModeDef* mode_at(double shade) { return particles::row_at(kModes, shade); }

}  // namespace control
