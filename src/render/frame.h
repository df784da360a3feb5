// The draw phase of every step, described as data: the pattern surface is
// prepared, every particle adds its trail piece, the pattern goes to the
// screen, then the redirectors and the HUD are drawn over it. Describing reads
// the World and never writes it; what the draw phase changes in the run's
// state is control::frame_prepare's, done just before.
#pragma once
#include <string>
#include <vector>

#include "control/frame_state.h"
#include "control/world.h"
#include "engine/backend.h"
#include "engine/font.h"
#include "engine/frame.h"
#include "render/hud.h"

namespace render {

// What a back end holds for the renderer: the redirector's sprite and the
// glyph atlas, and the HUD's fonts placed in it; and what one frame leaves
// for the next.
struct Renderer {
    engine::ImageId sprite2 = 0;
    std::vector<engine::Font> fonts;  // by HudFont; empty without fonts
    std::vector<HudItem> hud_items;   // reused from frame to frame
    // Pixels a room unit, as renderer_init was given it: the sprite's size,
    // and what each frame described takes as its Frame::scale.
    int scale = 1;
    // The draw alpha the last frame left set: the HUD's panel's, or 1 from
    // the pattern's way to the screen. The next feedback pass is drawn at it.
    double draw_alpha = 1;
};

// Hands the images to the back end, the sprite made for `scale` (1 to 8);
// the atlas's fonts should be rasterized for the same scale. The atlas may
// hold no font at all: the HUD's text is then left out.
void renderer_init(Renderer& r, engine::Backend& backend, const engine::FontAtlas& atlas, int scale = 1);

// The frame of the World as it stands after the step and frame_prepare. With
// `capture`, a Capture pass copies the screen once the picture and the
// redirectors are on it and before the HUD and the notice are.
void describe_frame(Renderer& r, const control::World& w, const control::FramePlan& plan, engine::Frame& frame,
                    bool capture = false);

}  // namespace render
