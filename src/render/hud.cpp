#include "render/hud.h"

#include <array>
#include <cmath>
#include <string_view>

#include "control/modes.h"
#include "engine/compare.h"
#include "engine/number_text.h"
#include "render/text.h"

namespace render {

namespace {

using engine::append_number_text;

// Sizes in pixels a em: the panel's rows are 10 px apart, the help lines 15.
constexpr std::array<engine::FontRequest, kHudFontCount> kHudFonts{{
    {"DejaVu Sans", false, 8},   // kPanelFont
    {"DejaVu Sans", true, 16},   // kTitleFont
    {"DejaVu Sans", false, 12},  // kHelpFont
}};

// The panel fits in one row from this width (its last column, at 1030, holds a
// palette's name); a narrower room takes it in two, keeping the columns'
// spacing, the second row from the hue column on.
constexpr double kPanelWidth = 1150, kSecondRowFrom = 530;

constexpr std::string_view kUnknown = "?";
constexpr std::string_view kOnOff[] = {"off", "on"}, kYesNo[] = {"no", "yes"};
constexpr std::string_view kEdges[] = {"continue", "bounce", "die"};

// A name table read at the setting truncated toward zero; "?" past its ends
// (tested on the real first, so a wild value never reaches an integer cast).
template <typename Table>
std::string_view name_at(const Table& table, double v) {
    if (!(v > -1 && v < static_cast<double>(std::size(table)))) return kUnknown;
    return table[static_cast<size_t>(engine::real_index(v))];
}

struct Writer {
    std::vector<HudItem>& items;
    size_t n = 0;
    double colour = 0, alpha = 1;
    int font = 0;

    // A new item whose text the caller then fills.
    std::string& add(double x, double y) {
        if (n == items.size()) items.emplace_back();
        HudItem& it = items[n++];
        it.font = font;
        it.x = x;
        it.y = y;
        it.colour = colour;
        it.alpha = alpha;
        it.text.clear();
        return it.text;
    }
    void add(double x, double y, std::string_view text) { add(x, y).append(text); }
};

}  // namespace

void hud_layout_into(const control::World& w, std::vector<HudItem>& items) {
    const control::Globals& g = w.g;
    const control::Controller& c = w.ctl;
    Writer out{items};
    out.colour = std::trunc(c.texcol);
    // A mode naming no row shows as "?", opaque, without the palette column.
    const control::ModeDef* mode = control::mode_at(c.shade);
    const particles::StyleDef* style = particles::style_at(g.style);

    out.alpha = mode ? mode->title_alpha : 1;
    out.font = kTitleFont;
    out.add(10, 0, "Whorlcraft v3.3");
    out.add(10, 20, "a toy for drawing with particles");

    out.font = kHelpFont;
    out.add(10, 50, "Hold space to draw at the mouse");
    out.add(10, 65, "Hold shift to erase at the mouse");
    out.add(10, 80, "Hold Z to pull toward the mouse");
    out.add(10, 95, "Press L to add a redirector");
    out.add(10, 110, "Press F to show/hide redirectors");
    std::string& nudge = out.add(10, 125);
    nudge += "Press W to nudge all particles by ";
    append_number_text(nudge, g.redirection);
    nudge += " degrees";
    out.add(20, 140, "(T/Y to change nudge angle)");
    out.add(10, 155, "Press C to clear all particles");
    out.add(10, 170, "Press A to randomise settings");
    out.add(10, 185, "Press R to reset and start over");

    // The panel: per column its keys, label and value rows, and a retroactive row where it has one.
    out.alpha = mode ? mode->panel_alpha : 1;
    out.font = kPanelFont;
    const bool two_rows = w.room_width < kPanelWidth;
    auto bottom = [&](double& x) {  // of the column's row, moving x into the second row
        if (two_rows && x < kSecondRowFrom) return w.room_height - 40;
        if (two_rows) x -= kSecondRowFrom - 10;
        return w.room_height;
    };
    auto column = [&](double x, std::string_view keys, std::string_view label) -> std::string& {
        const double h = bottom(x);
        out.add(x, h - 40, keys);
        out.add(x, h - 30, label);
        return out.add(x, h - 20);
    };
    auto retro = [&](double x, std::string_view key, double flag) {
        const double h = bottom(x);
        std::string& s = out.add(x, h - 10);
        s += "retroactive(";
        s += key;
        s += "): ";
        s += name_at(kYesNo, flag);
    };

    append_number_text(column(10, "7/8", "generator spin"), g.rots);
    append_number_text(column(90, "9/0", "no. generators"), c.segs);
    column(170, "G", "center generation") += name_at(kOnOff, g.generate);
    append_number_text(column(260, "3/4", "particle speed"), g.size);
    retro(260, "I", g.speedretro);
    append_number_text(column(350, "5/6", "particle turning"), g.ang);
    retro(350, "O", g.angretro);
    std::string& colours = column(440, "1/2", "particle colours");
    append_number_text(colours, g.cc[0] + 1);
    colours += " & ";
    append_number_text(colours, g.cc[1] + 1);
    retro(440, "U", g.colretro);
    column(530, "H", "hue cycling") += name_at(kOnOff, g.colrot);
    column(600, "K", "particle wander") += name_at(kOnOff, g.jitter);
    retro(600, "P", g.jitterretro);
    column(710, "E", "edge behaviour") += name_at(kEdges, g.edge);
    column(790, "S", "particle style") += style ? style->name : kUnknown;
    column(870, "J", "endpoints") += name_at(kOnOff, g.joint);
    column(950, "Q", "post-processing") += mode ? mode->name : kUnknown;
    if (mode && mode->palette()) column(1030, "N/M", "Palette") += name_at(c.palind, c.reada);

    items.resize(out.n);
}

std::span<const engine::FontRequest> hud_font_requests() { return kHudFonts; }

std::vector<HudItem> hud_layout(const control::World& w) {
    std::vector<HudItem> items;
    hud_layout_into(w, items);
    return items;
}

void hud_draw(engine::QuadBatch& batch, const std::vector<engine::Font>& fonts, const std::vector<HudItem>& items) {
    for (const HudItem& it : items)
        if (it.font >= 0 && static_cast<size_t>(it.font) < fonts.size())
            draw_text(batch, fonts[static_cast<size_t>(it.font)], it.x, it.y, it.text, it.colour, it.alpha);
}

}  // namespace render
