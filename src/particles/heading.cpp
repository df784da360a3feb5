#include "particles/heading.h"

#include <cstring>
#include <memory>
#include <numbers>

namespace particles {

namespace {

// Two lanes: the width every x86-64 processor has, and what the compiler
// turns these operators into without a library call.
typedef double Lanes __attribute__((vector_size(16)));

}  // namespace

void reduce_degrees_block(const double* d, double* r, size_t n) {
    const Lanes round = {0x1.8p52, 0x1.8p52}, limit = {0x1p50, 0x1p50};
    Lanes outside = {0, 0};  // lanes where the fast way does not hold
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        Lanes v;
        std::memcpy(&v, d + i, sizeof v);
        // The same steps as reduce_degrees, lane by lane.
        Lanes q = (v * (1.0 / 360.0) + round) - round;
        Lanes m = v - q * 360.0;
        m = ((v >= 0) & (m < 0)) ? m + 360.0 : m;
        m = ((v < 0) & (m > 0)) ? m - 360.0 : m;
        m = (m == 0) ? v * 0.0 : m;  // the sign of d on a zero
        outside = ((v < limit) & (v > -limit)) ? outside : outside + 1.0;
        std::memcpy(r + i, &m, sizeof m);
    }
    for (; i < n; ++i) r[i] = reduce_degrees(d[i]);
    if (outside[0] != 0 || outside[1] != 0) {
        for (size_t k = 0; k < n; ++k) r[k] = reduce_degrees(d[k]);
    }
}

void heading_of_reduced(double reduced, double& dx, double& dy) {
    double rad = reduced * (std::numbers::pi / 180.0);
    dx = std::cos(rad);
    dy = -std::sin(rad);
}

HeadingMemo& heading_memo() {
    // Value-initialised: every tag empty.
    thread_local std::unique_ptr<HeadingMemo> memo = std::make_unique<HeadingMemo>();
    return *memo;
}

}  // namespace particles
