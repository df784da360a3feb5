#include "engine/column.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace engine::column_memory {

namespace {

// Mappings grow and shrink in steps of this size: small enough that a column
// holds little more than its count, large enough that growth rarely calls the kernel.
constexpr size_t kCommitStep = size_t{64} << 10;
constexpr size_t kPage = 4096;

// The columns' share of what is left (see budget_allows).
constexpr size_t kShare = 5;

std::atomic<size_t> g_mapped{0};
std::atomic<size_t> g_cap{0};

size_t round_up(size_t bytes, size_t step) { return (bytes + step - 1) / step * step; }

// Sixteen offsets a page and three cache lines apart: distinct sets in the
// first-level cache (4 KB a way) and in the second (64 KB a way).
size_t next_offset() {
    static std::atomic<unsigned> next{0};
    return (next.fetch_add(1, std::memory_order_relaxed) % 16) * (kPage + 3 * 64);
}

// A small file of /proc or /sys read whole into `buf`, without the heap (a
// step that grows a column allocates nothing else). False when unreadable.
bool read_small(const char* path, char* buf, size_t size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t got = 0;
    while (got + 1 < size) {
        ssize_t n = read(fd, buf + got, size - 1 - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    buf[got] = '\0';
    return got > 0;
}

// The number after `key` in `text`, or -1.
long long number_after(const char* text, const char* key) {
    const char* at = key[0] ? std::strstr(text, key) : text;
    if (!at) return -1;
    at += std::strlen(key);
    char* end = nullptr;
    long long v = std::strtoll(at, &end, 10);
    return end == at ? -1 : v;
}

// `key`'s figure in /proc/self/status in bytes (VmSize: the address space;
// VmData: the private writable pages RLIMIT_DATA counts), or 0 when unknown.
size_t status_bytes(const char* key) {
    char buf[4096];
    long long kb = read_small("/proc/self/status", buf, sizeof buf) ? number_after(buf, key) : -1;
    return kb > 0 ? static_cast<size_t>(kb) << 10 : 0;
}

// What the system could still give this process: the kernel's estimate of
// available memory, and within a memory-limited control group what is left
// of its limit. SIZE_MAX when neither is known.
size_t memory_available() {
    size_t best = SIZE_MAX;
    char buf[4096];
    if (read_small("/proc/meminfo", buf, sizeof buf)) {
        long long kb = number_after(buf, "MemAvailable:");
        if (kb >= 0) best = static_cast<size_t>(kb) << 10;
    }
    char max[64], current[64];
    if (read_small("/sys/fs/cgroup/memory.max", max, sizeof max) &&
        read_small("/sys/fs/cgroup/memory.current", current, sizeof current)) {
        long long m = number_after(max, ""), c = number_after(current, "");
        if (m > 0 && c >= 0) {
            size_t left = m > c ? static_cast<size_t>(m - c) : 0;
            if (left < best) best = left;
        }
    }
    return best;
}

void account(size_t more) { g_mapped.fetch_add(more, std::memory_order_relaxed); }
void unaccount(size_t less) { g_mapped.fetch_sub(less, std::memory_order_relaxed); }

}  // namespace

bool budget_allows(size_t more) {
    size_t mapped = g_mapped.load(std::memory_order_relaxed);
    size_t total = mapped + more;
    if (total < mapped) return false;
    size_t cap = g_cap.load(std::memory_order_relaxed);
    if (cap && total > cap) return false;
    for (auto [resource, key] : {std::pair{RLIMIT_AS, "VmSize:"}, std::pair{RLIMIT_DATA, "VmData:"}}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) continue;
        size_t in_use = status_bytes(key);
        size_t others = in_use > mapped ? in_use - mapped : 0;
        if (limit.rlim_cur <= others || total > (limit.rlim_cur - others) / kShare) return false;
    }
    size_t available = memory_available();
    if (available != SIZE_MAX && total > (available + mapped) / kShare) return false;
    return true;
}

size_t mapped_total() { return g_mapped.load(std::memory_order_relaxed); }

void set_cap(size_t bytes) { g_cap.store(bytes, std::memory_order_relaxed); }

namespace {

#if defined(__EMSCRIPTEN__)
// WebAssembly has no mremap (nor partial munmap): blocks come from the heap,
// zeroed as fresh pages are, and grow by a copy.
char* map_new(size_t size) {
    void* p = std::aligned_alloc(kPage, size);
    if (p) std::memset(p, 0, size);
    return static_cast<char*>(p);
}
void map_free(char* map, size_t) { std::free(map); }
char* map_grow(char* map, size_t old_size, size_t size) {
    void* p = std::aligned_alloc(kPage, size);
    if (!p) return nullptr;
    std::memcpy(p, map, old_size);
    std::memset(static_cast<char*>(p) + old_size, 0, size - old_size);
    std::free(map);
    return static_cast<char*>(p);
}
#else
char* map_new(size_t size) {
    // Backed only as pages are touched.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Small pages, so that the memory in use follows the count to the page
    // rather than to the next 2 MB.
    madvise(p, size, MADV_NOHUGEPAGE);
    return static_cast<char*>(p);
}
void map_free(char* map, size_t size) { munmap(map, size); }
char* map_grow(char* map, size_t old_size, size_t size) {
    // In place when the addresses after it are free; otherwise the kernel
    // moves the pages to a free range, still without copying them.
    void* p = mremap(map, old_size, size, MREMAP_MAYMOVE);
    if (p != MAP_FAILED) return static_cast<char*>(p);
    if (errno != ENOSYS) return nullptr;
    // A system without mremap: a new mapping and a copy.
    char* q = map_new(size);
    if (!q) return nullptr;
    std::memcpy(q, map, old_size);
    munmap(map, old_size);
    return q;
}
#endif

}  // namespace

void heap_gives_back() {
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

bool try_commit(Block& b, size_t bytes) {
    if (bytes <= b.committed) return true;
    if (!b.map) {
        size_t offset = next_offset();
        if (bytes > SIZE_MAX - offset - kCommitStep) return false;
        size_t size = round_up(offset + bytes, kCommitStep);
        if (!budget_allows(size)) return false;
        char* p = map_new(size);
        if (!p) return false;
        account(size);
        b.map = p;
        b.base = b.map + offset;
        b.mapped = size;
        b.committed = size - offset;
        return true;
    }
    size_t offset = static_cast<size_t>(static_cast<char*>(b.base) - b.map);
    if (bytes > SIZE_MAX - offset - kCommitStep) return false;
    size_t size = round_up(offset + bytes, kCommitStep);
    if (!budget_allows(size - b.mapped)) return false;
    char* p = map_grow(b.map, b.mapped, size);
    if (!p) return false;
    account(size - b.mapped);
    b.map = p;
    b.base = b.map + offset;
    b.mapped = size;
    b.committed = size - offset;
    return true;
}

void trim(Block& b, size_t bytes) {
#if defined(__EMSCRIPTEN__)
    // A heap block cannot give back its tail, and copying it to a smaller one
    // would move the array where callers expect it to stay.
    (void)b;
    (void)bytes;
#else
    if (!b.map) return;
    size_t offset = static_cast<size_t>(static_cast<char*>(b.base) - b.map);
    size_t size = round_up(offset + bytes, kCommitStep);
    if (size >= b.mapped) return;
    munmap(b.map + size, b.mapped - size);
    unaccount(b.mapped - size);
    b.mapped = size;
    b.committed = size - offset;
#endif
}

void release(Block& b) {
    if (b.map) {
        map_free(b.map, b.mapped);
        unaccount(b.mapped);
    }
    b = {};
}

}  // namespace engine::column_memory
