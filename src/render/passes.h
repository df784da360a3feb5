// The post-processing programs and what the frame does with them: the
// feedback pass of the Blur and Palette modes, the palette screen pass, and
// the palette strip the palette shader reads.
#pragma once
#include <string>

#include "control/world.h"
#include "engine/gpu.h"

namespace render {

struct Passes {
    engine::ShaderId shader0 = 0;  // Blur feedback
    engine::ShaderId shader1 = 0;  // Palette feedback
    engine::ShaderId shader4 = 0;  // palette lookup for the screen
    int lightmap = -1;             // shader4's sampler "lightmap"
    int shui = -1;                 // shader4's uniform "crot"
    engine::TextureId bound_strip = 0;  // the strip texture "lightmap" samples
    double uploaded_crot = -1;          // the "crot" value shader4 holds
};

bool passes_init(Passes& p, engine::Gpu& gpu, std::string& error);

// Paints the strip from fr, fg, fb: every row, column c showing entry c.
void paint_palette_strip(engine::Gpu& gpu, engine::SurfaceId strip, const control::Controller& c);

// The pattern surface is the target: it is redrawn onto itself through the mode's filter.
void feedback_pass(Passes& p, engine::Gpu& gpu, engine::Canvas& canvas, engine::SurfaceId surf, double shade);

// Selects the palette shader for the screen pass (the caller's shader_reset
// ends it); with hue cycling on, the rotation and the HUD colour follow crot.
void begin_palette_screen_pass(Passes& p, engine::Gpu& gpu, engine::Canvas& canvas, engine::SurfaceId strip,
                               control::World& w);

// Keeps the shader's strip binding and "crot" value in step with the world.
void sync_palette_shader(Passes& p, engine::Gpu& gpu, engine::Canvas& canvas, engine::SurfaceId strip,
                         const control::World& w);

}  // namespace render
