#include "render/frame.h"

#include <cstdio>

#include "engine/colour.h"
#include "engine/compare.h"
#include "particles/draw.h"
#include "render/sprites.h"

namespace render {

using engine::real_eq;

namespace {

void paint_strip(Renderer& r, const control::World& w) {
    paint_palette_strip(*r.gpu, r.patsurf, w.ctl);
    r.strip_serial = w.ctl.palette_serial;
}

void draw_particles(Renderer& r, control::World& w) {
    particles::DrawSettings s{w.ctl.shade, w.g.colrot, w.g.crot, w.g.style, w.g.joint};
    particles::particles_draw(w.parts, s, control::colour_tables(w), *r.canvas);
}

void draw_wells(Renderer& r, const control::World& w) {
    static constexpr double kScales[] = {1, 0.8, 0.6, 0.4, 0.2};
    for (size_t j = 0; j < w.wells.count(); ++j)
        for (double s : kScales)
            engine::draw_sprite_ext(*r.canvas, r.sprite2, w.wells.x[j], w.wells.y[j], s, s, engine::kWhite, 0.1);
}

}  // namespace

bool renderer_init(Renderer& r, engine::Gpu& gpu, engine::Canvas& canvas, std::string& error) {
    if (!passes_init(r.passes, gpu, error)) return false;
    r.gpu = &gpu;
    r.canvas = &canvas;
    std::vector<uint8_t> px = well_sprite_pixels();
    r.sprite2.texture = engine::texture_create(gpu, kWellSpriteSize, kWellSpriteSize, px.data());
    r.sprite2.width = r.sprite2.height = kWellSpriteSize;
    r.sprite2.xorigin = r.sprite2.yorigin = kWellSpriteSize / 2.0;
    // Without its fonts the program still runs; the HUD's text is then missing.
    std::string font_error;
    if (!hud_init(r.hud, gpu, font_error)) std::fprintf(stderr, "whorlcraft: %s\n", font_error.c_str());
    return true;
}

void renderer_shutdown(Renderer& r) {
    if (r.surf) engine::surface_free(*r.gpu, r.surf);
    if (r.patsurf) engine::surface_free(*r.gpu, r.patsurf);
    r.surf = r.patsurf = 0;
}

void renderer_destroy(Renderer& r) {
    renderer_shutdown(r);
    hud_shutdown(r.hud, *r.gpu);
}

void renderer_start_run(Renderer& r, control::World& w) {
    renderer_shutdown(r);
    engine::draw_set_circle_precision(*r.canvas, 16);
    r.surf = engine::surface_create(*r.gpu, static_cast<int>(w.room_width), static_cast<int>(w.room_height));
    r.patsurf = engine::surface_create(*r.gpu, 256, 1);
    paint_strip(r, w);
    sync_palette_shader(r.passes, *r.gpu, *r.canvas, r.patsurf, w);
}

void draw_frame(Renderer& r, control::World& w) {
    engine::Gpu& gpu = *r.gpu;
    engine::Canvas& canvas = *r.canvas;
    control::Controller& c = w.ctl;

    if (r.lose_pattern) {
        engine::surface_lose(gpu, r.surf);
        r.lose_pattern = false;
    }
    engine::gpu_begin_frame(gpu);
    draw_clear_alpha(gpu, canvas, 0, 1);  // a frame without the pattern shows black

    // Surface recovery: the frame after a loss makes both surfaces anew; the
    // new strip is two pixels high and shows the current palette again.
    if (real_eq(c.didit, 0)) {
        engine::surface_free(gpu, r.surf);
        r.surf = engine::surface_create(gpu, static_cast<int>(w.room_width), static_cast<int>(w.room_height));
        engine::surface_free(gpu, r.patsurf);
        r.patsurf = engine::surface_create(gpu, 256, 2);
        if (engine::surface_set_target(gpu, r.patsurf)) {
            engine::draw_clear_alpha(gpu, canvas, engine::kRed, 1);
            engine::surface_reset_target(gpu);
        }
        engine::draw_set_alpha(canvas, 1);
        paint_strip(r, w);
        c.didit = 1;
    }
    if (r.strip_serial != c.palette_serial) paint_strip(r, w);
    sync_palette_shader(r.passes, gpu, canvas, r.patsurf, w);

    if (engine::surface_exists(gpu, r.surf)) {
        engine::surface_set_target(gpu, r.surf);
        if (real_eq(c.shade, 0)) {
            engine::draw_set_alpha(canvas, 1);
            engine::draw_set_colour(canvas, 0);
            engine::draw_rectangle(canvas, 0, 0, w.room_width, w.room_height, false);
        } else {
            feedback_pass(r.passes, gpu, canvas, r.surf, c.shade);
        }
        draw_particles(r, w);
        engine::surface_reset_target(gpu);
        if (real_eq(c.shade, 2)) begin_palette_screen_pass(r.passes, gpu, canvas, r.patsurf, w);
        engine::draw_set_colour(canvas, engine::kWhite);
        engine::draw_set_alpha(canvas, 1);
        engine::draw_surface(gpu, canvas, r.surf, 0, 0);
        engine::shader_reset(gpu, canvas);
    } else {
        c.didit = 0;
    }

    if (real_eq(w.g.shredir, 1)) draw_wells(r, w);
    hud_draw(r.hud, canvas, w);
    engine::canvas_flush(canvas);
}

}  // namespace render
