// A growable array of plain values that never moves as it grows.
//
// A Column reserves a large range of address space up front and makes pages
// usable only as the array reaches them, so growing never allocates a new
// block and never copies what is already there: a std::vector doubling at a
// million particles would copy tens of megabytes inside one frame. Pages are
// given by the kernel on first touch, so memory in use follows the count, not
// the reservation. Linux only (mmap, mprotect).
//
// Indexing is plain: `c[i]`, `c.data()`, `begin()`/`end()` are raw pointers.
#pragma once
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace engine {

namespace column_memory {

// A column's address space. Elements start at `base`, a little way into the
// mapping: columns start at staggered offsets so that the same element of
// different fields does not fall in the same cache set (a step streams eleven
// fields at once, and aligned streams evict one another: twice the time).
struct Block {
    void* base = nullptr;
    char* map = nullptr;
    size_t mapped = 0;     // bytes of address space
    size_t committed = 0;  // bytes usable from `base`
};

// Reserves address space for at least `bytes` (nothing is readable yet).
Block reserve(size_t bytes);
// Makes at least the first `bytes` usable. Past the reservation (2^28
// elements, far beyond a run's particles) the block moves, with one copy.
void commit(Block& b, size_t bytes);
void release(Block& b);

// How many elements a column reserves room for before it has to move.
inline constexpr size_t kReservedElements = size_t{1} << 28;

}  // namespace column_memory

template <typename T>
struct Column {
    static_assert(std::is_trivially_copyable_v<T>, "a column holds plain values");

    column_memory::Block block;
    size_t count = 0;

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
    T& back() { return data()[count - 1]; }
    const T& back() const { return data()[count - 1]; }
    T* begin() { return data(); }
    T* end() { return data() + count; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + count; }

    void reserve(size_t n) {
        if (n > capacity()) grow(n);
    }
    void push_back(T v) {
        if (count == capacity()) grow(count + 1);
        data()[count++] = v;
    }
    // New elements are zero, as a std::vector's would be.
    void resize(size_t n) {
        if (n > count) {
            reserve(n);
            std::memset(static_cast<void*>(data() + count), 0, (n - count) * sizeof(T));
        }
        count = n;
    }
    // New elements are left as they are: for a caller that writes every one
    // of them at once (a frame's million shapes), so they are not zeroed first.
    void resize_for_overwrite(size_t n) {
        reserve(n);
        count = n;
    }
    void clear() { count = 0; }

private:
    void grow(size_t n) {
        if (block.base == nullptr) block = column_memory::reserve(column_memory::kReservedElements * sizeof(T));
        // A quarter ahead, so that a column growing a little every step calls
        // the kernel rarely; committed pages cost nothing until touched.
        column_memory::commit(block, (n + n / 4) * sizeof(T));
    }
    void assign(const T* src, size_t n) {
        count = 0;
        reserve(n);
        if (n) std::memcpy(static_cast<void*>(data()), src, n * sizeof(T));
        count = n;
    }
};

}  // namespace engine
