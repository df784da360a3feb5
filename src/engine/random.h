// The program's one random generator.
//
// It is counter based (SplitMix64 over a draw counter): draw k of a run is a
// pure function of the seed and k. Every call below consumes exactly one draw,
// so work that is split over threads can still take its draws in creation
// order by counting, and a run repeats exactly whatever the number of cores.
#pragma once
#include <cstdint>

namespace engine {

struct Random {
    uint64_t seed = 0;
    uint64_t counter = 0;  // draws taken so far
};

void random_seed(Random& rng, uint64_t seed);
// Seeds from the clock; returns the seed so that a run can be reported and repeated.
uint64_t randomize(Random& rng);

// Draw number `index` of the generator seeded with `seed`, without advancing anything.
uint64_t random_bits_at(uint64_t seed, uint64_t index);
uint64_t random_next(Random& rng);

// A whole number from 0 to n inclusive, each equally likely (n < 0 gives -irandom(-n)).
long long irandom(Random& rng, long long n);
// A whole number from a to b inclusive.
long long irandom_range(Random& rng, long long a, long long b);
// One of the two values, each with probability one half.
double choose(Random& rng, double a, double b);
// The same choice from a draw taken elsewhere (see random_bits_at).
inline double choose_from_bits(uint64_t bits, double a, double b) { return (bits >> 63) ? b : a; }

}  // namespace engine
