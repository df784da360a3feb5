// The palette start-up and the palette and mode keys (N, M, Q, H), acting on
// the Controller's palette state. Drawing the strip and feeding the palette
// shader is the renderer's: it repaints the strip whenever `palette_serial`
// changes and hands the shader `shader_crot`.
#pragma once
#include <string>

#include "control/world.h"

namespace control {

// Reads the list, picks a palette at random and loads it. Without a usable
// list it starts on the built-in palette and says why on standard error.
void palette_startup(World& w, const std::string& palettes_dir);
// Loads palind[reada] from disk into fr, fg, fb and recolours the HUD text.
void palette_load(World& w);
// texcol2 from the entry at trunc(crot); texcol follows it in Palette mode.
void palette_text_colour(World& w);

void palette_key_previous(World& w);  // N
void palette_key_next(World& w);      // M
void mode_key_next(World& w);         // Q
void hue_cycling_key(World& w);       // H

}  // namespace control
