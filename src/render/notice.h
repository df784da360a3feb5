// The notice (control::World::notice: a saved picture, memory running out)
// in the top-right corner the HUD leaves free, while it has frames left,
// whether or not the HUD is shown: white text in the HUD's panel font,
// right-aligned 10 units from the top and right edges, on a dark translucent
// box so that it reads on any picture. A window also shows notices of its own
// there (how to start, a replay's progress), never the World's.
#pragma once
#include <string>

#include "control/world.h"
#include "engine/font.h"
#include "engine/frame.h"

namespace render {

// What a window says first, for its first few seconds.
inline constexpr const char* kStartNotice = "F12 saves a picture \u00b7 F1 hides the HUD \u00b7 Esc quits";
// "Saved NAME in FOLDER" for a picture saved at `path`, the home folder written ~.
std::string saved_notice(const std::string& path, const char* home);

// Where the notice goes on a room `room_width` wide, in room units.
struct NoticeBox {
    double text_x = 0, text_y = 0;  // the text's top-left corner
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the box behind it
};
NoticeBox notice_box(const engine::Font& font, const control::Notice& notice, double room_width);

// Appends the box (a batch of one translucent rectangle) and the text (a
// batch of glyphs) onto the screen; nothing when the notice is spent or
// `font` is not loaded.
void describe_notice(engine::Frame& frame, const engine::Font& font, const control::Notice& notice,
                     double room_width);

}  // namespace render
