// Particle motion, edges, drawing and the redirectors, on the arrays directly.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/colour.h"
#include "engine/parallel.h"
#include "engine/random.h"
#include "engine/shapes.h"
#include "plain_step.h"
#include "particles/draw.h"
#include "particles/motion.h"
#include "tools/tools.h"

namespace {

using particles::Particles;

// The last positions inside are 99 across and 79 down, one less than the size.
const particles::Room kRoom{100, 80};

// Creates a particle with wander off and returns its index. The generator is seeded afresh on each
// call, so particles added with the same arguments come out the same, and the heading that
// creation gave is replaced by the one asked for.
size_t add(Particles& p, double x, double y, double speed, double direction, double ang = 0) {
    engine::Random rng;
    engine::random_seed(rng, 3);
    particles::Birth b{speed, ang, 0, {0, 1}};
    size_t i = particles::particle_create(p, x, y, b, rng);
    p.direction[i] = direction;
    return i;
}

// The phases one after the other, as the plain reference step runs them.
void save_previous(Particles& p) {
    p.xprevious = p.x;
    p.yprevious = p.y;
}

// The edges are tested on the position after the move, so the wanted values of a case are those
// after one step and its bounce.
void move_and_edge(Particles& p, double edge) {
    save_previous(p);
    testing_support::plain::move(p);
    testing_support::plain::edges(p, edge, kRoom);
}

struct EdgeCase {
    const char* name;
    double x, y, speed, direction;
    double want_x, want_y, want_direction;
};

class Bounce : public ::testing::TestWithParam<EdgeCase> {};
// A case prints as its name, so that the name ctest lists ends in words, not bytes.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

// The corner case shows both mirrors in one step. From (1, 1) at speed 8 and heading 135 the
// particle lands near (-4.66, -4.66). The x edge makes the heading 180 - 135 = 45, the y edge
// makes it -45, and both coordinates go to 0. Headings are not brought back into 0 to 360, which
// is why the bottom case wants -270.
TEST_P(Bounce, MirrorsTheHeadingAndPutsTheParticleOnTheEdge) {
    const EdgeCase& c = GetParam();
    Particles p;
    add(p, c.x, c.y, c.speed, c.direction);
    move_and_edge(p, 1);
    EXPECT_NEAR(p.x[0], c.want_x, 1e-9);
    EXPECT_NEAR(p.y[0], c.want_y, 1e-9);
    EXPECT_NEAR(p.direction[0], c.want_direction, 1e-9);
    EXPECT_EQ(p.speed[0], c.speed);
    // On the edge the box must count as inside again, or the next step would mirror the heading a
    // second time.
    EXPECT_FALSE(particles::box_outside_room(p.x[0], p.y[0], tools::kParticleBox, kRoom));
}

INSTANTIATE_TEST_SUITE_P(
    Edges, Bounce,
    ::testing::Values(EdgeCase{"left", 1, 40, 4, 180, 0, 40, 0}, EdgeCase{"right", 99, 40, 4, 0, 99, 40, 180},
                      EdgeCase{"top", 50, 1, 4, 90, 50, 0, -90}, EdgeCase{"bottom", 50, 79, 4, 270, 50, 79, -270},
                      EdgeCase{"corner", 1, 1, 8, 135, 0, 0, -45},
                      EdgeCase{"negative_speed", 1, 40, -4, 0, 0, 40, 180}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// A negative x alone is not enough for a bounce: the whole box has to leave the room first, and
// then the position is put back to 0.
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
    // Dying only sets the mark. The particle keeps its place in the arrays until the sweep, so
    // index 1 is still the second particle here.
    EXPECT_FALSE(particles::particle_alive(p, 0));
    EXPECT_TRUE(particles::particle_alive(p, 1));
    particles::particles_sweep(p);
    ASSERT_EQ(p.count(), 1u);
    // The survivor has moved down to index 0, at 50 - 4 = 46.
    EXPECT_NEAR(p.x[0], 46, 1e-12);

    Particles q;
    add(q, 1, 40, 4, 180);
    // Three steps of 4 from x = 1 give -11, with the heading untouched although the box is far
    // outside.
    for (int i = 0; i < 3; ++i) move_and_edge(q, 0);
    EXPECT_NEAR(q.x[0], -11, 1e-9);
    EXPECT_EQ(q.direction[0], 180);
}

// Each draw multiplies ang by -1 or 1, and the result is kept in ang for the next step. The size
// of the turn therefore stays 15 while its sign is drawn anew each time.
TEST(Turning, WanderFlipsTheSignAtRandomAndKeepsTheMagnitude) {
    Particles p;
    engine::Random rng;
    engine::random_seed(rng, 11);
    particles::Birth b{1, 15, 1, {0, 0}};
    particles::particle_create(p, 0, 0, b, rng);
    int plus = 0, minus = 0;
    for (int i = 0; i < 400; ++i) {
        double before = p.direction[0];
        testing_support::plain::turn(p, 1, rng);
        double turn = p.direction[0] - before;
        ASSERT_EQ(std::fabs(turn), 15);
        (turn > 0 ? plus : minus)++;
    }
    // Of 400 even draws about 200 go each way with a spread of 10, so 150 is five spreads below
    // the middle. The seed is fixed, so the counts are the same on every run.
    EXPECT_GT(plus, 150);
    EXPECT_GT(minus, 150);
}

TEST(Turning, WithoutWanderAParticleRunsAClosedPolygon) {
    Particles p;
    add(p, 50, 40, 10, 0, 30);
    // Left unseeded, because with wander off turn() draws nothing from it.
    engine::Random rng;
    // Twelve turns of 30 degrees make 360. The sides are equally long, so the path closes on its
    // starting point.
    for (int i = 0; i < 12; ++i) {
        testing_support::plain::turn(p, 1, rng);
        testing_support::plain::move(p);
    }
    EXPECT_NEAR(p.x[0], 50, 1e-9);
    EXPECT_NEAR(p.y[0], 40, 1e-9);
}

TEST(Turning, ParticlesCreatedLaterInThePhaseDoNotTurn) {
    Particles p;
    add(p, 0, 0, 1, 0, 10);
    add(p, 0, 0, 1, 0, 10);
    engine::Random rng;
    // The range ends at 1, so the particle at index 1 is taken as made after the turning range was
    // fixed and keeps its heading.
    testing_support::plain::turn(p, 1, rng);
    EXPECT_EQ(p.direction[0], 10);
    EXPECT_EQ(p.direction[1], 0);
}

// ---- across threads ------------------------------------------------------------

// Particles over several chunks with fields that tell them apart.
Particles many(size_t n, uint64_t seed) {
    Particles p;
    engine::Random rng;
    engine::random_seed(rng, seed);
    // The fields repeat with different periods (7, 11, 3, 5, 13), while x, y, the heading and
    // xprevious differ for every particle. A value copied from the wrong index therefore shows.
    for (size_t i = 0; i < n; ++i) {
        particles::Birth b{static_cast<double>(i % 7), static_cast<double>(i % 11), static_cast<uint8_t>(i % 3 == 0),
                           {static_cast<uint8_t>(i % 5), static_cast<uint8_t>(i % 13)}};
        size_t k = particles::particle_create(p, static_cast<double>(i), -static_cast<double>(i), b, rng);
        p.direction[k] = static_cast<double>(i) * 0.5;
        p.xprevious[k] = static_cast<double>(i) + 0.25;
    }
    return p;
}

// The rule is a plain function pointer, so the lambdas of the cases must not capture anything.
// They get the index and the count instead.
struct SweepCase {
    const char* name;
    bool (*marked)(size_t i, size_t n);
};

class Sweep : public ::testing::TestWithParam<SweepCase> {};
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

TEST_P(Sweep, KeepsTheSurvivorsInOrderOnAnyNumberOfThreadsAtOnceOrPieceByPiece) {
    // Three full chunks and a short one, so the last piece is cut by the end of the arrays and not
    // by the chunk size.
    const size_t n = 3 * particles::kChunk + 123;
    for (unsigned threads : {1u, 2u, 5u}) {
        engine::parallel_set_threads(threads);
        Particles p = many(n, 1);
        std::vector<size_t> kept;
        for (size_t i = 0; i < n; ++i) {
            if (GetParam().marked(i, n)) particles::particle_destroy(p, i);
            else kept.push_back(i);
        }
        // Taken before any sweep, as sweeping moves particles down over others in the same arrays.
        Particles before = p;
        // Piece by piece, as the pass sweeps chunk after chunk, the same.
        Particles pieces = p;
        // The cuts must ascend and together cover 0 to n. Some of them fall off the chunk borders,
        // as compacting must not depend on those.
        const size_t cuts[] = {0, 1000, particles::kChunk, 2 * particles::kChunk + 3, n};
        // The running end of the survivors: each call writes its own from here on and returns how
        // many it kept, so the next piece follows without a gap.
        size_t to = 0;
        for (size_t k = 0; k + 1 < std::size(cuts); ++k)
            to += particles::particles_compact(pieces, cuts[k], cuts[k + 1], to);
        // Compacting leaves the arrays at their old length, with stale particles behind the
        // survivors. This cuts them off.
        particles::particles_keep_first(pieces, to);
        particles::particles_sweep(p);
        for (const Particles* q : {&p, &pieces}) {
            const char* how = q == &p ? " at once" : " piece by piece";
            ASSERT_EQ(q->count(), kept.size()) << threads << how;
            for (size_t k = 0; k < kept.size(); ++k) {
                size_t i = kept[k];
                ASSERT_EQ(q->x[k], before.x[i]) << threads << how << " " << k;
                ASSERT_EQ(q->y[k], before.y[i]);
                ASSERT_EQ(q->xprevious[k], before.xprevious[i]);
                ASSERT_EQ(q->yprevious[k], before.yprevious[i]);
                ASSERT_EQ(q->speed[k], before.speed[i]);
                ASSERT_EQ(q->direction[k], before.direction[i]);
                ASSERT_EQ(q->ang[k], before.ang[i]);
                ASSERT_EQ(q->jitter[k], before.jitter[i]);
                ASSERT_EQ(q->coln[k], before.coln[i]);
                ASSERT_EQ(q->colour_index[k], before.colour_index[i]);
                // A survivor may land where a destroyed particle stood and must not inherit its
                // mark.
                ASSERT_EQ(q->dead[k], 0);
            }
            // All arrays have to shrink together, or a particle added later would have its fields
            // at different indices.
            for (auto* c : {&q->y, &q->xprevious, &q->yprevious, &q->speed, &q->direction, &q->ang})
                ASSERT_EQ(c->size(), q->count());
            for (auto* c : {&q->jitter, &q->coln, &q->colour_index, &q->dead}) ASSERT_EQ(c->size(), q->count());
        }
    }
    // The thread setting belongs to the pool and outlives the test, so it is put back.
    engine::parallel_set_threads(0);
}

// The patterns include the two ends, where nothing moves or everything moves, a single gap at the
// front that shifts all the rest, a gap running over a chunk border, and gaps spread thinly, where
// long runs of survivors move as they are.
INSTANTIATE_TEST_SUITE_P(
    Particles, Sweep,
    ::testing::Values(SweepCase{"none", [](size_t, size_t) { return false; }},
                      SweepCase{"all", [](size_t, size_t) { return true; }},
                      SweepCase{"first", [](size_t i, size_t) { return i == 0; }},
                      SweepCase{"last", [](size_t i, size_t n) { return i == n - 1; }},
                      SweepCase{"every_other", [](size_t i, size_t) { return i % 2 == 1; }},
                      SweepCase{"a_chunk_and_a_half",
                                [](size_t i, size_t) { return i >= 100 && i < 100 + 3 * particles::kChunk / 2; }},
                      SweepCase{"scattered", [](size_t i, size_t) { return (i * 2654435761u) % 97 < 3; }},
                      SweepCase{"a_few_spread", [](size_t i, size_t) { return i % 997 == 5; }},
                      SweepCase{"a_few_in_a_clump", [](size_t i, size_t) { return i >= 20000 && i < 20040; }}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(Turning, WanderDrawsGoInCreationOrderOnAnyNumberOfThreads) {
    // Wander on for some particles only, unevenly over the chunks, one dead:
    // the draws must fall as one sequential pass would take them.
    const size_t n = 4 * particles::kChunk + 17, end = n - 40;
    Particles want = many(n, 2);
    // The whole first third of a chunk wanders and after that one in seven, so the chunks need
    // different numbers of draws. A later chunk can't find its first draw without the counts of
    // those before it.
    for (size_t i = 0; i < n; ++i) want.jitter[i] = (i < particles::kChunk / 3 || (i % 7 == 0)) ? 1 : 0;
    particles::particle_destroy(want, 2 * particles::kChunk + 7);
    Particles start = want;
    engine::Random rng;
    engine::random_seed(rng, 77);
    // Starts in the middle of the sequence, so a pass that counts its draws from 0 instead of from
    // the generator's position gives other signs.
    rng.counter = 1000;
    // The plain pass draws from its own copy, so rng still stands at the start for each number of
    // threads.
    engine::Random r0 = rng;
    for (size_t i = 0; i < end; ++i) {  // the plain pass, one particle after another
        // A destroyed particle takes no draw. If it did, every wandering particle after it would
        // get the wrong sign.
        if (want.dead[i]) continue;
        if (want.jitter[i] == 1) want.ang[i] *= engine::choose(r0, -1, 1);
        want.direction[i] += want.ang[i];
    }
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        engine::parallel_set_threads(threads);
        Particles p = start;
        engine::Random r = rng;
        particles::MotionScratch scratch;
        // The one pass turns the particles [0, end) and moves them all; with
        // edges continuing nothing else changes their headings.
        particles::particles_advance(p, end, r, particles::Retro{}, 0, kRoom, tools::kParticleBox, scratch);
        // The generator must end where the plain pass left it, since whatever draws next goes on
        // from there.
        EXPECT_EQ(r.counter, r0.counter) << threads;
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(p.ang[i], want.ang[i]) << threads << " " << i;
            ASSERT_EQ(p.direction[i], want.direction[i]) << threads << " " << i;
        }
    }
    engine::parallel_set_threads(0);
}

TEST(Motion, OnePassGivesWhatThePhasesGiveOneAfterAnother) {
    // particles_advance against save, the retroactive copies, turn, move and
    // edges, under bounce and die, with particles made after the turning
    // range; with no copies, and with every copy (wander on for all).
    particles::Retro every;
    // Every copy is switched on at once. The values differ from most of what many() gives, and
    // both entries of chosen are set because coln picks one of the two for each particle.
    every.speed = every.ang = every.jitter = every.colour = true;
    every.speed_value = 3;
    every.ang_value = 17;
    every.jitter_value = 1;
    every.chosen[0] = 4;
    every.chosen[1] = 9;
    // The pass sweeps the destroyed itself on a few threads and leaves them
    // to particles_sweep on more: both ways.
    for (unsigned threads : {1u, 2u, 8u})
    for (const particles::Retro& retro : {particles::Retro{}, every})
    for (double edge : {1.0, 2.0}) {
        engine::parallel_set_threads(threads);
        Particles a = many(2 * particles::kChunk + 5, 3);
        // The start positions run from -10 to 119 and from -8 to 88 around a room of 100 by 80, so
        // particles begin inside, on the edges and outside. The speeds run from -3 to 5, with 0
        // and negative ones among them.
        for (size_t i = 0; i < a.count(); ++i) {
            a.x[i] = static_cast<double>(i % 130) - 10;
            a.y[i] = static_cast<double>(i % 97) - 8;
            a.speed[i] = static_cast<double>(i % 9) - 3;
        }
        Particles b = a;
        // The last 100 particles stand for those made later in the step: they move and meet the
        // edges but don't turn.
        size_t turning = a.count() - 100;
        engine::Random ra, rb;
        engine::random_seed(ra, 4);
        // Both ways have to start from the same place in the sequence.
        rb = ra;
        save_previous(a);
        // One flag can stand for all four, as the cases here have either none of the copies or
        // every one. The copies come before the turn, so the new ang and jitter already count in
        // this step: every particle in the range draws a sign and turns by 17.
        if (retro.speed) {
            for (size_t i = 0; i < a.count(); ++i) {
                a.speed[i] = retro.speed_value;
                a.ang[i] = retro.ang_value;
                a.jitter[i] = retro.jitter_value;
                a.colour_index[i] = retro.chosen[a.coln[i]];
            }
        }
        testing_support::plain::turn(a, turning, ra);
        testing_support::plain::move(a);
        testing_support::plain::edges(a, edge, kRoom);
        particles::MotionScratch scratch;
        particles::particles_advance(b, turning, rb, retro, edge, kRoom, tools::kParticleBox, scratch);
        EXPECT_EQ(ra.counter, rb.counter);
        // On a few threads the pass sweeps the destroyed itself; compare both swept.
        size_t dead = 0;
        // Counted before the sweep, which takes the marked particles away.
        for (size_t i = 0; i < a.count(); ++i) dead += a.dead[i];
        particles::particles_sweep(a);
        // Where the pass has already swept, this second sweep must find nothing to remove.
        particles::particles_sweep(b);
        ASSERT_EQ(a.count(), b.count());
        for (size_t i = 0; i < a.count(); ++i) {
            ASSERT_EQ(a.x[i], b.x[i]) << edge << " " << i;
            ASSERT_EQ(a.y[i], b.y[i]) << i;
            ASSERT_EQ(a.xprevious[i], b.xprevious[i]) << i;
            ASSERT_EQ(a.yprevious[i], b.yprevious[i]) << i;
            ASSERT_EQ(a.direction[i], b.direction[i]) << i;
            ASSERT_EQ(a.ang[i], b.ang[i]) << i;
            ASSERT_EQ(a.dead[i], b.dead[i]) << i;
            ASSERT_EQ(a.speed[i], b.speed[i]) << i;
            ASSERT_EQ(a.jitter[i], b.jitter[i]) << i;
            ASSERT_EQ(a.colour_index[i], b.colour_index[i]) << i;
        }
        // Only dying particles get marked, so this shows that the comparison under edge 2 really
        // had some to remove.
        if (edge == 2.0) {
            EXPECT_GT(dead, 0u);
        }
    }
    engine::parallel_set_threads(0);
}

// ---- redirectors -------------------------------------------------------------

// The reference for the grid: particle i bent by every redirector whose box
// its own overlaps, one at a time, in creation order.
void bend_by_every_redirector(const tools::Wells& w, Particles& p, size_t i) {
    // Each bend starts from the heading the one before it left, so the order of the redirectors
    // matters. The position doesn't change, and so neither does the set of overlapping boxes.
    for (size_t j = 0; j < w.count(); ++j) {
        if (!tools::boxes_overlap(p.x[i], p.y[i], tools::kParticleBox, w.x[j], w.y[j], tools::kWellBox)) continue;
        // With one redirector and one particle the grid has nothing to choose between, so the
        // reference still uses the real bending formula but not the real search.
        tools::Wells one;
        tools::well_create(one, w.x[j], w.y[j]);
        Particles single;
        add(single, p.x[i], p.y[i], p.speed[i], p.direction[i]);
        tools::wells_deflect(one, single);
        p.direction[i] = single.direction[0];
    }
}


TEST(Redirectors, BendTheHeadingTowardTheCentreAndKeepTheSpeed) {
    Particles p;
    // The pull grows with the distance, by one pixel for every 50, which makes it exactly 1 here.
    add(p, 150, 100, 2, 90);  // 50 px left of the well, heading up
    tools::Wells w;
    tools::well_create(w, 200, 100);
    tools::wells_deflect(w, p);
    // motion (0, -2) plus (1, 0) toward the well, then the speed set back to 2
    EXPECT_NEAR(p.direction[0], std::atan2(2, 1) * 180 / M_PI, 1e-9);
    // The sum of motion and pull is about 2.24 long. Only its direction is kept.
    EXPECT_EQ(p.speed[0], 2);
}

// Nothing pulls a particle exactly at the centre: its heading stays, bit for
// bit, whatever its speed (turning the bare motion back into a heading would
// give 0 at speed 0 and turn a negative speed round).
struct CentreCase {
    double speed, direction;
};

TEST(Redirectors, AParticleExactlyAtTheCentreKeepsItsHeadingAtAnySpeed) {
    // Heading 725.5 would show a heading brought back into one turn, and -0.0 one that lost its
    // sign.
    const CentreCase table[] = {{3, 30}, {3, 725.5}, {0, 30}, {0, -0.0}, {-2, 30}, {-2, 200}};
    for (const CentreCase& c : table) {
        Particles p;
        add(p, 200, 100, c.speed, c.direction);
        // Half a pixel away the pull is 0.01 toward 180 degrees, little but enough to change every
        // heading of the table, also at speed 0, where the pull alone decides.
        add(p, 200.5, 100, c.speed, c.direction);  // just off the centre: bent
        tools::Wells w;
        tools::well_create(w, 200, 100);
        tools::wells_deflect(w, p);
        // Compared by bits, because 0.0 == -0.0 holds and would hide a lost sign.
        EXPECT_EQ(std::bit_cast<uint64_t>(p.direction[0]), std::bit_cast<uint64_t>(c.direction))
            << "speed " << c.speed << ", heading " << c.direction << " became " << p.direction[0];
        EXPECT_EQ(p.speed[0], c.speed);
        EXPECT_NE(p.direction[1], c.direction) << "speed " << c.speed;
        EXPECT_EQ(p.speed[1], c.speed);
    }
}

TEST(Redirectors, SpeedZeroStaysZeroAndTwoAtOnePointBendTwice) {
    Particles p;
    // The motion is zero, so the sum is the pull alone, 20 / 50 = 0.4 to the right, and the
    // heading becomes 0.
    add(p, 180, 100, 0, 45);   // speed 0: turned toward the centre, no faster
    add(p, 170, 100, 2, 90);   // under one redirector, then two at the same point
    tools::Wells w;
    tools::well_create(w, 200, 100);
    tools::wells_deflect(w, p);
    EXPECT_NEAR(p.direction[0], 0, 1e-9);
    EXPECT_EQ(p.speed[0], 0);
    double once = p.direction[1];

    Particles q;
    add(q, 170, 100, 2, 90);
    // Now two redirectors stand at (200, 100) and must not be merged into one. Each pulls by 30 /
    // 50 = 0.6: the first turns 90 to about 73.3 and the second turns that to about 58.5.
    tools::well_create(w, 200, 100);
    tools::wells_deflect(w, q);
    EXPECT_LT(std::fabs(q.direction[0] - 0), std::fabs(once - 0)) << "bent twice, so further toward the well";
}

TEST(Redirectors, TheGridGivesTheSameResultAsTestingEveryRedirector) {
    engine::Random rng;
    engine::random_seed(rng, 5);
    tools::Wells w;
    // Redirectors also stand at negative coordinates, and so do particles further down, where
    // rounding toward zero would pick the wrong cell.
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
        bend_by_every_redirector(w, brute, i);
        // Exact equality holds only if the grid hands over the redirectors in creation order, as
        // bending by two of them in the other order gives another heading.
        ASSERT_EQ(p.direction[i], brute.direction[i]) << i;
    }
}

// The collision phase in the pass (erasers, then the grid's redirectors) gives
// what testing every eraser and every redirector gives, for particles on and
// just inside or outside the edges of the reaches, of the grid and of the
// eraser, and for positions that are not numbers or infinite.
TEST(Collisions, ThePassGivesWhatTestingEveryEraserAndRedirectorGives) {
    tools::Wells w;
    tools::well_create(w, 300, 200);
    tools::well_create(w, 360, 230);  // overlapping the first: bent twice
    tools::well_create(w, 900, 650);
    tools::Erasers e;
    tools::eraser_create(e, 360, 300);
    // The offsets crowd around 17 and 65 on both sides, some only 0.00001 apart, so a search that
    // is slightly too narrow or too wide differs from the plain box test. Each is paired with
    // each, 441 positions around a redirector and as many around the eraser.
    const double at_edge[] = {-200, -66, -65, -65 + 1e-5, -64.99998, -64, -33, -17.00001, -17, -16.99998, 0,
                              0.5, 16.99998, 17, 64, 64.99998, 65, 65.00001, 66, 130, 600};
    Particles p, brute;
    auto add_both = [&](double x, double y) {
        add(p, x, y, 3, 77.5);
        add(brute, x, y, 3, 77.5);
    };
    for (double dx : at_edge)
        for (double dy : at_edge) {
            add_both(300 + dx, 200 + dy);
            add_both(360 + dx, 300 + dy);  // around the eraser
        }
    // Steps of 0.37 walk a cross through the lone redirector, from just outside its reach to just
    // outside on the other side.
    for (double d = -70; d <= 70; d += 0.37) {  // across every cell the reach touches
        add_both(900 + d, 650);
        add_both(900, 650 + d);
    }
    // No cell can be worked out from such a position, yet the answer must still be that of the box
    // test. One coordinate is odd at a time, while the other lies where there is something to hit.
    for (double odd : {double{NAN}, double{INFINITY}, -double{INFINITY}, 1e300}) {
        add_both(odd, 200);
        add_both(300, odd);
    }
    tools::WellGrid grid;
    tools::Collisions c{};
    particles::ThenFn run = tools::collisions_prepare(e, w, grid, c);
    ASSERT_NE(run.fn, nullptr);
    // The function works on a range of particles. Here one call covers them all.
    run.fn(run.context, p, 0, p.count());

    for (size_t i = 0; i < brute.count(); ++i) {
        // Erasers come first, and an erased particle is not bent any more, so its heading must
        // still be 77.5 on both sides.
        if (tools::boxes_overlap(e.x[0], e.y[0], tools::kEraserBox, brute.x[i], brute.y[i], tools::kParticleBox)) {
            brute.dead[i] = 1;
            continue;
        }
        bend_by_every_redirector(w, brute, i);
    }
    size_t bent = 0, erased = 0;
    for (size_t i = 0; i < brute.count(); ++i) {
        ASSERT_EQ(p.dead[i], brute.dead[i]) << "particle " << i << " at " << p.x[i] << ", " << p.y[i];
        // Comparing bits also lets a heading that is not a number equal itself, which == never
        // does.
        ASSERT_EQ(std::bit_cast<uint64_t>(p.direction[i]), std::bit_cast<uint64_t>(brute.direction[i]))
            << "particle " << i << " at " << p.x[i] << ", " << p.y[i];
        bent += brute.direction[i] != 77.5;
        erased += brute.dead[i];
    }
    // The comparison would also pass if nothing were hit at all, so both effects must have
    // happened often enough.
    EXPECT_GT(bent, 100u);
    EXPECT_GE(erased, 16u);
}

// ---- drawing ----------------------------------------------------------------

// The shapes a draw describes, turned into vertices as every back end turns them.
struct DrawFixture {
    std::vector<double> hue, col;
    DrawFixture() {
        // The hues are 21.25 apart, so entry 11 has 233.75.
        for (int i = 0; i < 12; ++i) {
            hue.push_back(i * 255.0 / 12);
            col.push_back(engine::make_color_hsv(hue.back(), 255, 255));
        }
    }
    // The tables point into the fixture's vectors, so they hold only as long as the fixture lives
    // and the vectors don't grow. A hue changed by a test shows in the next draw.
    particles::ColourTables tables() const { return {hue.data(), col.data(), hue.size()}; }
    engine::DrawBatch draw(const Particles& p, particles::DrawSettings s) {
        engine::ShapeBatch shapes;
        particles::particles_draw(p, s, tables(), shapes);
        engine::DrawBatch b;
        engine::shapes_to_vertices(shapes, 1, 0, shapes.shapes.size(), b);
        return b;
    }
};

// The particle stands at the end of its step, with the start put in as its previous position. Its
// speed is 0, as drawing goes by the two positions.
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
void PrintTo(const StyleCase& c, std::ostream* os) { *os << c.name; }

TEST_P(Styles, DrawTheTrailPieceAsTheStyleSays) {
    const StyleCase& c = GetParam();
    DrawFixture f;
    const particles::StyleDef* style = particles::style_at(c.style);
    ASSERT_NE(style, nullptr);
    engine::DrawBatch b = f.draw(one_step(c.x0, c.y0, c.x1, c.y1), {false, 0, 0, *style, c.joint});
    // The batch holds loose vertices, two for a line and three for a triangle.
    EXPECT_EQ(b.lines.size() / 2, c.lines);
    EXPECT_EQ(b.tris.size() / 3, c.tris);
}

// A circle is 16 lines and a circline adds the straight one, 17 in all. When the two points share
// an x or a y, the circle falls flat to a single line, so circline then gives 2. The two end discs
// have 16 triangles each, and a particle that stood still gets its line and both discs too.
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
    // Red is in the low byte. The mask drops the top byte, which is not part of the colour
    // compared here.
    auto rgb = [](const engine::DrawBatch& b) { return b.lines.at(0).rgba & 0xFFFFFF; };
    const particles::StyleDef line = particles::kStyles[0];
    EXPECT_EQ(rgb(f.draw(p, {true, 1, 30, line, 0})), 0x0000FFu) << "Palette mode draws pure red";
    auto cycled = static_cast<uint32_t>(engine::make_color_hsv(8.75, 255, 255));
    EXPECT_EQ(rgb(f.draw(p, {false, 1, 30, line, 0})), cycled) << "233.75 + 30 wraps to 8.75";
    auto own = static_cast<uint32_t>(f.col[11]);
    // With cycling off the colour comes straight from the table, and the rotation of 30 has no
    // effect.
    EXPECT_EQ(rgb(f.draw(p, {false, 0, 30, line, 0})), own);
    p.colour_index[0] = 0;
    // 225 + 30 is exactly 255, which must not wrap to 0. The col entry is left as it was, so the
    // expected colour can only come from the hue.
    f.hue[0] = 225;
    EXPECT_EQ(rgb(f.draw(p, {false, 1, 30, line, 0})), static_cast<uint32_t>(engine::make_color_hsv(255, 255, 255)))
        << "a sum of exactly 255 stays 255";
}

TEST(Drawing, DestroyedParticlesAreNotDrawn) {
    DrawFixture f;
    Particles p = one_step(0, 0, 5, 5);
    add(p, 9, 9, 0, 0);
    // Only marked and not swept, so drawing itself has to skip it. The two vertices left are the
    // line of the other particle.
    particles::particle_destroy(p, 0);
    EXPECT_EQ(f.draw(p, {false, 0, 0, particles::kStyles[0], 0}).lines.size(), 2u);
}

}  // namespace
