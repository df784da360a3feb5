/*
 * Keeps the loaded palette, its rotation and the HUD's text colour consistent as keys change them.
 * palette_startup must run first, since it fills the name list that the N and M handlers index.
 * Both go through palette_load, which raises palette_serial so that frame_prepare repaints the
 * strip. The mode and hue keys load nothing and only recompute the text colour.
 */
#include "control/palette_control.h"

#include <cstdio>

#include "control/modes.h"
#include "engine/colour.h"
#include "engine/compare.h"
#include "engine/random.h"
#include "palettes/palette_files.h"

namespace control {

void palette_text_colour(World& w) {
    Controller& c = w.ctl;
    // The inverse of the palette entry under the rotation (entries wrap, so any crot is safe).
    c.texcol2 = palettes::inverse_colour(c.fr, c.fg, c.fb, static_cast<int>(engine::real_index(w.g.crot)));
    // In other modes texcol is left untouched, which is why mode_key_next sets it to white before
    // calling here.
    const ModeDef* mode = mode_at(c.shade);
    if (mode && mode->palette()) c.texcol = c.texcol2;
}

void palette_load(World& w) {
    Controller& c = w.ctl;
    if (c.builtin_palette) {
        palettes::builtin_palette(c.fr, c.fg, c.fb);
    } else {
        const std::string& name = c.palind[static_cast<size_t>(engine::real_index(c.reada))];
        // A failed read is reported but stops nothing: the serial and text colour are still
        // updated from what the arrays then hold.
        std::string problem = palettes::read_palette_file(c.palettes_dir, name, c.fr, c.fg, c.fb);
        if (!problem.empty()) std::fprintf(stderr, "whorlcraft: %s\n", problem.c_str());
    }
    ++c.palette_serial;
    palette_text_colour(w);
}

void palette_startup(World& w, const std::string& palettes_dir) {
    Controller& c = w.ctl;
    c.palettes_dir = palettes_dir;
    c.builtin_palette = false;
    palettes::ListRead list = palettes::read_palette_list(palettes_dir);
    c.palind = std::move(list.names);
    if (!list.warning.empty()) std::fprintf(stderr, "whorlcraft: %s\n", list.warning.c_str());
    if (!list.problem.empty() || c.palind.empty()) {
        // Nothing to index: start on the built-in palette so that N and M still work.
        std::fprintf(stderr, "whorlcraft: %s; using the %s palette\n",
                     list.problem.empty() ? "the palette list names no palette" : list.problem.c_str(),
                     palettes::kBuiltinPaletteName);
        // With a single name, N and M both wrap back to index 0 and reload the built-in palette.
        c.palind = {palettes::kBuiltinPaletteName};
        c.builtin_palette = true;
    }
    c.pals = static_cast<double>(c.palind.size());
    c.reada = static_cast<double>(engine::irandom(w.rng, static_cast<long long>(c.pals) - 1));
    palette_load(w);
    c.shader_crot = w.g.crot;
}

void palette_key_previous(World& w) {
    Controller& c = w.ctl;
    c.reada -= 1;
    if (engine::real_lt(c.reada, 0)) c.reada = c.pals - 1;
    palette_load(w);
}

void palette_key_next(World& w) {
    Controller& c = w.ctl;
    c.reada += 1;
    if (engine::real_gt(c.reada, c.pals - 1)) c.reada = 0;
    palette_load(w);
}

void mode_key_next(World& w) {
    Controller& c = w.ctl;
    c.shade = particles::row_next(kModes, c.shade);
    // frame_prepare copies crot only while hue cycling is on, so without this Palette mode could
    // start on an old rotation.
    c.shader_crot = w.g.crot;
    c.texcol = engine::kWhite;  // unless the new mode writes in the palette's inverse
    palette_text_colour(w);
}

void hue_cycling_key(World& w) {
    w.g.colrot += 1;
    if (engine::real_gt(w.g.colrot, 1)) w.g.colrot = 0;
    w.g.crot = 0;
    // Once cycling is off frame_prepare no longer updates the shader's rotation, so it is reset
    // here.
    if (engine::real_eq(w.g.colrot, 0)) w.ctl.shader_crot = 0;
    palette_text_colour(w);
}

}  // namespace control
