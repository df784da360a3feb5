// What each post-processing mode is, in one table: the Q key runs over its
// rows; the frame, the HUD, the particles and the palette's state read the row
// `Controller::shade` names. Adding a mode is a row here and the code that is
// truly new.
#pragma once
#include <cstddef>
#include <iterator>
#include <optional>

#include "engine/frame.h"
#include "particles/styles.h"

namespace control {

struct ModeDef {
    const char* name;  // in the HUD
    // What the pattern gets each frame before the trail pieces: redrawn onto
    // itself through this filter; None clears it to opaque black instead.
    engine::Filter feedback;
    // What the pattern goes to the screen through. Through the palette lookup
    // the HUD shows the palette and writes in the inverse of the entry at the
    // rotation, and the rotation follows crot while hue cycling is on.
    engine::Filter shown_through;
    double title_alpha;  // the HUD's title and help
    double panel_alpha;  // the HUD's panel, and so the next frame's feedback
    bool red_particles;  // particles draw pure red: red is what the lookup reads

    bool palette() const { return shown_through == engine::Filter::PaletteLookup; }
};

inline constexpr ModeDef kModes[] = {
    {"None", engine::Filter::None, engine::Filter::None, 0.5, 0.7, false},
    {"Blur", engine::Filter::Blur, engine::Filter::None, 0.5, 0.7, false},
    {"Palette", engine::Filter::PaletteFade, engine::Filter::PaletteLookup, 1, 1, true},
};
inline constexpr size_t kModeCount = std::size(kModes);

// Null for a mode that names no row: callers refuse it.
inline const ModeDef* mode_at(double shade) {
    std::optional<size_t> i = particles::table_row(shade, kModeCount);
    return i ? &kModes[*i] : nullptr;
}

}  // namespace control
