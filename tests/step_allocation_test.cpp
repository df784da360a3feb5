// Once its buffers have grown, a step allocates nothing from the heap: the
// particles grow in place (engine/column.h) and every buffer a step needs
// is kept from the last one. Counted by replacing operator new in this program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "control/frame_state.h"
#include "control/step_events.h"
#include "fonts/font_atlas.h"
#include "recording_backend.h"
#include "render/frame.h"
#include "engine/parallel.h"
#include "world_fixture.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// The replacements hand out and take back malloc's blocks; the compiler cannot
// see that they pair up and would warn about free on what new returned.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace testing_support;

namespace {

TEST(StepAllocation, AWarmedStepAllocatesNothing) {
    // One thread: the pool's workers and each thread's first memo of headings
    // are made once, not per step, and would only blur the count.
    engine::parallel_set_threads(1);
    control::World w = make_world(3);
    w.ctl.segs = 50;
    control::step_simulation(w, keys({}, {'G', 'K'}, 900, 500));  // generation and wander on
    control::step_simulation(w, press('L', 900, 500));
    control::step_simulation(w, press('L', 1300, 300));
    // Drawing, erasing and pulling at once, every step: particles are made,
    // turned, moved, bounced, deflected, erased and swept.
    engine::StepInput busy = keys({' ', engine::kVkShift}, {}, 600, 400);
    for (int i = 0; i < 30; ++i) control::step_simulation(w, busy);
    control::step_simulation(w, keys({'Z'}, {'W'}, 200, 200));
    long before = g_allocations.load();
    for (int i = 0; i < 100; ++i) control::step_simulation(w, busy);
    control::step_simulation(w, keys({'Z'}, {'W'}, 200, 200));
    EXPECT_EQ(g_allocations.load() - before, 0);
    EXPECT_GT(w.parts.count(), 5000u);
    EXPECT_EQ(w.wells.count(), 2u);
    engine::parallel_set_threads(0);
}

// At scale 1, and as a poster at scale 3 with the screen captured and a notice shown.
TEST(StepAllocation, AWarmedFrameIsDescribedWithoutAllocating) {
    engine::parallel_set_threads(1);
    for (int scale : {1, 3}) {
        control::World w = make_world(3);
        w.ctl.segs = 40;
        w.g.style = 2;  // lines, ellipses ...
        w.g.joint = 1;  // ... and discs
        control::step_simulation(w, press('L', 900, 500));
        for (int i = 0; i < 20; ++i) control::step_simulation(w, hold(' ', 600, 400));
        w.ctl.shade = 2;  // every HUD column
        bool poster = scale > 1;
        if (poster) control::show_notice(w, "saved whorlcraft-0001.png");
        RecordingBackend backend(1920 * scale, 1080 * scale);
        render::Renderer renderer;
        engine::FontAtlas atlas;
        std::string error;
        fonts::fonts_rasterize(render::hud_font_requests(), atlas, error, scale);
        render::renderer_init(renderer, backend, atlas, scale);
        engine::Frame frame;
        auto describe = [&] {
            control::step_simulation(w, nothing(600, 400));
            control::FramePlan plan = control::frame_prepare(w, true);
            w.notice.frames_left = poster ? 10 : 0;  // kept showing however frame_prepare counts it down
            render::describe_frame(renderer, w, plan, frame, poster);
        };
        for (int i = 0; i < 3; ++i) describe();
        long before = g_allocations.load();
        for (int i = 0; i < 20; ++i) describe();
        EXPECT_EQ(g_allocations.load() - before, 0) << "scale " << scale;
        EXPECT_EQ(frame.shapes[0].shapes.size(), 4 * w.parts.count());
        EXPECT_EQ(frame.scale, scale);
        if (poster) {
            EXPECT_EQ(frame.shape_count, 2u) << "the trails and the notice's box";
            bool captured = false;
            for (const engine::Pass& p : frame.passes) captured = captured || p.kind == engine::PassKind::Capture;
            EXPECT_TRUE(captured);
        }
    }
    engine::parallel_set_threads(0);
}

}  // namespace
