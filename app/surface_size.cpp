// The largest room a back end can draw, apart from the command line, so that
// the page checks a script's size as the program does.
#include <cstdint>

#include "app/options.h"

namespace app {

namespace {

constexpr int64_t kMostSurfaceSide = 16384, kMostSurfacePixels = int64_t{1} << 27;

}  // namespace

std::string surface_size_problem(int width, int height, int scale) {
    int64_t w = int64_t{width} * scale, h = int64_t{height} * scale;
    if (w <= kMostSurfaceSide && h <= kMostSurfaceSide && w * h <= kMostSurfacePixels) return {};
    return "a " + std::to_string(width) + "x" + std::to_string(height) + " room at scale " + std::to_string(scale) +
           " is " + std::to_string(w) + "x" + std::to_string(h) + " pixels, more than can be drawn (at most " +
           std::to_string(kMostSurfaceSide) + " a side and " + std::to_string(kMostSurfacePixels) + " in all)";
}

}  // namespace app
