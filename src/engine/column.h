// A growable array of plain values whose growth never copies.
//
// A Column maps its own pages and grows by asking the kernel to extend the
// mapping (mremap): the pages already there are moved by their page tables,
// never copied, so a column of a million particles grows inside a frame
// without a pause, and a std::vector's doubling (which would copy tens of
// megabytes) never happens. Pages are given on first touch, so memory in use
// follows the count. Growth may move the array: a pointer into a column holds
// only until the column next grows. On Linux (mmap, mremap); in WebAssembly,
// which has neither, a column lives on the heap and grows by a copy.
//
// What all columns together may map is bounded by what the machine can back
// (see column_memory::budget_allows): a column that cannot grow says so
// (`try_` calls return false) and keeps what it holds, so a program that runs
// out of memory stops adding, rather than dying of std::bad_alloc. The plain
// calls (`reserve`, `push_back`, `resize`) throw std::bad_alloc instead, for
// callers that have no other way out.
//
// A column that grew for a burst gives the memory back once the burst is over
// (`settle`).
//
// Indexing is plain: `c[i]`, `c.data()`, `begin()`/`end()` are raw pointers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace engine {

namespace column_memory {

// A column's mapping. Elements start at `base`, a little way into it:
// columns start at staggered offsets so that the same element of different
// fields does not fall in the same cache set (a step streams eleven fields at
// once, and aligned streams evict one another: twice the time).
struct Block {
    void* base = nullptr;
    char* map = nullptr;
    size_t mapped = 0;     // bytes of address space, all usable
    size_t committed = 0;  // bytes usable from `base`
};

// Makes at least the first `bytes` from `base` usable, growing the mapping
// without copying. False, with the block as it was, when the budget or the
// kernel refuses.
bool try_commit(Block& b, size_t bytes);
// Keeps at least the first `bytes` from `base` and gives the rest back.
void trim(Block& b, size_t bytes);
void release(Block& b);

// Whether all columns together may map `more` bytes beyond what they map now:
// within a fifth of what the address-space and data limits (ulimit -v, -d)
// leave beyond the rest of the program, and of the memory the system could
// give. The rest is for what grows beside the columns: a frame's other
// buffers, the GL driver's copies, and above all a state dump, some 256 bytes
// of text a particle against the 84 its arrays and its line hold.
bool budget_allows(size_t more);
// Bytes all columns map now.
size_t mapped_total();
// A cap on what all columns together may map, on top of the machine's own
// limits (0: none). For tests, and for a run that wants to hold less.
void set_cap(size_t bytes);

// Makes the C library's heap give memory back once it is freed, as columns
// do: by default glibc raises its trim threshold whenever a large block is
// freed, and the worker threads' arenas then keep a burst's free memory for
// the rest of the run. Blocks under 16 MB still come from the heap, so
// buffers made every frame cost no page faults. Once, at start-up.
void heap_gives_back();

}  // namespace column_memory

// How a column decides a burst is over: it has used less than a quarter of
// what it holds for this many `settle` calls in a row (two seconds of steps),
// and holds more than the floor. It then keeps twice its count, so a count
// that stays put, or wanders by less than a factor of two, never makes it
// grow and shrink again and again.
inline constexpr uint32_t kSettleCalls = 120;
inline constexpr size_t kSettleFloorBytes = size_t{256} << 10;

template <typename T>
struct Column {
    static_assert(std::is_trivially_copyable_v<T>, "a column holds plain values");

    column_memory::Block block;
    size_t count = 0;
    uint32_t quiet = 0;  // settle calls in a row that found the column far larger than its count

    Column() = default;
    Column(const Column& o) { assign(o.data(), o.count); }
    Column(Column&& o) noexcept : block(o.block), count(o.count) {
        o.block = {};
        o.count = 0;
    }
    Column& operator=(const Column& o) {
        if (this != &o) assign(o.data(), o.count);
        return *this;
    }
    Column& operator=(Column&& o) noexcept {
        if (this != &o) {
            column_memory::release(block);
            block = o.block;
            count = o.count;
            quiet = 0;
            o.block = {};
            o.count = 0;
        }
        return *this;
    }
    ~Column() { column_memory::release(block); }

    // A copy in a std::vector, for snapshots and comparisons.
    operator std::vector<T>() const { return std::vector<T>(begin(), end()); }

    T* data() { return static_cast<T*>(block.base); }
    const T* data() const { return static_cast<const T*>(block.base); }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    size_t capacity() const { return block.committed / sizeof(T); }

    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }
    T* begin() { return data(); }
    T* end() { return data() + count; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + count; }

    // Room for `n` elements; false, with nothing changed, when memory is refused.
    [[nodiscard]] bool try_reserve(size_t n) { return n <= capacity() || grow(n); }
    [[nodiscard]] bool try_push_back(T v) {
        if (count == capacity() && !grow(count + 1)) return false;
        data()[count++] = v;
        return true;
    }
    // New elements are left as they are: for a caller that writes every one
    // of them at once (a frame's million shapes), so they are not zeroed first.
    [[nodiscard]] bool try_resize_for_overwrite(size_t n) {
        if (!try_reserve(n)) return false;
        count = n;
        return true;
    }

    void reserve(size_t n) {
        if (!try_reserve(n)) throw std::bad_alloc();
    }
    void push_back(T v) {
        if (!try_push_back(v)) throw std::bad_alloc();
    }
    // New elements are zero, as a std::vector's would be.
    void resize(size_t n) {
        if (n > count) {
            reserve(n);
            std::memset(static_cast<void*>(data() + count), 0, (n - count) * sizeof(T));
        }
        count = n;
    }
    void resize_for_overwrite(size_t n) {
        if (!try_resize_for_overwrite(n)) throw std::bad_alloc();
    }
    void clear() { count = 0; }

    // Called once a step or a frame with the column holding what it needs
    // now: gives back what a burst left behind (see kSettleCalls).
    void settle() {
        size_t held = block.committed;
        if (held <= kSettleFloorBytes || count * sizeof(T) * 4 >= held) {
            quiet = 0;
            return;
        }
        if (++quiet < kSettleCalls) return;
        quiet = 0;
        column_memory::trim(block, 2 * count * sizeof(T) > kSettleFloorBytes ? 2 * count * sizeof(T)
                                                                              : kSettleFloorBytes);
    }

private:
    bool grow(size_t n) {
        if (n > SIZE_MAX / sizeof(T) / 2) return false;
        // A quarter ahead, so that a column growing a little every step calls
        // the kernel rarely; pages cost nothing until touched.
        if (column_memory::try_commit(block, (n + n / 4) * sizeof(T))) return true;
        return column_memory::try_commit(block, n * sizeof(T));  // the last of the budget
    }
    void assign(const T* src, size_t n) {
        count = 0;
        reserve(n);
        if (n) std::memcpy(static_cast<void*>(data()), src, n * sizeof(T));
        count = n;
    }
};

}  // namespace engine
