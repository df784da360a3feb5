// A small pool of worker threads for data-parallel loops over particles and
// pixels. The calling thread takes part, so one thread means no workers.
//
// Work is cut into chunks that depend only on the size of the loop, never on
// the number of threads, so a loop whose chunks are independent gives the same
// result on one core as on many, however many threads the pool gives it.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>

namespace engine {

// 0 means one thread per core. Takes effect for the next loop.
void parallel_set_threads(unsigned threads);
unsigned parallel_threads();

using ChunkFn = void (*)(void* context, size_t begin, size_t end, size_t chunk);

// Runs fn over [0, n) in chunks of `chunk_size` (the last may be shorter);
// returns when every chunk is done.
void parallel_for_chunks(size_t n, size_t chunk_size, ChunkFn fn, void* context);

inline size_t chunk_count(size_t n, size_t chunk_size) { return (n + chunk_size - 1) / chunk_size; }

// Chunks for a loop that streams memory (fills, copies, blends): a few
// threads already take all the bandwidth there is, and more only spend their
// time waiting on it, so such a loop is cut into at most kStreamingChunks.
inline constexpr size_t kStreamingChunks = 4;
inline size_t streaming_chunk(size_t n) { return n < kStreamingChunks ? 1 : chunk_count(n, kStreamingChunks); }

template <typename F>
void parallel_for(size_t n, size_t chunk_size, F&& body) {
    auto trampoline = [](void* ctx, size_t begin, size_t end, size_t chunk) {
        (*static_cast<F*>(ctx))(begin, end, chunk);
    };
    parallel_for_chunks(n, chunk_size, trampoline, &body);
}

// The band of rows [first, end) from the first row `row_changed(y)` says
// changed to the last, over `rows` rows streamed on the pool's threads
// (every row is visited, so the callback may also rewrite it); first == end
// when none changed. What a presenter sends of a frame.
struct RowBand {
    int first, end;
};
template <typename F>
RowBand changed_row_band(size_t rows, F&& row_changed) {
    const int none = static_cast<int>(rows);
    std::atomic<int> first{none}, last{-1};
    parallel_for(rows, streaming_chunk(rows), [&](size_t y0, size_t y1, size_t) {
        int lo = none, hi = -1;
        for (size_t y = y0; y < y1; ++y)
            if (row_changed(y)) lo = std::min(lo, static_cast<int>(y)), hi = static_cast<int>(y);
        int seen = first.load();
        while (lo < seen && !first.compare_exchange_weak(seen, lo)) {
        }
        seen = last.load();
        while (hi > seen && !last.compare_exchange_weak(seen, hi)) {
        }
    });
    return last.load() < 0 ? RowBand{0, 0} : RowBand{first.load(), last.load() + 1};
}

}  // namespace engine
