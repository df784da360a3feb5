// The same seeded world stepped on one, two, three and every thread ends the
// same, bit for bit, and the same as the plain step of plain_step.h: every
// field of every particle, the redirectors and the number of draws taken. The
// scene spreads the particles over several chunks and goes through everything
// that is cut over threads: generators, wander on and off side by side,
// drawing, nudge, pull, bounce, die, erasing (a redirector too), redirectors,
// the randomiser and the retroactive settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "control/frame_state.h"
#include "control/step_events.h"
#include "engine/parallel.h"
#include "render/frame.h"
#include "software/software_backend.h"
#include "plain_step.h"
#include "world_fixture.h"
#include "world_snapshot.h"

using namespace testing_support;

namespace {

constexpr int kSteps = 300;
constexpr int kEvery = 50;  // steps between snapshots

struct Event {
    int first, last;  // steps, inclusive
    int key;
    bool held;
    double mx, my;
};

const Event kScript[] = {
    {0, 0, 'G', false, 960, 540},          // centre generation on
    {0, 0, 'K', false, 960, 540},          // wander on
    {10, 10, 'L', false, 300, 300},        // redirectors
    {25, 25, 'L', false, 1500, 800},       //   (this one is erased below)
    {40, 40, 'L', false, 900, 500},
    {55, 55, 'L', false, 1250, 300},
    {60, 64, ' ', true, 700, 600},         // drawn at the mouse: they turn in their first step
    {70, 70, 'P', false, 0, 0},            // retroactive wander off ...
    {72, 72, 'K', false, 0, 0},            // ... so new particles come without wander
    {90, 90, 'K', false, 0, 0},            //     and then with it again
    {100, 100, 'W', false, 0, 0},          // nudge
    {110, 112, 'Z', true, 200, 900},       // pull
    {130, 140, engine::kVkShift, true, 1500, 800},  // erase
    {150, 150, 'E', false, 0, 0},          // die ...
    {160, 160, 'E', false, 0, 0},          // ... continue ...
    {175, 175, 'E', false, 0, 0},          // ... bounce again
    {200, 200, 'O', false, 0, 0},          // retroactive turning off
    {201, 205, '6', true, 0, 0},           //   and new particles turn faster
    {220, 220, 'A', false, 0, 0},          // randomise
    {230, 240, engine::kVkShift, true, 600, 400},
};

engine::StepInput input_at(int step) {
    engine::StepInput in;
    in.mouse_x = 960;
    in.mouse_y = 540;
    for (const Event& e : kScript) {
        if (step < e.first || step > e.last) continue;
        in.held[e.key] = true;
        if (!e.held) in.pressed[e.key] = true;
        in.mouse_x = e.mx;
        in.mouse_y = e.my;
    }
    return in;
}

struct Outcome {
    std::vector<Snapshot> snapshots;
    size_t most = 0;        // the largest count seen
    bool deaths = false;    // some step ended with fewer particles than it began
    bool mixed_wander = false;
    size_t wells = 0;
};

// `threads` 0 is one per core; `plain` steps with the plain step instead.
Outcome run_on(unsigned threads, bool plain = false) {
    engine::parallel_set_threads(threads);
    control::World w = make_world(42);
    w.ctl.segs = 180;  // enough particles for several chunks
    Outcome r;
    for (int s = 0; s < kSteps; ++s) {
        size_t before = w.parts.count();
        if (plain) plain::step(w, input_at(s));
        else control::step_simulation(w, input_at(s));
        size_t n = w.parts.count();
        r.most = std::max(r.most, n);
        if (n < before) r.deaths = true;
        bool on = std::count(w.parts.jitter.begin(), w.parts.jitter.end(), 1) > 0;
        bool off = std::count(w.parts.jitter.begin(), w.parts.jitter.end(), 0) > 0;
        r.mixed_wander = r.mixed_wander || (on && off);
        if ((s + 1) % kEvery == 0) r.snapshots.push_back(snapshot(w));
    }
    r.wells = w.wells.count();
    engine::parallel_set_threads(0);
    return r;
}

TEST(ThreadsDeterminism, EveryThreadCountGivesThePlainStepsWorldBitForBit) {
    Outcome one = run_on(1, true);
    // The scene does what it is meant to: several chunks, deaths, both kinds
    // of particle, redirectors left after one was erased.
    EXPECT_GT(one.most, 2 * particles::kChunk);  // three chunks at least
    EXPECT_TRUE(one.deaths);
    EXPECT_TRUE(one.mixed_wander);
    EXPECT_EQ(one.wells, 3u);

    for (unsigned threads : {1u, 2u, 3u, 0u}) {
        Outcome other = run_on(threads);
        ASSERT_EQ(other.snapshots.size(), one.snapshots.size());
        for (size_t k = 0; k < one.snapshots.size(); ++k) {
            std::string diff = first_difference(one.snapshots[k], other.snapshots[k]);
            ASSERT_EQ(diff, "") << threads << " threads, after step " << (k + 1) * kEvery;
        }
    }
}

// The software back end's frames of a seeded run, through every style and
// mode with redirectors shown: a hash of the screen every few steps.
std::vector<uint64_t> frames_on(unsigned threads) {
    constexpr int kW = 320, kH = 180;
    engine::parallel_set_threads(threads);
    control::World w = make_world(9, kW, kH);
    w.ctl.segs = 90;
    std::unique_ptr<engine::Backend> backend = software::software_backend_create(kW, kH);
    render::Renderer renderer;
    render::renderer_init(renderer, *backend, engine::FontAtlas{});
    engine::Frame frame;
    auto at = [](int step) {
        engine::StepInput in;
        in.mouse_x = 130;
        in.mouse_y = 80;
        const std::pair<int, int> presses[] = {{0, 'G'}, {0, 'K'}, {1, 'L'}, {20, 'S'}, {40, 'S'}, {40, 'J'},
                                               {50, 'Q'}, {65, 'Q'}, {75, 'M'}};
        for (auto [when, key] : presses)
            if (when == step) in.held[key] = in.pressed[key] = true;
        if (step >= 5 && step < 15) in.held[' '] = true;
        return in;
    };
    std::vector<uint64_t> hashes;
    for (int s = 0; s < 90; ++s) {
        control::step_simulation(w, at(s));
        control::FramePlan plan = control::frame_prepare(w, backend->surface_exists(engine::SurfaceName::Pattern));
        render::describe_frame(renderer, w, plan, frame);
        backend->draw(frame);
        if ((s + 1) % 10 == 0) {
            std::vector<uint8_t> px;
            int width = 0, height = 0;
            backend->read_pixels(engine::SurfaceName::Screen, px, width, height);
            uint64_t h = 1469598103934665603ull;  // FNV-1a
            for (uint8_t b : px) h = (h ^ b) * 1099511628211ull;
            hashes.push_back(h);
        }
    }
    engine::parallel_set_threads(0);
    return hashes;
}

TEST(ThreadsDeterminism, TheSoftwareBackEndDrawsEveryFrameTheSameOnAnyThreadCount) {
    std::vector<uint64_t> one = frames_on(1);
    for (unsigned threads : {2u, 3u, 0u}) {
        std::vector<uint64_t> other = frames_on(threads);
        ASSERT_EQ(other.size(), one.size());
        for (size_t k = 0; k < one.size(); ++k)
            ASSERT_EQ(other[k], one[k]) << threads << " threads, frame after step " << (k + 1) * 10;
    }
}

}  // namespace
