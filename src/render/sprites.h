// The program's pictures, made at start-up rather than shipped as files.
#pragma once
#include <cstdint>
#include <vector>

namespace render {

inline constexpr int kWellSpriteSize = 128;

// The redirector's picture: a white disc that is most opaque at its rim and
// fades toward the centre, so nested copies read as a lens. RGBA, top row first,
// kWellSpriteSize times `scale` pixels square, for drawing that much larger.
std::vector<uint8_t> well_sprite_pixels(int scale = 1);

}  // namespace render
