/*
 * Turns a list of font requests into one RGBA picture holding every glyph that could be drawn,
 * plus the metrics needed to place them. For each request in turn, fontconfig picks a file,
 * FreeType renders the character range from it, and the packer copies each bitmap into the atlas
 * and records its position in the glyph. One packer serves all the requests, so a later font
 * continues on the row where the previous one stopped. Values that depend on the atlas size are
 * filled in last, because the height keeps growing until the final glyph is placed.
 */
#include "fonts/font_atlas.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <memory>
#include <type_traits>

namespace fonts {

using engine::Font;
using engine::FontAtlas;
using engine::FontRequest;
using engine::Glyph;
using engine::kFirstGlyph;
using engine::kLastGlyph;

namespace {

constexpr int kAtlasWidth = 512;
constexpr int kPad = 1;  // a transparent pixel around every glyph, so no neighbour ever shows

struct FcConfigFree {
    void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct FcPatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FtLibraryFree {
    void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};
struct FtFaceFree {
    void operator()(FT_Face f) const { FT_Done_Face(f); }
};
using FcConfigPtr = std::unique_ptr<FcConfig, FcConfigFree>;
using FcPatternPtr = std::unique_ptr<FcPattern, FcPatternFree>;
using FtLibraryPtr = std::unique_ptr<std::remove_pointer_t<FT_Library>, FtLibraryFree>;
using FtFacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FtFaceFree>;

// The label used in the error line: family "Sans", bold, at 12 gives "Sans Bold 12px".
std::string request_name(const FontRequest& request) {
    return std::string(request.family) + (request.bold ? " Bold " : " ") + std::to_string(request.pixel_size) + "px";
}

// The file fontconfig picks for the family. It may be a stand-in when the
// family is missing; only a system with no usable font at all gives nothing.
bool find_font_file(FcConfig* config, const FontRequest& request, std::string& file, int& index) {
    FcPatternPtr pat(FcPatternCreate());
    if (!pat) return false;
    FcPatternAddString(pat.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(request.family));
    FcPatternAddInteger(pat.get(), FC_WEIGHT, request.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat.get(), FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(pat.get(), FC_SCALABLE, FcTrue);
    // Both substitutions have to run before the match: they apply the configuration's rules and
    // fill in the properties the pattern leaves open.
    FcConfigSubstitute(config, pat.get(), FcMatchPattern);
    FcDefaultSubstitute(pat.get());
    FcResult result = FcResultNoMatch;
    FcPatternPtr match(FcFontMatch(config, pat.get(), &result));
    if (!match) return false;
    FcChar8* path = nullptr;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &path) != FcResultMatch || !path) return false;
    // The path belongs to the matched pattern, which is freed on return, so it is copied out here.
    file = reinterpret_cast<const char*>(path);
    // A font file can hold several faces; 0, the first, stands when the pattern names none.
    index = 0;
    FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
    return true;
}

// Places glyph bitmaps left to right in rows ("shelves"), growing the atlas downward.
struct Packer {
    FontAtlas& atlas;
    // The top-left corner of the next glyph, and the height of the tallest glyph so far in the
    // current row.
    int x = kPad, y = kPad, shelf = 0;

