/*
 * Answers each query from two switches and a processor check made once, so a switch flipped
 * mid-run takes effect at the next query.
 */
#include "engine/cpu_features.h"

#include <atomic>

namespace engine {

namespace {

// Relaxed access is enough, as neither flag publishes other data.
std::atomic<bool> g_allowed{true}, g_avx2_preferred{true};

bool cpu_has_avx2() {
#if WHORL_X86_AVX2
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
#else
    return false;
#endif
}

bool allowed() { return g_allowed.load(std::memory_order_relaxed); }

}  // namespace

bool use_avx2() { return allowed() && g_avx2_preferred.load(std::memory_order_relaxed) && cpu_has_avx2(); }
bool use_sse2() { return WHORL_SSE2 && allowed(); }
void allow_avx2(bool allowed) { g_allowed.store(allowed, std::memory_order_relaxed); }
void prefer_avx2(bool preferred) { g_avx2_preferred.store(preferred, std::memory_order_relaxed); }

}  // namespace engine
