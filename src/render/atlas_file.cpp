/*
 * Packs a font atlas into one byte string and reads it back. After the magic line come the sizes
 * and font count, then each font's fields and glyphs, every number in eight bytes, then the raw
 * pixels. Nothing in the bytes names a field, so writer and reader must take them in the same
 * order.
 */
#include "render/atlas_file.h"

#include <cstdint>
#include <cstring>

namespace render {

namespace {

constexpr std::string_view kMagic = "whorlcraft atlas 1\n";

// Little-endian whole numbers, and the doubles by their bits: both builds run
// on little-endian machines, and nothing is rounded on the way.
void put(std::string& out, int64_t v) {
    // Lowest byte first: 258 gives 2, 1 and six zeros, and -1 gives eight 0xff.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(static_cast<uint64_t>(v) >> (8 * i) & 0xff));
}
void put(std::string& out, double d) {
    int64_t v;
    std::memcpy(&v, &d, sizeof v);
    put(out, v);
}

// A failure stays in `ok` and number() then gives 0, so a caller can read a run of fields and
// check once after it.
struct Reader {
    std::string_view in;
    bool ok = true;
    int64_t whole() {
        if (in.size() < 8) return ok = false, 0;
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(static_cast<unsigned char>(in[size_t(i)])) << (8 * i);
        in.remove_prefix(8);
        return static_cast<int64_t>(v);
    }
    int number() {
        int64_t v = whole();
        if (v < -(1 << 20) || v > (1 << 20)) ok = false;
        return ok ? static_cast<int>(v) : 0;
    }
    double real() {
        int64_t v = whole();
        double d;
        std::memcpy(&d, &v, sizeof d);
        return d;
    }
};

// One list serves both directions, so their order cannot differ; it holds pointers so that the
// reader can assign through it.
template <class F>
void glyph_fields(engine::Glyph& g, F&& f) {
    for (int* v : {&g.ax, &g.ay, &g.w, &g.h, &g.left, &g.top, &g.advance, &g.lsb_delta, &g.rsb_delta}) f(*v);
}

}  // namespace

std::string atlas_to_bytes(const engine::FontAtlas& atlas) {
    std::string out(kMagic);
    // A plain int would be ambiguous between the two put overloads.
    put(out, int64_t{atlas.width});
    put(out, int64_t{atlas.height});
    put(out, static_cast<int64_t>(atlas.fonts.size()));
    for (engine::Font f : atlas.fonts) {
        put(out, int64_t{f.loaded});
        for (int v : {f.scale, f.ascent, f.height}) put(out, int64_t{v});
        put(out, f.inv_atlas_w);
        put(out, f.inv_atlas_h);
        for (engine::Glyph& g : f.glyphs) glyph_fields(g, [&](int& v) { put(out, int64_t{v}); });
    }
    out.append(reinterpret_cast<const char*>(atlas.rgba.data()), atlas.rgba.size());
    return out;
}

bool atlas_from_bytes(std::string_view bytes, engine::FontAtlas& atlas, std::string& error) {
    if (!bytes.starts_with(kMagic)) {
        error = "not a glyph atlas of this program";
        return false;
    }
    Reader r{bytes.substr(kMagic.size())};
    engine::FontAtlas a;
    a.width = r.number();
    a.height = r.number();
    int fonts = r.number();
    if (!r.ok || a.width < 0 || a.height < 0 || fonts < 0 || fonts > 64) {
        error = "a damaged glyph atlas";
        return false;
    }
    for (int i = 0; i < fonts && r.ok; ++i) {
        engine::Font f;
        f.loaded = r.number() != 0;
        f.scale = r.number();
        f.ascent = r.number();
        f.height = r.number();
        f.inv_atlas_w = r.real();
        f.inv_atlas_h = r.real();
        for (engine::Glyph& g : f.glyphs) glyph_fields(g, [&](int& v) { v = r.number(); });
        a.fonts.push_back(f);
    }
    // The pixels carry no length: what is left must match exactly, 24 bytes for 2 by 3, so cut or
    // extra bytes are refused.
    size_t pixels = size_t(a.width) * size_t(a.height) * 4;
    if (!r.ok || r.in.size() != pixels) {
        error = "a damaged glyph atlas";
        return false;
    }
    a.rgba.assign(r.in.begin(), r.in.end());
    // Assigned only after every check, so a failed read leaves the caller's atlas as it was.
    atlas = std::move(a);
    return true;
}

}  // namespace render
