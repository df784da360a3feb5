#include "control/frame_state.h"

#include "control/modes.h"
#include "control/palette_control.h"
#include "engine/compare.h"

namespace control {

FramePlan frame_prepare(World& w, bool pattern_exists) {
    Controller& c = w.ctl;
    FramePlan plan;
    if (w.notice.frames_left > 0) --w.notice.frames_left;
    if (!c.surfaces_made) {
        // The create event's surfaces: the pattern and a strip one pixel high.
        plan.make_surfaces = true;
        plan.strip_rows = 1;
        c.surfaces_made = true;
        pattern_exists = true;
    } else if (engine::real_eq(c.didit, 0)) {
        // Recovery in the frame after a loss: both surfaces anew, the strip
        // two pixels high, showing the current palette again.
        plan.make_surfaces = true;
        plan.strip_rows = 2;
        c.didit = 1;
        pattern_exists = true;
    }
    if (plan.make_surfaces || c.strip_serial != c.palette_serial) {
        plan.paint_strip = true;
        c.strip_serial = c.palette_serial;
    }
    if (!pattern_exists) {
        c.didit = 0;  // this frame shows no pattern; the next one makes it anew
        return plan;
    }
    plan.draw_pattern = true;
    const ModeDef* mode = mode_at(c.shade);
    if (mode && mode->palette() && engine::real_eq(w.g.colrot, 1)) {
        c.shader_crot = w.g.crot;
        palette_text_colour(w);
    }
    return plan;
}

}  // namespace control
