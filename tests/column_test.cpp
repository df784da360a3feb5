// Columns: they grow without copying, behave as a std::vector would where the
// program relies on it, copies are deep; when memory is refused they say so
// and keep what they hold, and what grew for a burst is given back after it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/step_events.h"
#include "engine/column.h"
#include "engine/frame.h"
#include "particles/particles.h"
#include "software/cpu_raster.h"
#include "world_fixture.h"

namespace {

using engine::Column;
namespace cm = engine::column_memory;

// A cap on all columns for one test, lifted whatever the test's end.
struct Cap {
    // The cap is a total over all columns, so what is mapped already is added in and the test gets
    // exactly this much new room. Columns meant to count against it must grow after this line.
    explicit Cap(size_t bytes_above_now) { cm::set_cap(cm::mapped_total() + bytes_above_now); }
    ~Cap() { cm::set_cap(0); }
};

// Three million doubles are 24 MB, enough to force growth many times over. The first, a middle and
// the last value are read back, then again after a reserve beyond the current size.
TEST(Column, GrowingKeepsEverythingThere) {
    Column<double> c;
    for (size_t i = 0; i < 3'000'000; ++i) c.push_back(static_cast<double>(i));
    EXPECT_EQ(c.size(), 3'000'000u);
    EXPECT_EQ(c[2'999'999], 2'999'999.0);
    EXPECT_EQ(c[1'234'567], 1'234'567.0);
    EXPECT_EQ(c[0], 0.0);
    c.reserve(10'000'000);
    EXPECT_GE(c.capacity(), 10'000'000u);
    EXPECT_EQ(c[2'999'999], 2'999'999.0);
}

// Elements 10 to 49 held 7 before the shrink, so the second resize must write zeros over them
// rather than rely on fresh memory being zero. Element 9 was kept throughout and stays 7.
TEST(Column, ResizeZeroesWhatItAddsEvenOverOldValues) {
    Column<uint8_t> c;
    for (int i = 0; i < 100; ++i) c.push_back(7);
    c.resize(10);
    c.resize(50);
    EXPECT_EQ(c[9], 7);
    for (size_t i = 10; i < 50; ++i) ASSERT_EQ(c[i], 0) << i;
    c.clear();
    EXPECT_TRUE(c.empty());
    EXPECT_GE(c.capacity(), 100u) << "clearing keeps the memory";
}

TEST(Column, CopiesAreDeepAndMovesTakeTheMemory) {
    Column<double> a;
    for (int i = 0; i < 1000; ++i) a.push_back(i);
    Column<double> b = a;
    b[0] = -1;
    EXPECT_EQ(a[0], 0);
    EXPECT_NE(a.data(), b.data());
    // Taken before the move, to show that the new column holds the very same memory and no copy
    // was made.
    const double* at = a.data();
    Column<double> c = std::move(a);
    EXPECT_EQ(c.data(), at);
    EXPECT_EQ(c.size(), 1000u);
    EXPECT_EQ(a.size(), 0u);
    a = c;  // a moved-from column takes a copy again
    EXPECT_EQ(a[999], 999);
    std::vector<double> v = c;
    EXPECT_EQ(v.size(), 1000u);
    EXPECT_EQ(v[500], 500);
}

TEST(Column, RefusedGrowthKeepsWhatItHoldsAndThePlainCallsThrow) {
    Column<uint64_t> c;
    {
        // Room for 2^20 / 8 = 131072 values of eight bytes, which is why more than 100,000 pushes
        // must succeed before the first refusal. The inner scope ends the cap before the last
        // check.
        Cap cap(size_t{1} << 20);
        uint64_t i = 0;
        while (c.try_push_back(i)) ++i;
        EXPECT_GT(i, 100'000u) << "the first megabyte is usable";
        EXPECT_LE(c.capacity() * sizeof(uint64_t), size_t{1} << 20);
        EXPECT_EQ(c.size(), i);
        // Samples every 997th value: each equals its own index, so any value lost or moved by a
        // growth shows.
        for (uint64_t k = 0; k < i; k += 997) ASSERT_EQ(c[k], k);
        // Asking for one element past the capacity is the smallest request that needs new memory.
        // Both calls must report the refusal and leave the column as it was.
        EXPECT_FALSE(c.try_reserve(c.capacity() + 1));
        EXPECT_FALSE(c.try_resize_for_overwrite(c.capacity() + 1));
        EXPECT_EQ(c.size(), i) << "a refused resize leaves the count";
        // push_back has no result to report a refusal with, so it throws, and the count must not
        // have moved when it does.
        EXPECT_THROW(c.push_back(0), std::bad_alloc);
        EXPECT_EQ(c.size(), i);
        Column<uint8_t> other;
        EXPECT_FALSE(other.try_push_back(1)) << "the cap is on all columns together";
    }
    EXPECT_TRUE(c.try_push_back(1)) << "lifting the cap lets it grow again";
}

// Columns grow until refused under a 2 GB limit; then the heap must still
// give a quarter of a gigabyte. Exits 0 when all holds.
[[noreturn, maybe_unused]] void grow_under_a_limit() {  // unused where sanitizers skip its test
    rlimit limit{};
    // The hard limit is lowered too, so the process can't raise it again; this is why the function
    // runs only in a child. The exit codes 3, 4 and 5 tell which step failed.
    limit.rlim_cur = limit.rlim_max = size_t{2} << 30;
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    std::vector<Column<double>> columns(8);
    size_t n = 0;
    // The && stops every later push once one is refused, and the outer loop then ends. n counts
    // rounds, so a million rounds over eight columns is at least 64 MB of doubles.
    for (bool growing = true; growing; ++n)
        for (Column<double>& c : columns) growing = growing && c.try_push_back(1.0);
    if (n < 1'000'000) std::_Exit(4);  // a useful share was given
    void* heap = std::malloc(size_t{256} << 20);
    // Leaves at once without running destructors or exit handlers, so the code reported depends on
    // the malloc alone.
    std::_Exit(heap ? 0 : 5);
}

TEST(Column, UnderAnAddressSpaceLimitColumnsLeaveTheRestOfTheProgramRoom) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory makes an address-space limit meaningless";
#else
    // In a child, so the limit stays there.
    EXPECT_EXIT(grow_under_a_limit(), testing::ExitedWithCode(0), "");
#endif
}

TEST(Column, ABurstIsGivenBackOnceItIsOverAndASteadyCountKeepsItsMemory) {
    Column<double> c;
    for (int i = 0; i < 1'000'000; ++i) c.push_back(i);
    size_t burst = c.capacity();
    c.resize(1000);
    // Starts at 1, so this makes one call fewer than kSettleCalls. The memory must still be held
    // here, and the single call after it is the one that gives it back.
    for (uint32_t k = 1; k < engine::kSettleCalls; ++k) c.settle();
    EXPECT_EQ(c.capacity(), burst) << "not before the burst has been over for a while";
    c.settle();
    EXPECT_LT(c.capacity() * sizeof(double), 2 * engine::kSettleFloorBytes);
    // The shrink leaves headroom: at least twice the 1000 elements still held, so modest growth
    // afterwards needs no new memory.
    EXPECT_GE(c.capacity(), 2000u);
    EXPECT_EQ(c[999], 999);

    // A count that wanders below a quarter now and then is not given back.
    for (int i = 1000; i < 400'000; ++i) c.push_back(i);
    size_t held = c.capacity();
    for (uint32_t k = 0; k < 10 * engine::kSettleCalls; ++k) {
        // One call in a hundred drops to a fifth of the capacity, below the quarter that counts as
        // low, and the next 99 sit at half. The low calls are never consecutive, so the wait
        // starts over each time. Neither size exceeds the capacity, so the resize itself can't
        // change it.
        c.resize(k % 100 == 0 ? held / 5 : held / 2);
        c.settle();
    }
    EXPECT_EQ(c.capacity(), held);
}

// A particle is spread over parallel columns, and one index names the same particle in each of
// them. A birth refused halfway would leave some columns longer than others, so all of them must
// end at the number made.
TEST(Column, ParticlesOutOfMemoryAreRefusedWholeTakingNoDraw) {
    particles::Particles p;
    engine::Random rng;
    particles::Birth birth{4, 20, 0, {1, 2}};
    Cap cap(size_t{4} << 20);
    size_t made = 0;
    while (particles::particle_create(p, 1, 2, birth, rng) != particles::kNoParticle) ++made;
    EXPECT_GT(made, 10'000u);
    EXPECT_TRUE(p.out_of_memory);
    // The random counter must stand still on a refused birth, otherwise running out of memory
    // would shift the numbers drawn for everything after it.
    uint64_t draws = rng.counter;
    EXPECT_EQ(particles::particle_create(p, 1, 2, birth, rng), particles::kNoParticle);
    EXPECT_EQ(rng.counter, draws);
    for (size_t n : {p.x.size(), p.y.size(), p.xprevious.size(), p.yprevious.size(), p.speed.size(),
                     p.direction.size(), p.ang.size(), p.jitter.size(), p.coln.size(), p.colour_index.size(),
                     p.dead.size()})
        EXPECT_EQ(n, made);
    // Clearing both lowers the flag and makes room: the cap is still in force, yet the next birth
    // succeeds.
    particles::particles_clear(p);
    EXPECT_FALSE(p.out_of_memory);
    EXPECT_NE(particles::particle_create(p, 1, 2, birth, rng), particles::kNoParticle);
}

TEST(Column, AWorldOutOfMemoryStopsAddingSaysSoOnceAndGivesItBackAfterAClear) {
    control::World w = testing_support::make_world(3);
    w.ctl.segs = 2000;
    // Set after the world is built, so the 24 MB are for growth alone. Without a refusal the 400
    // steps would add 400 * 2000 = 800,000 particles.
    Cap cap(size_t{24} << 20);
    testing::internal::CaptureStderr();
    size_t most = 0;
    for (int i = 0; i < 400; ++i) {
        control::step_simulation(w, testing_support::hold(' ', 600 + i, 400));
        most = std::max(most, w.parts.count());
        // The count equals its own running maximum late in the run, so the shortfall checked below
        // comes from refused births and not from particles removed along the way.
        if (i == 300) {
            EXPECT_EQ(w.parts.count(), most) << "no particle dies here";
        }
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(most, 400u * 2000) << "memory ran out";
    EXPECT_GT(most, 50'000u);
    size_t told = 0;
    // Searching on from one past each hit counts every occurrence. The refusals repeat over many
    // steps, but the message must appear once.
    for (size_t at = err.find("out of memory"); at != std::string::npos; at = err.find("out of memory", at + 1))
        ++told;
    EXPECT_EQ(told, 1u) << err;
    EXPECT_NE(w.notice.text.find("memory"), std::string::npos);

    // Read before the clear, because the capacity is what shrinks during the quiet steps that
    // follow.
    size_t held = w.parts.x.capacity();
    control::step_simulation(w, testing_support::press('C'));
    for (uint32_t k = 0; k <= engine::kSettleCalls; ++k) control::step_simulation(w, testing_support::nothing());
    // Makes the next check mean something: the burst held more than four times the floor, so
    // ending at no more than twice the floor is a real release.
    EXPECT_GT(held * sizeof(double), 4 * engine::kSettleFloorBytes);
    EXPECT_LE(w.parts.x.capacity() * sizeof(double), 2 * engine::kSettleFloorBytes)
        << "the burst's memory is given back";
    control::step_simulation(w, testing_support::hold(' ', 600, 400));
    EXPECT_EQ(w.parts.count(), 2000u) << "and can be had again";
}

// What the rasteriser's bins hold, in bytes.
size_t bins_held(const software::RasterScratch& s) {
    // Sums capacities rather than sizes, since emptied bins may still hold memory, and covers both
    // sets of chunks because a batch of several rounds may fill either.
    size_t held = 0;
    for (const auto* set : {&s.chunks, &s.spare})
        for (const software::RasterChunk& c : *set)
            held += c.refs.capacity() * sizeof(uint16_t) + c.band_start.capacity() * sizeof(uint32_t) +
                    c.masks.capacity() * sizeof(uint16_t);
    return held;
}

TEST(Column, TheFramesShapesAndTheRasterisersBinsGiveABurstBackButKeepASteadyMix) {
    // Small discs all over a tall target: each is filed as a mask of its own.
    auto discs = [](size_t n) {
        engine::ShapeBatch b;
        b.opaque = true;
        // Keeps each disc of radius 2 on the 64 by 2000 target: x runs from 2 to 61 and y from 2
        // to 1997. Stepping y by 7 modulo 1996 spreads neighbours over the bands, so i = 300 lands
        // at x = 2, y = 106.
        for (size_t i = 0; i < n; ++i)
            b.shapes.push_back({static_cast<float>(i % 60) + 2, static_cast<float>(i * 7 % 1996) + 2, 2, 2,
                                0xFF00FF00u, engine::ShapeKind::Disc});
        return b;
    };
    std::vector<uint32_t> pixels(64 * 2000);
    software::TargetView target{pixels.data(), 64, 2000};
    engine::ShapeBatch big = discs(1200000), small = discs(10);
    software::RasterScratch s;
    software::raster_shapes(big, 1, 0, big.shapes.size(), target, s);
    size_t burst = bins_held(s);
    ASSERT_GT(burst, size_t{4} << 20) << "bins of two rounds, twice the slack they may keep";
    // A frame of one large and one small batch, again and again, keeps its bins.
    for (int i = 0; i < 600; ++i) {
        // The small batch is drawn every time and the big one only every eighth, so most calls
        // need almost nothing. Shrinking on those would mean growing again eight calls later.
        software::raster_shapes(small, 1, 0, small.shapes.size(), target, s);
        if (i % 8 == 0) software::raster_shapes(big, 1, 0, big.shapes.size(), target, s);
    }
    EXPECT_GE(bins_held(s), burst);
    engine::ShapeBatch none;  // as after key C
    // The empty batch is still passed to the rasteriser, since its bins can only be given back
    // during a call.
    for (int i = 0; i < 600; ++i) software::raster_shapes(none, 1, 0, 0, target, s);
    EXPECT_LT(bins_held(s), burst / 50) << "the burst is over";

    engine::Frame frame;
    engine::ShapeBatch& trail = frame.add_shapes(engine::SurfaceName::Pattern);
    trail.shapes.resize(1'000'000);
    size_t held = trail.shapes.capacity();
    // One round more than kSettleCalls, each clearing the frame and asking for a batch again as
    // successive frames do. The batch is then read through frame.shapes, not through the earlier
    // reference.
    for (uint32_t k = 0; k <= engine::kSettleCalls; ++k) {
        frame.clear();
        frame.add_shapes(engine::SurfaceName::Pattern).shapes.resize(1000);
    }
    EXPECT_LT(frame.shapes[0].shapes.capacity() * 50, held);
}

TEST(Column, TheFieldsOfOneParticleFallInDifferentCacheSets) {
    // Fields starting at the same offset within a page evict one another when
    // a step streams them together.
    particles::Particles p;
    // Reserving even ten particles gives each column memory of its own, so the addresses compared
    // below are real ones.
    particles::particles_reserve(p, 10);
    const void* starts[] = {p.x.data(), p.y.data(), p.xprevious.data(), p.yprevious.data(),
                            p.speed.data(), p.direction.data(), p.ang.data(), p.jitter.data()};
    // Compares all 28 pairs of the eight starts by their offset within a 4096-byte page: addresses
    // 0x1000 and 0x3000 would both give 0 and fail.
    for (size_t i = 0; i < 8; ++i)
        for (size_t j = i + 1; j < 8; ++j)
            EXPECT_NE(reinterpret_cast<uintptr_t>(starts[i]) % 4096, reinterpret_cast<uintptr_t>(starts[j]) % 4096)
                << i << " " << j;
}

}  // namespace
