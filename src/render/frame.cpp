#include "render/frame.h"

#include "control/modes.h"
#include "engine/colour.h"
#include "engine/compare.h"
#include "palettes/palette_files.h"
#include "particles/draw.h"
#include "render/notice.h"
#include "render/sprites.h"

namespace render {

using engine::Pass;
using engine::PassKind;
using engine::SurfaceName;

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

void add_pass(engine::Frame& f, PassKind kind, SurfaceName target, auto&& fill) {
    Pass p;
    p.kind = kind;
    p.target = target;
    fill(p);
    f.passes.push_back(p);
}

void make_surfaces(engine::Frame& f, const control::World& w, const control::FramePlan& plan) {
    // The pattern is the screen's size, scale included; the strip is 256 entries whatever the scale.
    add_pass(f, PassKind::MakeSurface, SurfaceName::Pattern, [&](Pass& p) {
        p.width = static_cast<int>(w.room_width) * f.scale;
        p.height = static_cast<int>(w.room_height) * f.scale;
    });
    add_pass(f, PassKind::MakeSurface, SurfaceName::Strip, [&](Pass& p) {
        p.width = 256;
        p.height = plan.strip_rows;
    });
    // The recovery clears its new strip to opaque red before painting it.
    if (plan.strip_rows > 1)
        add_pass(f, PassKind::Clear, SurfaceName::Strip,
                 [](Pass& p) { p.rgba = engine::colour_to_rgba8(engine::kRed, 1); });
}

void paint_strip(engine::Frame& f, const control::Controller& c) {
    uint8_t px[256 * 4];
    palettes::strip_pixels(c.fr, c.fg, c.fb, px);
    for (size_t i = 0; i < 256; ++i)
        f.strip[i] = uint32_t{px[4 * i]} | uint32_t{px[4 * i + 1]} << 8 | uint32_t{px[4 * i + 2]} << 16 |
                     uint32_t{px[4 * i + 3]} << 24;
    add_pass(f, PassKind::PaintStrip, SurfaceName::Strip, [](Pass&) {});
}

// `draw_alpha`: the draw alpha the previous frame left set. A mode naming no
// row shows no pattern; a style naming none, no trail pieces.
void draw_pattern(engine::Frame& f, const control::World& w, double draw_alpha) {
    const control::Controller& c = w.ctl;
    const control::ModeDef* mode = control::mode_at(c.shade);
    if (!mode) return;
    if (mode->feedback == engine::Filter::None) {
        // Only this frame's trail pieces show: the pattern goes opaque black first.
        add_pass(f, PassKind::Clear, SurfaceName::Pattern, [](Pass& p) { p.rgba = kOpaqueBlack; });
    } else {
        // The feedback pass sets no alpha of its own: it is drawn at the one the
        // previous frame left (the HUD's panel's, 0.7 or 1). Where the pattern is
        // opaque the filters' alpha saturates either way; only where it is not
        // (a pattern made anew after a loss) does that alpha show.
        add_pass(f, PassKind::Feedback, SurfaceName::Pattern, [&](Pass& p) {
            p.filter = mode->feedback;
            p.alpha = static_cast<float>(draw_alpha);
        });
    }
    engine::ShapeBatch& trail = f.add_shapes(SurfaceName::Pattern);
    if (const particles::StyleDef* style = particles::style_at(w.g.style)) {
        particles::DrawSettings s{mode->red_particles, w.g.colrot, w.g.crot, *style, w.g.joint};
        particles::particles_draw(w.parts, s, control::colour_tables(w), trail);
    }

    add_pass(f, PassKind::DrawSurface, SurfaceName::Screen, [&](Pass& p) {
        p.source = SurfaceName::Pattern;
        p.filter = mode->shown_through;
        if (mode->palette()) p.crot = static_cast<float>(c.shader_crot);
    });
}

void draw_wells(engine::Frame& f, const Renderer& r, const control::World& w) {
    static constexpr double kScales[] = {1, 0.8, 0.6, 0.4, 0.2};
    engine::QuadBatch& b = f.add_quads(SurfaceName::Screen, r.sprite2);
    uint32_t tint = engine::colour_to_rgba8(engine::kWhite, 0.1);
    const double half = kWellSpriteSize / 2.0;
    for (size_t j = 0; j < w.wells.count(); ++j)
        for (double s : kScales) {
            double x0 = w.wells.x[j] - half * s, y0 = w.wells.y[j] - half * s;
            b.quads.push_back({static_cast<float>(x0), static_cast<float>(y0),
                               static_cast<float>(x0 + kWellSpriteSize * s),
                               static_cast<float>(y0 + kWellSpriteSize * s), 0, 0, 1, 1, tint});
        }
}

}  // namespace

void renderer_init(Renderer& r, engine::Backend& backend, const engine::FontAtlas& atlas, int scale) {
    r.scale = scale > 1 ? scale : 1;
    r.draw_alpha = 1;
    // The sprite in as many pixels as it covers, so it stays as sharp as the rest.
    std::vector<uint8_t> px = well_sprite_pixels(r.scale);
    r.sprite2 = backend.add_image(kWellSpriteSize * r.scale, kWellSpriteSize * r.scale, px.data());
    r.fonts = atlas.fonts;
    bool any = false;
    for (const engine::Font& f : r.fonts) any = any || f.loaded;
    engine::ImageId image = any ? backend.add_image(atlas.width, atlas.height, atlas.rgba.data()) : 0;
    for (engine::Font& f : r.fonts) f.image = f.loaded ? image : 0;
}

void describe_frame(Renderer& r, const control::World& w, const control::FramePlan& plan, engine::Frame& f,
                    bool capture) {
    f.clear();
    f.scale = r.scale;
    // A frame without the pattern shows black.
    add_pass(f, PassKind::Clear, SurfaceName::Screen, [](Pass& p) { p.rgba = kOpaqueBlack; });
    if (plan.make_surfaces) make_surfaces(f, w, plan);
    if (plan.paint_strip) paint_strip(f, w.ctl);
    if (plan.draw_pattern) {
        draw_pattern(f, w, r.draw_alpha);
        r.draw_alpha = 1;  // the pattern goes to the screen at alpha 1
    }
    if (engine::real_eq(w.g.shredir, 1) && w.wells.count() > 0) draw_wells(f, r, w);
    if (capture) add_pass(f, PassKind::Capture, SurfaceName::Screen, [](Pass&) {});
    if (!w.ctl.hud_hidden) {
        // Laid out even without fonts: the alpha it leaves is the next feedback's.
        hud_layout_into(w, r.hud_items);
        engine::ImageId atlas = 0;
        for (const engine::Font& font : r.fonts) atlas = atlas ? atlas : font.image;
        if (atlas) hud_draw(f.add_quads(SurfaceName::Screen, atlas), r.fonts, r.hud_items);
        // The panel is laid out last, so its alpha is the one the HUD leaves set.
        if (!r.hud_items.empty()) r.draw_alpha = r.hud_items.back().alpha;
    }
    if (static_cast<size_t>(kPanelFont) < r.fonts.size())
        describe_notice(f, r.fonts[kPanelFont], w.notice, w.room_width);
}

}  // namespace render
