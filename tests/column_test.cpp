// Columns: they grow in place (nothing moves, nothing is copied), behave as a
// std::vector would where the program relies on it, and copies are deep.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/column.h"
#include "particles/particles.h"

namespace {

using engine::Column;

TEST(Column, GrowingNeverMovesWhatIsThere) {
    Column<double> c;
    c.push_back(1);
    const double* first = c.data();
    for (size_t i = 1; i < 3'000'000; ++i) c.push_back(static_cast<double>(i));
    EXPECT_EQ(c.data(), first) << "a vector would have moved some twenty times by now";
    EXPECT_EQ(c.size(), 3'000'000u);
    EXPECT_EQ(c[2'999'999], 2'999'999.0);
    EXPECT_EQ(c[0], 1.0);
    c.reserve(10'000'000);
    EXPECT_EQ(c.data(), first);
    EXPECT_GE(c.capacity(), 10'000'000u);
}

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

TEST(Column, ABlockOutgrowingItsReservationKeepsItsContents) {
    // The reservation of a real column is far beyond any run; a small one
    // takes the same way out.
    namespace cm = engine::column_memory;
    cm::Block b = cm::reserve(64 << 10);
    cm::commit(b, 1000 * sizeof(uint32_t));
    auto* v = static_cast<uint32_t*>(b.base);
    for (uint32_t i = 0; i < 1000; ++i) v[i] = i * 7;
    cm::commit(b, size_t{4} << 20);
    EXPECT_GE(b.committed, size_t{4} << 20);
    v = static_cast<uint32_t*>(b.base);
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(v[i], i * 7) << i;
    v[(size_t{4} << 20) / sizeof(uint32_t) - 1] = 1;  // the far end is usable
    cm::release(b);
    EXPECT_EQ(b.base, nullptr);
}

TEST(Column, TheFieldsOfOneParticleFallInDifferentCacheSets) {
    // Fields starting at the same offset within a page evict one another when
    // a step streams them together.
    particles::Particles p;
    particles::particles_reserve(p, 10);
    const void* starts[] = {p.x.data(), p.y.data(), p.xprevious.data(), p.yprevious.data(),
                            p.speed.data(), p.direction.data(), p.ang.data(), p.jitter.data()};
    for (size_t i = 0; i < 8; ++i)
        for (size_t j = i + 1; j < 8; ++j)
            EXPECT_NE(reinterpret_cast<uintptr_t>(starts[i]) % 4096, reinterpret_cast<uintptr_t>(starts[j]) % 4096)
                << i << " " << j;
}

}  // namespace
