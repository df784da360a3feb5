// What a saved picture carries besides its pixels, apart from the saving,
// so that the page makes the same texts.
#include <algorithm>

#include "app/pictures.h"
#include "app/script.h"
#include "render/hud.h"

namespace app {

std::string settings_text(const control::World& w) {
    // The panel's columns as the HUD lays them out: keys, label, value and
    // perhaps a retroactive row, one column per x.
    std::vector<render::HudItem> items = render::hud_layout(w);
    std::vector<const render::HudItem*> panel;
    for (const render::HudItem& it : items)
        if (it.font == render::kPanelFont) panel.push_back(&it);
    std::stable_sort(panel.begin(), panel.end(), [](auto* a, auto* b) { return a->x < b->x; });
    std::string out;
    for (size_t i = 0; i < panel.size();) {
        size_t j = i;
        while (j < panel.size() && panel[j]->x == panel[i]->x) ++j;
        if (j - i >= 3) {
            out += panel[i + 1]->text + " (" + panel[i]->text + "): " + panel[i + 2]->text + "\n";
            for (size_t k = i + 3; k < j; ++k) out += panel[k]->text + "\n";
        }
        i = j;
    }
    return out;
}

std::vector<engine::PngText> picture_texts(const control::World& w, uint64_t steps, const std::string& recording) {
    return {
        {"Software", std::string("Whorlcraft ") + WHORL_VERSION, false},
        {"Whorlcraft seed", std::to_string(w.seed), false},
        {"Whorlcraft step", std::to_string(steps), false},
        {"Whorlcraft settings", settings_text(w), false},
        {kRecordingKey, recording, true},
    };
}

}  // namespace app
