#include "engine/cpu_features.h"

#include <atomic>

namespace engine {

namespace {

std::atomic<bool> g_allowed{true};

bool cpu_has_avx2() {
#if WHORL_X86_AVX2
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
#else
    return false;
#endif
}

}  // namespace

bool use_avx2() { return g_allowed.load(std::memory_order_relaxed) && cpu_has_avx2(); }
void allow_avx2(bool allowed) { g_allowed.store(allowed, std::memory_order_relaxed); }

}  // namespace engine
