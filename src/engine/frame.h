// The frame as plain data: what one frame draws, in order, described before any
// back end draws it.
//
// A frame is a list of passes. Each pass names its target (the screen, the
// pattern surface or the palette strip) and what it does there: clear it, draw
// a batch of shapes or of textured quads, redraw it onto itself through a
// feedback filter, draw another surface onto it (through the palette lookup or
// not), or paint the palette into it. Shapes are kept as what they are (a line,
// an ellipse outline, a disc) and turned into pixels only by a back end, so a
// million particles describe themselves in 24 bytes each.
//
// Conventions, as every back end draws them:
// - Positions of shapes and quads are in room units; the back end draws them
//   at `Frame::scale` pixels a unit, onto a screen and a pattern surface that
//   many times the room. Surface sizes (MakeSurface) are pixels.
// - Row 0 is the top of every surface; texture coordinate v = 0 is that row.
// - Lines and points land one unit down and right of their coordinates (the
//   pixel whose top-left corner is (x+1, y+1), at scale 1); everything else
//   uses its coordinates as given. Lines are one unit wide.
// - Colours are RGBA8 in memory order (r, g, b, a); drawing is source-over.
// - Sampling is nearest, clamped to the edge.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/column.h"

namespace engine {

// An image a back end holds for the run (the redirector's sprite, the glyph
// atlas); 0 is none.
using ImageId = uint32_t;

enum class SurfaceName : uint8_t { Screen, Pattern, Strip };
inline constexpr int kSurfaceCount = 3;

enum class ShapeKind : uint8_t {
    Line,     // from (a, b) to (c, d)
    Ellipse,  // outline: centre (a, b), radii (c, d), `circle_precision` sides
    Disc,     // filled: centre (a, b), radii (c, d), `circle_precision` triangles
    Rect,     // filled: corners (a, b) and (c, d)
    Point,    // the pixel of (a, b)
};

struct Shape {
    float a, b, c, d;
    uint32_t rgba;
    ShapeKind kind;
};

inline constexpr int kCirclePrecision = 16;

// Shapes drawn in the order they stand, later over earlier. A column, so
// that a million particles' shapes grow in place and are never copied.
struct ShapeBatch {
    Column<Shape> shapes;
    int circle_precision = kCirclePrecision;
    // Every shape has alpha 255, so a back end may replace pixels rather than
    // blend. Set only by the code that fills the batch from colours it knows;
    // left false, the batch is blended, which is right for any shapes.
    bool opaque = false;
};

// A textured, tinted quad: the image's texel (u, v) at (x, y), corners to corners.
struct Quad {
    float x0, y0, x1, y1;
    float u0, v0, u1, v1;
    uint32_t rgba;  // tint and alpha
};

struct QuadBatch {
    ImageId image = 0;
    std::vector<Quad> quads;
};

enum class PassKind : uint8_t {
    MakeSurface,  // the target is made anew at `width` x `height`, transparent black
    Clear,        // the target is filled with `rgba`, replacing what was there
    Shapes,       // shapes[index] drawn onto the target
    Quads,        // quads[index] drawn onto the target
    Feedback,     // the target drawn onto itself through `filter` at `alpha`, read as it stood before
    DrawSurface,  // `source` drawn onto the target at (0, 0), untinted at `alpha`, through `filter`
    PaintStrip,   // every row of the target takes the frame's 256 palette colours, column c entry c
    Capture,      // the target as it stands is copied for Backend::captured()
};

enum class Filter : uint8_t {
    None,
    Blur,           // the Blur mode's feedback: 100 taps on an ellipse, colour kept at 0.92
    PaletteFade,    // the Palette mode's feedback: 16 taps, a little fade
    PaletteLookup,  // red through the palette strip, rotated by `crot`
};

struct Pass {
    PassKind kind = PassKind::Clear;
    SurfaceName target = SurfaceName::Screen;
    SurfaceName source = SurfaceName::Pattern;  // DrawSurface
    Filter filter = Filter::None;               // Feedback, DrawSurface
    uint32_t index = 0;                         // Shapes, Quads
    uint32_t rgba = 0;                          // Clear
    int width = 0, height = 0;                  // MakeSurface
    float alpha = 1;                            // Feedback, DrawSurface
    float crot = 0;                             // PaletteLookup: the rotation, 0 to 255
};

struct Frame {
    // Pixels a room unit, 1 to 8: a poster is the same picture drawn larger.
    // Kept by clear(); every back end and the expansion of shapes read it here.
    int scale = 1;
    std::vector<Pass> passes;
    // Batches named by the passes. The vectors keep the batches of earlier
    // frames past the counts, so their storage is reused.
    std::vector<ShapeBatch> shapes;
    std::vector<QuadBatch> quads;
    uint32_t shape_count = 0, quad_count = 0;
    std::array<uint32_t, 256> strip{};  // PaintStrip's colours, opaque

    // Empties the frame but keeps every buffer, so describing allocates nothing
    // once warm; shapes kept from a burst are given back once it is over.
    void clear();
    // A new shape or quad batch at the end, and a pass drawing it onto `target`.
    ShapeBatch& add_shapes(SurfaceName target);
    QuadBatch& add_quads(SurfaceName target, ImageId image);
};

}  // namespace engine
