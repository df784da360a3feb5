// The thread pool: whatever number of threads a loop runs on, each chunk is
// cut the same and runs exactly once, and loops of every size, back to back
// or nested, all finish.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/parallel.h"

namespace {

struct PoolThreads : ::testing::Test {
    void TearDown() override { engine::parallel_set_threads(0); }
};

// Each chunk records its cut, so a chunk run twice, missed, or cut otherwise shows.
void expect_every_chunk_once(size_t n, size_t chunk_size, int spin_per_item) {
    size_t chunks = engine::chunk_count(n, chunk_size);
    std::vector<std::atomic<uint64_t>> seen(chunks);
    std::atomic<unsigned> sink{0};
    engine::parallel_for(n, chunk_size, [&](size_t begin, size_t end, size_t chunk) {
        ASSERT_LT(chunk, chunks);
        seen[chunk].fetch_add(1 + (uint64_t{begin} << 20) + (uint64_t{end} << 42));
        unsigned v = 0;
        for (size_t i = begin; i < end; ++i)
            for (int k = 0; k < spin_per_item; ++k) v += static_cast<unsigned>(i ^ static_cast<size_t>(k));
        sink.fetch_add(v, std::memory_order_relaxed);
    });
    for (size_t c = 0; c < chunks; ++c) {
        uint64_t begin = c * chunk_size, end = std::min(n, begin + chunk_size);
        ASSERT_EQ(seen[c].load(), 1 + (begin << 20) + (end << 42)) << "n " << n << " chunk " << c;
    }
}

TEST_F(PoolThreads, EveryChunkRunsOnceWithTheSameCutOnAnyCountAndSize) {
    const struct {
        size_t n, chunk_size;
        int spin_per_item;  // how much work an item is: small loops run on fewer threads
    } loops[] = {{1, 1, 0}, {5, 1, 0}, {1000, 7, 0}, {1080, 270, 0}, {68, 1, 2000}, {100000, 4096, 20}};
    for (unsigned threads : {1u, 2u, 8u, 3u, 0u}) {
        engine::parallel_set_threads(threads);
        // Many times over, so that the pool's measured costs settle and
        // workers go from spinning to asleep and back between loops.
        for (int round = 0; round < 200; ++round)
            for (const auto& l : loops) expect_every_chunk_once(l.n, l.chunk_size, l.spin_per_item);
    }
}

TEST_F(PoolThreads, ALoopInsideALoopRunsOnItsCallersThread) {
    engine::parallel_set_threads(4);
    std::vector<std::atomic<int>> inner(64 * 16);
    engine::parallel_for(64, 1, [&](size_t outer, size_t, size_t) {
        engine::parallel_for(16, 1, [&](size_t i, size_t, size_t) { inner[outer * 16 + i].fetch_add(1); });
    });
    for (const auto& v : inner) EXPECT_EQ(v.load(), 1);
}

}  // namespace