    void place(const FT_Bitmap& bm, Glyph& g) {
        g.w = static_cast<int>(bm.width);
        g.h = static_cast<int>(bm.rows);
        // A blank glyph such as the space, or one wider than 510 pixels, takes no room; its
        // advance, set by the caller, still counts.
        if (g.w == 0 || g.h == 0 || g.w + 2 * kPad > kAtlasWidth) {
            g.w = g.h = 0;
            return;
        }
        // With x at 500, a glyph 11 wide just fits (500 + 11 + 1 = 512), while one 12 wide starts
        // a new row below the tallest glyph of this one.
        if (x + g.w + kPad > kAtlasWidth) {
            x = kPad;
            y += shelf + kPad;
            shelf = 0;
        }
        g.ax = x;
        g.ay = y;
        x += g.w + kPad;
        shelf = std::max(shelf, g.h);
        int rows = y + g.h + kPad;
        // The width never changes, so adding rows at the end leaves the pixels already placed
        // where they are; new ones start transparent.
        if (rows > atlas.height) {
            atlas.height = rows;
            atlas.rgba.resize(static_cast<size_t>(rows) * kAtlasWidth * 4, 0);
        }
        for (int r = 0; r < g.h; ++r) {
            // Rows in the bitmap lie `pitch` bytes apart, which can differ from its width.
            const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
            uint8_t* dst = &atlas.rgba[(static_cast<size_t>(g.ay + r) * kAtlasWidth + static_cast<size_t>(g.ax)) * 4];
            for (int c = 0; c < g.w; ++c, dst += 4) {
                // White everywhere, with FreeType's grey coverage as the alpha.
                dst[0] = dst[1] = dst[2] = 255;
                dst[3] = src[c];
            }
        }
    }
};

bool rasterize_font(FT_Library lib, const std::string& file, int index, const FontRequest& request, Packer& packer,
                    Font& font) {
    FT_Face raw = nullptr;
    if (FT_New_Face(lib, file.c_str(), index, &raw) != 0) return false;
    FtFacePtr face(raw);
    if (FT_Set_Pixel_Sizes(face.get(), 0, static_cast<FT_UInt>(request.pixel_size)) != 0) return false;
    int descent = 0;
    for (int code = kFirstGlyph; code <= kLastGlyph; ++code) {
        Glyph& g = font.glyphs[static_cast<size_t>(code - kFirstGlyph)];
        // FreeType's own hinter in its strong mode snaps stems to whole pixels
        // both ways, so small sizes stay sharp; the fonts' bytecode hints are
        // only obeyed vertically by today's FreeType, which leaves grey stems.
        if (FT_Load_Char(face.get(), static_cast<FT_ULong>(code), FT_LOAD_RENDER | FT_LOAD_FORCE_AUTOHINT) != 0)
            continue;
        FT_GlyphSlot slot = face->glyph;
        if (slot->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        // The advance is in 1/64 pixel and is rounded to the nearest whole one: 550 becomes 582 >>
        // 6 = 9. The two deltas below stay in 1/64 pixel.
        g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        g.lsb_delta = static_cast<int>(slot->lsb_delta);
        g.rsb_delta = static_cast<int>(slot->rsb_delta);
        packer.place(slot->bitmap, g);
        if (g.h > 0) {
            font.ascent = std::max(font.ascent, g.top);
            // The part below the baseline: a glyph 12 high whose top is 9 above it reaches down 3.
            descent = std::max(descent, g.h - g.top);
        }
    }
    font.height = font.ascent + descent;
    font.loaded = true;
    return true;
}

}  // namespace

bool fonts_rasterize(std::span<const FontRequest> requests, FontAtlas& atlas, std::string& error, int scale) {
    scale = std::max(scale, 1);
    atlas = FontAtlas{};
    atlas.width = kAtlasWidth;
    atlas.fonts.assign(requests.size(), Font{});
    std::string missing;
    auto miss = [&](const FontRequest& request) { missing += (missing.empty() ? "" : ", ") + request_name(request); };

    FcConfigPtr config(FcInitLoadConfigAndFonts());
    FT_Library raw_lib = nullptr;
    bool ft_ok = FT_Init_FreeType(&raw_lib) == 0;
    // Declared outside the loop so the library outlives every face, each of which is closed when
    // rasterize_font returns.
    FtLibraryPtr lib(ft_ok ? raw_lib : nullptr);

    Packer packer{atlas};
    for (size_t i = 0; i < requests.size(); ++i) {
        std::string file;
        int index = 0;
        // Drawn larger, a font is rasterized at its size times the scale, so it stays sharp.
        FontRequest scaled = requests[i];
        scaled.pixel_size = requests[i].pixel_size * scale;
        // The checks run left to right, so neither handle is used when null. rasterize_font can
        // fail only before its first glyph, so a failed font takes no atlas space.
        if (!config || !lib || !find_font_file(config.get(), requests[i], file, index) ||
            !rasterize_font(lib.get(), file, index, scaled, packer, atlas.fonts[i])) {
            atlas.fonts[i] = Font{};
            miss(requests[i]);
        }
    }
    // A height of 0 would also make the inverse below a division by zero.
    if (atlas.height == 0) {  // nothing drawn at all: still a valid (empty) picture
        atlas.height = 1;
        atlas.rgba.assign(static_cast<size_t>(kAtlasWidth) * 4, 0);
    }
    for (Font& f : atlas.fonts) {
        f.scale = scale;
        f.inv_atlas_w = 1.0 / atlas.width;
        f.inv_atlas_h = 1.0 / atlas.height;
    }
    if (missing.empty()) return true;
    error = "font not found: " + missing + " (text in it is not drawn)";
    return false;
}

}  // namespace fonts
