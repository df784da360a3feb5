// Particle motion, edges, drawing and the redirectors, on the arrays directly.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/colour.h"
#include "engine/random.h"
#include "particles/draw.h"
#include "particles/motion.h"
#include "tools/tools.h"

namespace {

using particles::Particles;

const particles::Room kRoom{100, 80};

size_t add(Particles& p, double x, double y, double speed, double direction, double ang = 0) {
    engine::Random rng;
    engine::random_seed(rng, 3);
    particles::Birth b{speed, ang, 0, {0, 1}};
    size_t i = particles::particle_create(p, x, y, b, rng);
    p.direction[i] = direction;
    return i;
}

void move_and_edge(Particles& p, double edge) {
    particles::particles_save_previous(p);
    particles::particles_move(p);
    particles::particles_edges(p, edge, kRoom, tools::kParticleBox);
}

struct EdgeCase {
    const char* name;
    double x, y, speed, direction;
    double want_x, want_y, want_direction;
};

class Bounce : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(Bounce, MirrorsTheHeadingAndPutsTheParticleOnTheEdge) {
    const EdgeCase& c = GetParam();
    Particles p;
    add(p, c.x, c.y, c.speed, c.direction);
    move_and_edge(p, 1);
    EXPECT_NEAR(p.x[0], c.want_x, 1e-9);
    EXPECT_NEAR(p.y[0], c.want_y, 1e-9);
    EXPECT_NEAR(p.direction[0], c.want_direction, 1e-9);
    EXPECT_EQ(p.speed[0], c.speed);
    EXPECT_FALSE(particles::box_outside_room(p.x[0], p.y[0], tools::kParticleBox, kRoom));
}

INSTANTIATE_TEST_SUITE_P(
    Edges, Bounce,
    ::testing::Values(EdgeCase{"left", 1, 40, 4, 180, 0, 40, 0}, EdgeCase{"right", 99, 40, 4, 0, 99, 40, 180},
                      EdgeCase{"top", 50, 1, 4, 90, 50, 0, -90}, EdgeCase{"bottom", 50, 79, 4, 270, 50, 79, -270},
                      EdgeCase{"corner", 1, 1, 8, 135, 0, 0, -45},
                      EdgeCase{"negative_speed", 1, 40, -4, 0, 0, 40, 180}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(Edges, ABoxStillOverlappingTheRoomRaisesNothing) {
    Particles p;
    add(p, 0.5, 40, 1, 180);  // at -0.5 the box still reaches into the room
    move_and_edge(p, 1);
    EXPECT_NEAR(p.x[0], -0.5, 1e-12);
    EXPECT_EQ(p.direction[0], 180);
}

TEST(Edges, DieRemovesOnlyParticlesWhollyOutsideAndContinueLeavesThemBe) {
    Particles p;
    add(p, 1, 40, 4, 180);
    add(p, 50, 40, 4, 180);
    move_and_edge(p, 2);
    EXPECT_FALSE(particles::particle_alive(p, 0));
    EXPECT_TRUE(particles::particle_alive(p, 1));
    particles::particles_sweep(p);
    ASSERT_EQ(p.count(), 1u);
    EXPECT_NEAR(p.x[0], 46, 1e-12);

    Particles q;
    add(q, 1, 40, 4, 180);
    for (int i = 0; i < 3; ++i) move_and_edge(q, 0);
    EXPECT_NEAR(q.x[0], -11, 1e-9);
    EXPECT_EQ(q.direction[0], 180);
}

TEST(Turning, WanderFlipsTheSignAtRandomAndKeepsTheMagnitude) {
    Particles p;
    engine::Random rng;
    engine::random_seed(rng, 11);
    particles::Birth b{1, 15, 1, {0, 0}};
    particles::particle_create(p, 0, 0, b, rng);
    int plus = 0, minus = 0;
    for (int i = 0; i < 400; ++i) {
        double before = p.direction[0];
        particles::particles_turn(p, 1, rng);
        double turn = p.direction[0] - before;
        ASSERT_EQ(std::fabs(turn), 15);
        (turn > 0 ? plus : minus)++;
    }
    EXPECT_GT(plus, 150);
    EXPECT_GT(minus, 150);
}

TEST(Turning, WithoutWanderAParticleRunsAClosedPolygon) {
    Particles p;
    add(p, 50, 40, 10, 0, 30);
    engine::Random rng;
    for (int i = 0; i < 12; ++i) {
        particles::particles_turn(p, 1, rng);
        particles::particles_move(p);
    }
    EXPECT_NEAR(p.x[0], 50, 1e-9);
    EXPECT_NEAR(p.y[0], 40, 1e-9);
}

TEST(Turning, ParticlesCreatedLaterInThePhaseDoNotTurn) {
    Particles p;
    add(p, 0, 0, 1, 0, 10);
    add(p, 0, 0, 1, 0, 10);
    engine::Random rng;
    particles::particles_turn(p, 1, rng);
    EXPECT_EQ(p.direction[0], 10);
    EXPECT_EQ(p.direction[1], 0);
}

// ---- redirectors -------------------------------------------------------------

TEST(Redirectors, BendTheHeadingTowardTheCentreAndKeepTheSpeed) {
    Particles p;
    add(p, 150, 100, 2, 90);  // 50 px left of the well, heading up
    tools::Wells w;
    tools::well_create(w, 200, 100);
    tools::wells_deflect(w, p);
    // motion (0, -2) plus (1, 0) toward the well, then the speed set back to 2
    EXPECT_NEAR(p.direction[0], std::atan2(2, 1) * 180 / M_PI, 1e-9);
    EXPECT_EQ(p.speed[0], 2);
}

TEST(Redirectors, CentreSpeedZeroAndTwoAtOnePoint) {
    Particles p;
    add(p, 200, 100, 3, 30);   // exactly at the centre
    add(p, 180, 100, 0, 45);   // speed 0
    add(p, 170, 100, 2, 90);   // under two redirectors at the same point
    tools::Wells w;
    tools::well_create(w, 200, 100);
    tools::wells_deflect(w, p);
    EXPECT_NEAR(p.direction[0], 30, 1e-9);
    EXPECT_EQ(p.speed[1], 0);
    double once = p.direction[2];

    Particles q;
    add(q, 170, 100, 2, 90);
    tools::well_create(w, 200, 100);
    tools::wells_deflect(w, q);
    EXPECT_LT(std::fabs(q.direction[0] - 0), std::fabs(once - 0)) << "bent twice, so further toward the well";
}

TEST(Redirectors, TheGridGivesTheSameResultAsTestingEveryRedirector) {
    engine::Random rng;
    engine::random_seed(rng, 5);
    tools::Wells w;
    for (int j = 0; j < 300; ++j)
        tools::well_create(w, static_cast<double>(engine::irandom(rng, 2000)) - 40,
                           static_cast<double>(engine::irandom(rng, 1200)) - 40);
    tools::well_create(w, 1e7, -1e7);  // far away: must not break the grid
    Particles p, brute;
    for (int i = 0; i < 5000; ++i) {
        double x = static_cast<double>(engine::irandom(rng, 2100)) - 90;
        double y = static_cast<double>(engine::irandom(rng, 1300)) - 90;
        double d = static_cast<double>(engine::irandom(rng, 359));
        add(p, x, y, 3, d);
        add(brute, x, y, 3, d);
    }
    tools::wells_deflect(w, p);
    for (size_t i = 0; i < brute.count(); ++i) {
        for (size_t j = 0; j < w.count(); ++j) {
            if (!tools::boxes_overlap(brute.x[i], brute.y[i], tools::kParticleBox, w.x[j], w.y[j], tools::kWellBox))
                continue;
            tools::Wells one;
            tools::well_create(one, w.x[j], w.y[j]);
            Particles single;
            add(single, brute.x[i], brute.y[i], brute.speed[i], brute.direction[i]);
            tools::wells_deflect(one, single);
            brute.direction[i] = single.direction[0];
        }
        ASSERT_EQ(p.direction[i], brute.direction[i]) << i;
    }
}

// ---- drawing ----------------------------------------------------------------

struct Recorded {
    std::vector<engine::DrawBatch> batches;
};

void record(void* user, engine::DrawBatch& b) { static_cast<Recorded*>(user)->batches.push_back(b); }

struct DrawFixture {
    Recorded rec;
    engine::Canvas canvas;
    std::vector<double> hue, col;
    DrawFixture() {
        canvas.flush = record;
        canvas.flush_user = &rec;
        canvas.circle_precision = 16;
        for (int i = 0; i < 12; ++i) {
            hue.push_back(i * 255.0 / 12);
            col.push_back(engine::make_color_hsv(hue.back(), 255, 255));
        }
    }
    particles::ColourTables tables() const { return {hue.data(), col.data(), hue.size()}; }
    engine::DrawBatch draw(const Particles& p, particles::DrawSettings s) {
        particles::particles_draw(p, s, tables(), canvas);
        engine::canvas_flush(canvas);
        engine::DrawBatch b = rec.batches.empty() ? engine::DrawBatch{} : rec.batches.back();
        rec.batches.clear();
        return b;
    }
};

Particles one_step(double x0, double y0, double x1, double y1) {
    Particles p;
    add(p, x1, y1, 0, 0);
    p.xprevious[0] = x0;
    p.yprevious[0] = y0;
    return p;
}

struct StyleCase {
    const char* name;
    double style, joint;
    double x0, y0, x1, y1;
    size_t lines, tris;
};

class Styles : public ::testing::TestWithParam<StyleCase> {};

TEST_P(Styles, DrawTheTrailPieceAsTheStyleSays) {
    const StyleCase& c = GetParam();
    DrawFixture f;
    engine::DrawBatch b = f.draw(one_step(c.x0, c.y0, c.x1, c.y1), {0, 0, 0, c.style, c.joint});
    EXPECT_EQ(b.lines.size() / 2, c.lines);
    EXPECT_EQ(b.tris.size() / 3, c.tris);
}

INSTANTIATE_TEST_SUITE_P(
    Drawing, Styles,
    ::testing::Values(StyleCase{"line", 0, 0, 10, 10, 20, 15, 1, 0}, StyleCase{"circle", 1, 0, 10, 10, 20, 15, 16, 0},
                      StyleCase{"circle_flat_is_a_line", 1, 0, 10, 10, 20, 10, 1, 0},
                      StyleCase{"circline", 2, 0, 10, 10, 20, 15, 17, 0},
                      StyleCase{"circline_flat_is_two_lines", 2, 0, 10, 10, 10, 30, 2, 0},
                      StyleCase{"endpoints_add_two_discs", 0, 1, 10, 10, 20, 15, 1, 32},
                      StyleCase{"still_particle", 0, 1, 10, 10, 10, 10, 1, 32}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(Drawing, ColourFollowsModeAndHueCycling) {
    DrawFixture f;
    Particles p = one_step(0, 0, 5, 5);
    p.colour_index[0] = 11;  // hue 233.75
    auto rgb = [](const engine::DrawBatch& b) { return b.lines.at(0).rgba & 0xFFFFFF; };
    EXPECT_EQ(rgb(f.draw(p, {2, 1, 30, 0, 0})), 0x0000FFu) << "Palette mode draws pure red";
    auto cycled = static_cast<uint32_t>(engine::make_color_hsv(8.75, 255, 255));
    EXPECT_EQ(rgb(f.draw(p, {0, 1, 30, 0, 0})), cycled) << "233.75 + 30 wraps to 8.75";
    auto own = static_cast<uint32_t>(f.col[11]);
    EXPECT_EQ(rgb(f.draw(p, {1, 0, 30, 0, 0})), own);
    p.colour_index[0] = 0;
    f.hue[0] = 225;
    EXPECT_EQ(rgb(f.draw(p, {0, 1, 30, 0, 0})), static_cast<uint32_t>(engine::make_color_hsv(255, 255, 255)))
        << "a sum of exactly 255 stays 255";
}

TEST(Drawing, DestroyedParticlesAreNotDrawn) {
    DrawFixture f;
    Particles p = one_step(0, 0, 5, 5);
    add(p, 9, 9, 0, 0);
    particles::particle_destroy(p, 0);
    EXPECT_EQ(f.draw(p, {0, 0, 0, 0, 0}).lines.size(), 2u);
}

}  // namespace
