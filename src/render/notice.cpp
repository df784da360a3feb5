#include "render/notice.h"

#include <cmath>
#include <string_view>

#include "engine/colour.h"
#include "render/text.h"

namespace render {

namespace {

constexpr double kMargin = 10;   // from the top and right edges to the text
constexpr double kPadding = 4;   // from the text to the box's edges
constexpr double kBoxAlpha = 0.6;  // black at this alpha
constexpr std::string_view kMiddleDot = "\u00b7";

// The atlas holds ASCII only: a middle dot is its full stop raised to the
// middle of the small letters. Draws into `batch` unless null; gives the width.
int dotted_text(const engine::Font& font, std::string_view text, engine::QuadBatch* batch, double x, double y) {
    const double k = font.scale > 1 ? font.scale : 1;
    int pen = 0;
    for (size_t at = 0;;) {
        size_t dot = text.find(kMiddleDot, at);
        std::string_view part = text.substr(at, dot == std::string_view::npos ? dot : dot - at);
        if (batch) draw_text(*batch, font, x + pen / k, y, part, engine::kWhite, 1);
        pen += text_width(font, part);
        if (dot == std::string_view::npos) return pen;
        if (batch) draw_text(*batch, font, x + pen / k, y - std::round(font.ascent / 4.0) / k, ".", engine::kWhite, 1);
        pen += text_width(font, ".");
        at = dot + kMiddleDot.size();
    }
}

}  // namespace

std::string saved_notice(const std::string& path, const char* home) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    std::string h = home ? home : "";
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    if (h.size() > 1 && folder.starts_with(h) && (folder.size() == h.size() || folder[h.size()] == '/'))
        folder.replace(0, h.size(), "~");
    // Appended rather than summed from a literal: GCC 12 warns falsely on the sum.
    std::string line = "Saved ";
    line.append(path, slash == std::string::npos ? 0 : slash + 1).append(" in ").append(folder);
    return line;
}

NoticeBox notice_box(const engine::Font& font, const control::Notice& notice, double room_width) {
    const double k = font.scale > 1 ? font.scale : 1;
    double width = dotted_text(font, notice.text, nullptr, 0, 0) / k, height = font.height / k;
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
    dotted_text(font, notice.text, &f.add_quads(engine::SurfaceName::Screen, font.image), b.text_x, b.text_y);
}

}  // namespace render
