#include "engine/column.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace engine::column_memory {

namespace {

// Pages are made usable in steps of this size: small enough that a column
// holds little more than its count, large enough that growth rarely calls the kernel.
constexpr size_t kCommitStep = size_t{64} << 10;
constexpr size_t kPage = 4096;

size_t round_up(size_t bytes, size_t step) { return (bytes + step - 1) / step * step; }

// Sixteen offsets a page and three cache lines apart: distinct sets in the
// first-level cache (4 KB a way) and in the second (64 KB a way).
size_t next_offset() {
    static std::atomic<unsigned> next{0};
    return (next.fetch_add(1, std::memory_order_relaxed) % 16) * (kPage + 3 * 64);
}

}  // namespace

Block reserve(size_t bytes) {
    Block b;
    size_t offset = next_offset();
    b.mapped = round_up(offset + std::max<size_t>(bytes, kCommitStep), kCommitStep);
    // No access and no backing until committed: the reservation is only address space.
    void* p = mmap(nullptr, b.mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    b.map = static_cast<char*>(p);
    b.base = b.map + offset;
    // Small pages, so that the memory in use follows the count to the page
    // rather than to the next 2 MB.
    madvise(p, b.mapped, MADV_NOHUGEPAGE);
    return b;
}

void commit(Block& b, size_t bytes) {
    if (bytes <= b.committed) return;
    char* base = static_cast<char*>(b.base);
    size_t offset = static_cast<size_t>(base - b.map);
    size_t end = round_up(offset + bytes, kCommitStep);  // from the mapping's start
    if (end > b.mapped) {
        // Past the reservation (hundreds of millions of elements): a bigger one
        // and a copy, once.
        Block bigger = reserve(std::max(bytes, 2 * b.mapped));
        commit(bigger, bytes);
        if (b.committed) std::memcpy(bigger.base, b.base, b.committed);
        release(b);
        b = bigger;
        return;
    }
    size_t done = b.committed ? offset + b.committed : 0;  // committed ends on a step
    if (mprotect(b.map + done, end - done, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
    b.committed = end - offset;
}

void release(Block& b) {
    if (b.map) munmap(b.map, b.mapped);
    b = {};
}

}  // namespace engine::column_memory
