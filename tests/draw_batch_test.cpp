// The drawing batch: what a back end receives, made from shapes by the one
// expansion both back ends share, and recorded without OpenGL.
#include <gtest/gtest.h>

#include <vector>

#include "engine/colour.h"
#include "engine/draw.h"
#include "engine/shapes.h"

namespace {

using namespace engine;

// Shapes expanded onto one vertex batch, as a back end does chunk by chunk.
struct Recording {
    DrawBatch batch;
    void draw(const std::vector<Shape>& shapes) {
        ShapeBatch b;
        for (const Shape& s : shapes) b.shapes.push_back(s);
        shapes_to_vertices(b, 1, 0, b.shapes.size(), batch);
    }
};

constexpr uint32_t kOpaque = 0xFFFFFFFFu;

TEST(draw_batch, RunsFollowCreationOrderAndSeqCountsPrimitives) {
    Recording r;
    r.draw({{0, 0, 1, 1, kOpaque, ShapeKind::Line},
            {1, 1, 2, 2, kOpaque, ShapeKind::Line},
            {0, 0, 4, 4, kOpaque, ShapeKind::Rect},
            {3, 3, 0, 0, kOpaque, ShapeKind::Point},
            {5, 5, 6, 6, kOpaque, ShapeKind::Line}});
    const DrawBatch& b = r.batch;
    ASSERT_EQ(b.runs.size(), 3u);
    EXPECT_EQ(b.runs[0].kind, PrimKind::Lines);
    EXPECT_EQ(b.runs[0].count, 4u);
    EXPECT_EQ(b.runs[1].kind, PrimKind::Triangles);
    EXPECT_EQ(b.runs[1].count, 12u);  // rectangle and point: two triangles each
    EXPECT_EQ(b.runs[2].kind, PrimKind::Lines);
    EXPECT_EQ(b.runs[2].first, 4u);
    EXPECT_EQ(b.next_seq, 5u);
    EXPECT_EQ(b.lines.back().seq, 4u);
    EXPECT_EQ(b.tris.front().seq, 2u);
    EXPECT_EQ(b.tris.back().seq, 3u);
    EXPECT_TRUE(b.opaque);
    // Lines sit on the centre of the pixel one down and right.
    EXPECT_FLOAT_EQ(b.lines[0].x, 1.5f);
    EXPECT_FLOAT_EQ(b.lines[0].y, 1.5f);

    r.draw({{8, 8, 2, 2, colour_to_rgba8(kWhite, 0.5), ShapeKind::Ellipse}});
    EXPECT_FALSE(r.batch.opaque);
    r.batch.clear();  // a back end empties it once drawn
    EXPECT_TRUE(r.batch.lines.empty() && r.batch.tris.empty() && r.batch.runs.empty());
    EXPECT_EQ(r.batch.next_seq, 0u);
    EXPECT_TRUE(r.batch.opaque);
}

// A back end flushes a batch chunk by chunk: each chunk stays within its
// vertex budget (so within kBatchVertexLimit and the 24 bits of sequence
// numbers) and expands to exactly the vertices counted for it.
TEST(draw_batch, ChunksExpandToTheVerticesCountedAndStayWithinTheirBudget) {
    ShapeBatch b;
    for (int i = 0; i < 3000; ++i) {
        auto kind = static_cast<ShapeKind>(i % 5);
        auto x = static_cast<float>(i % 97);
        b.shapes.push_back({x, x / 2, x + 3, x / 2 + 2, kOpaque, kind});
    }
    for (int scale : {1, 3})
        for (int precision : {16, 24}) {
            b.circle_precision = precision;
            constexpr size_t kBudget = 1000;
            size_t chunks = 0;
            for (size_t begin = 0; begin < b.shapes.size(); ++chunks) {
                size_t end = shapes_chunk_end(b, scale, begin, kBudget);
                ASSERT_GT(end, begin);
                size_t counted = 0;
                for (size_t i = begin; i < end; ++i) counted += shape_vertex_count(b.shapes[i].kind, precision, scale);
                DrawBatch out;
                shapes_to_vertices(b, scale, begin, end, out);
                EXPECT_EQ(out.lines.size() + out.tris.size(), counted) << "scale " << scale;
                EXPECT_LE(counted, kBudget);
                EXPECT_EQ(out.next_seq, end - begin);
                if (end < b.shapes.size()) {
                    EXPECT_GT(counted + shape_vertex_count(b.shapes[end].kind, precision, scale), kBudget)
                        << "a chunk takes as many shapes as fit";
                }
                begin = end;
            }
            EXPECT_GT(chunks, 1u);
        }
}

}  // namespace
