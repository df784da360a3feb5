// The HUD: the title, the help lines and the settings panel drawn over the
// picture every frame. The layout is a pure function of the World, so tests
// read it without a GPU; every item's glyphs come from one atlas, so the whole
// HUD is a single batch of quads.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "control/world.h"
#include "engine/font.h"
#include "engine/frame.h"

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

// What each HudFont is: family, weight and size.
std::span<const engine::FontRequest> hud_font_requests();

std::vector<HudItem> hud_layout(const control::World& w);
// The same layout written over `items`, reusing their strings' storage.
void hud_layout_into(const control::World& w, std::vector<HudItem>& items);

// Appends the glyphs of `items` in `fonts` (by HudItem::font; a font not
// loaded draws nothing) to `batch`.
void hud_draw(engine::QuadBatch& batch, const std::vector<engine::Font>& fonts, const std::vector<HudItem>& items);

}  // namespace render
