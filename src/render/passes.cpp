/*
 * Builds the three post-processing programs and applies them during a frame. passes_init must
 * succeed first, since the feedback and palette passes use the shader ids and handles it leaves in
 * Passes. The feedback pass selects and resets its own shader, while the palette screen pass
 * leaves its shader selected for the caller's drawing. Passes also remembers the strip texture and
 * rotation last sent, so unchanged values are not sent again.
 */
#include "render/passes.h"

#include <vector>

#include "control/palette_control.h"
#include "engine/compare.h"
#include "palettes/palette_files.h"
#include "render/shaders/pass.vert.h"
#include "render/shaders/shader0.frag.h"
#include "render/shaders/shader1.frag.h"
#include "render/shaders/shader4.frag.h"

namespace render {

using engine::real_eq;

bool passes_init(Passes& p, engine::Gpu& gpu, std::string& error) {
    struct Program {
        engine::ShaderId* id;
        const char* fragment;
        const char* name;
    };
    const Program programs[] = {{&p.shader0, k_shader0_frag, "shader0"},
                                {&p.shader1, k_shader1_frag, "shader1"},
                                {&p.shader4, k_shader4_frag, "shader4"}};
    for (const Program& prog : programs) {
        std::string why;
        *prog.id = engine::shader_create(gpu, k_pass_vert, prog.fragment, why);
        // An id of 0 means failure. The first program to fail ends the loop with its name put
        // before the reason, so the handles below are looked up only once all three exist.
        if (*prog.id == 0) {
            error = std::string(prog.name) + ": " + why;
            return false;
        }
    }
    p.lightmap = engine::shader_get_sampler_index(gpu, p.shader4, "lightmap");
    p.shui = engine::shader_get_uniform(gpu, p.shader4, "crot");
    return true;
}

void paint_palette_strip(engine::Gpu& gpu, engine::SurfaceId strip, const control::Controller& c) {
    if (!engine::surface_exists(gpu, strip)) return;
    int rows = engine::surface_height(gpu, strip);
    std::vector<uint8_t> px(static_cast<size_t>(256 * 4 * rows));
    palettes::strip_pixels(c.fr, c.fg, c.fb, px.data());
    // Only row 0, 256 texels of 4 bytes, is worked out from the palette; the other rows are copies
    // of it.
    for (int r = 1; r < rows; ++r) std::copy(px.begin(), px.begin() + 256 * 4, px.begin() + r * 256 * 4);
    engine::surface_write_pixels(gpu, strip, 0, 0, 256, rows, px.data());
}

void feedback_pass(Passes& p, engine::Gpu& gpu, engine::Canvas& canvas, engine::SurfaceId surf, double shade) {
    engine::shader_set(gpu, canvas, real_eq(shade, 1) ? p.shader0 : p.shader1);
    engine::draw_surface(gpu, canvas, surf, 0, 0);  // drawn at the alpha the last frame left
    engine::shader_reset(gpu, canvas);
}

void sync_palette_shader(Passes& p, engine::Gpu& gpu, engine::Canvas& canvas, engine::SurfaceId strip,
                         const control::World& w) {
    // The strip is bound again whenever it was made anew, so the shader never
    // samples a surface that is gone.
    engine::TextureId tex = engine::surface_get_texture(gpu, strip);
    if (tex != p.bound_strip) {
        engine::texture_set_stage(gpu, canvas, p.shader4, p.lightmap, tex);
        p.bound_strip = tex;
    }
    // Compared exactly, so the smallest change is sent; uploaded_crot starts at -1, so any other
    // first value goes up.
    if (w.ctl.shader_crot != p.uploaded_crot) {
        engine::shader_set_uniform_f(gpu, canvas, p.shader4, p.shui, static_cast<float>(w.ctl.shader_crot));
        p.uploaded_crot = w.ctl.shader_crot;
    }
}

void begin_palette_screen_pass(Passes& p, engine::Gpu& gpu, engine::Canvas& canvas, engine::SurfaceId strip,
                               control::World& w) {
    engine::shader_set(gpu, canvas, p.shader4);
    if (real_eq(w.g.colrot, 1)) {
        // Copied before the sync below, or this frame would be drawn with an earlier rotation.
        w.ctl.shader_crot = w.g.crot;
        control::palette_text_colour(w);
    }
    sync_palette_shader(p, gpu, canvas, strip, w);
}

}  // namespace render
