/*
 * Hashes the seed plus a multiple of an odd constant into 64 bits, so drawing changes nothing but
 * the counter. The ranged calls scale one such draw to their span.
 */
#include "engine/random.h"

#include <chrono>

namespace engine {

namespace {
constexpr uint64_t kGamma = 0x9E3779B97F4A7C15ull;

uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Maps a draw onto 0..span-1 by a 128-bit multiply: the bias is below 2^-64.
__extension__ typedef unsigned __int128 u128;
// The high half of the product is always below a nonzero span: bits 2^63 with span 6 give 3.
uint64_t scale(uint64_t bits, uint64_t span) { return static_cast<uint64_t>((static_cast<u128>(bits) * span) >> 64); }
}  // namespace

void random_seed(Random& rng, uint64_t seed) {
    rng.seed = seed;
    rng.counter = 0;
}

uint64_t randomize(Random& rng) {
    auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    uint64_t seed = mix(static_cast<uint64_t>(now));
    random_seed(rng, seed);
    return seed;
}

// Without the + 1, draw 0 of seed 0 would be mix(0), which is 0.
uint64_t random_bits_at(uint64_t seed, uint64_t index) { return mix(seed + (index + 1) * kGamma); }

uint64_t random_next(Random& rng) { return random_bits_at(rng.seed, rng.counter++); }

long long irandom(Random& rng, long long n) {
    // Recurses before drawing, so a negative n still costs one draw, as does n = 0.
    if (n < 0) return -irandom(rng, -n);
    uint64_t bits = random_next(rng);
    return static_cast<long long>(scale(bits, static_cast<uint64_t>(n) + 1));
}

long long irandom_range(Random& rng, long long a, long long b) {
    if (b < a) return irandom_range(rng, b, a);
    uint64_t bits = random_next(rng);
    // From -2 to 3 the span is 6; a scaled 5 gives 3.
    return a + static_cast<long long>(scale(bits, static_cast<uint64_t>(b - a) + 1));
}

double choose(Random& rng, double a, double b) { return choose_from_bits(random_next(rng), a, b); }

}  // namespace engine
