// Writes the HUD's glyph atlas at scale 1 for the page, which reads it back
// instead of rasterizing: the same font, the same pixels as the desktop's.
//   whorl_atlas OUT
#include <cstdio>
#include <string>

#include "fonts/font_atlas.h"
#include "image/file_io.h"
#include "render/atlas_file.h"
#include "render/hud.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: whorl_atlas OUT\n");
        return 2;
    }
    engine::FontAtlas atlas;
    std::string error;
    if (!fonts::fonts_rasterize(render::hud_font_requests(), atlas, error, 1) ||
        !engine::write_file_whole(argv[1], render::atlas_to_bytes(atlas), error)) {
        std::fprintf(stderr, "whorl_atlas: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
