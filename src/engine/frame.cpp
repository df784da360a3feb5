#include "engine/frame.h"

namespace engine {

void Frame::clear() {
    passes.clear();
    // Each batch's shapes were last frame's: a batch that grew for a burst
    // gives the excess back once it is over (Column::settle), one that went
    // unused counts as empty.
    for (ShapeBatch& b : shapes) {
        b.shapes.settle();
        b.shapes.clear();
    }
    shape_count = quad_count = 0;
}

ShapeBatch& Frame::add_shapes(SurfaceName target) {
    if (shape_count == shapes.size()) shapes.emplace_back();
    ShapeBatch& b = shapes[shape_count];
    b.shapes.clear();
    b.circle_precision = kCirclePrecision;
    b.opaque = false;
    Pass p;
    p.kind = PassKind::Shapes;
    p.target = target;
    p.index = shape_count++;
    passes.push_back(p);
    return b;
}

QuadBatch& Frame::add_quads(SurfaceName target, ImageId image) {
    if (quad_count == quads.size()) quads.emplace_back();
    QuadBatch& b = quads[quad_count];
    b.quads.clear();
    b.image = image;
    Pass p;
    p.kind = PassKind::Quads;
    p.target = target;
    p.index = quad_count++;
    passes.push_back(p);
    return b;
}

}  // namespace engine
