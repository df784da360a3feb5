// The draw phase of every step: the pattern surface is prepared, every
// particle adds its trail piece, the pattern goes to the screen, then the
// redirectors and the HUD are drawn over it.
#pragma once
#include <string>

#include "control/world.h"
#include "engine/gpu.h"
#include "engine/sprite.h"
#include "render/hud.h"
#include "render/passes.h"

namespace render {

struct Renderer {
    engine::Gpu* gpu = nullptr;
    engine::Canvas* canvas = nullptr;
    engine::SurfaceId surf = 0;     // the pattern surface: the only store of the picture
    engine::SurfaceId patsurf = 0;  // the palette strip
    unsigned strip_serial = 0;      // the palette_serial the strip shows
    engine::Sprite sprite2;         // the redirector's picture
    Passes passes;
    Hud hud;                        // the HUD's fonts and its reused texts
    bool lose_pattern = false;      // a test asks for the surface to be lost before the next frame
};

bool renderer_init(Renderer& r, engine::Gpu& gpu, engine::Canvas& canvas, std::string& error);
// Frees the surfaces of a run (the fonts and programs stay for the next run).
void renderer_shutdown(Renderer& r);
// Frees everything, at the end of the program.
void renderer_destroy(Renderer& r);

// After start-up: the surfaces of a new run, as the create event makes them.
void renderer_start_run(Renderer& r, control::World& w);

void draw_frame(Renderer& r, control::World& w);

}  // namespace render
