// The HUD's glyph atlas as bytes: the native build rasterizes it once and the
// page, which has no FreeType, reads it back, so both show the same pixels.
#pragma once
#include <string>
#include <string_view>

#include "engine/font.h"

namespace render {

std::string atlas_to_bytes(const engine::FontAtlas& atlas);
// False with one line in `error` when the bytes are not an atlas this build wrote.
bool atlas_from_bytes(std::string_view bytes, engine::FontAtlas& atlas, std::string& error);

}  // namespace render
