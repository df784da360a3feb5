// The notice (control::World::notice: a saved picture, memory running out)
// in the top-right corner the HUD leaves free, while it has frames left,
// whether or not the HUD is shown: white text in the HUD's panel font,
// right-aligned 10 units from the top and right edges, on a dark translucent
// box so that it reads on any picture.
#pragma once
#include "control/world.h"
#include "engine/font.h"
#include "engine/frame.h"

namespace render {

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
