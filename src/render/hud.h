// The HUD: the title, the help lines and the settings panel drawn over the
// picture every frame. The layout is a pure function of the World, so tests
// read it without a GPU; drawing sends every item through one glyph atlas, so
// the whole HUD is a single batch.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "control/world.h"
#include "engine/draw.h"
#include "engine/gpu.h"
#include "render/text.h"

namespace render {

// The HUD's fonts, by HudItem::font.
enum HudFont : int { kPanelFont = 0, kTitleFont = 1, kHelpFont = 2, kHudFontCount = 3 };

struct HudItem {
    int font = 0;
    double x = 0, y = 0;  // top-left corner of the text
    std::string text;
    double colour = 0;
    double alpha = 1;
};

struct Hud {
    std::vector<Font> fonts;      // kHudFontCount entries sharing one atlas; empty before hud_init
    std::vector<HudItem> items;   // reused from frame to frame, so drawing allocates nothing
};

// What each HudFont is: family, weight and size.
std::span<const FontRequest> hud_font_requests();

std::vector<HudItem> hud_layout(const control::World& w);
// The same layout written over `items`, reusing their strings' storage.
void hud_layout_into(const control::World& w, std::vector<HudItem>& items);

// Loads the fonts. False with one line in `error` when a font is missing; the
// HUD then simply leaves out the text in it, and the program runs on.
bool hud_init(Hud& hud, engine::Gpu& gpu, std::string& error);
void hud_shutdown(Hud& hud, engine::Gpu& gpu);

void hud_draw(Hud& hud, engine::Canvas& canvas, const control::World& w);

}  // namespace render
