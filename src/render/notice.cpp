#include "render/notice.h"

#include "engine/colour.h"
#include "render/text.h"

namespace render {

namespace {

constexpr double kMargin = 10;   // from the top and right edges to the text
constexpr double kPadding = 4;   // from the text to the box's edges
constexpr double kBoxAlpha = 0.6;  // black at this alpha

}  // namespace

NoticeBox notice_box(const engine::Font& font, const control::Notice& notice, double room_width) {
    const double k = font.scale > 1 ? font.scale : 1;
    double width = text_width(font, notice.text) / k, height = font.height / k;
    NoticeBox b;
    b.text_x = room_width - kMargin - width;
    b.text_y = kMargin;
    b.x0 = b.text_x - kPadding;
    b.y0 = b.text_y - kPadding;
    b.x1 = room_width - kMargin + kPadding;
    b.y1 = b.text_y + height + kPadding;
    return b;
}

void describe_notice(engine::Frame& f, const engine::Font& font, const control::Notice& notice, double room_width) {
    if (notice.frames_left <= 0 || notice.text.empty() || !font.loaded || !font.image) return;
    NoticeBox b = notice_box(font, notice, room_width);
    engine::ShapeBatch& box = f.add_shapes(engine::SurfaceName::Screen);
    box.opaque = false;
    // Out of memory is what a notice may be saying: without room for its box, the text alone.
    (void)box.shapes.try_push_back({static_cast<float>(b.x0), static_cast<float>(b.y0), static_cast<float>(b.x1),
                                    static_cast<float>(b.y1), engine::colour_to_rgba8(0, kBoxAlpha),
                                    engine::ShapeKind::Rect});
    draw_text(f.add_quads(engine::SurfaceName::Screen, font.image), font, b.text_x, b.text_y, notice.text,
              engine::kWhite, 1);
}

}  // namespace render
