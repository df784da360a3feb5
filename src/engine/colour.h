// Colours as the program stores them: r + g*256 + b*65536 in a real.
#pragma once
#include <cstdint>

namespace engine {

inline constexpr double kWhite = 16777215.0;
inline constexpr double kRed = 255.0;

// Channels are truncated to whole numbers and not clamped, so an out-of-range
// channel spills into its neighbour (red 256 makes green 1).
double make_colour_rgb(double r, double g, double b);

// Hue, saturation and value on 0..255; the standard six-sector conversion with
// each channel rounded to the nearest whole number.
double make_color_hsv(double h, double s, double v);

// The colour integer as RGBA8 in memory order (r, g, b, a), for vertices and
// pixels: its low 24 bits, taken from the value truncated and saturated to 64
// bits, so a huge or infinite colour is white, its negative black, NaN black;
// alpha is clamped to 0..1 (NaN is 0).
uint32_t colour_to_rgba8(double colour, double alpha);

}  // namespace engine
