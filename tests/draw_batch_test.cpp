// The drawing batch: what a back end receives, recorded without OpenGL.
#include <gtest/gtest.h>

#include <vector>

#include "canvas_draw.h"
#include "engine/colour.h"
#include "engine/draw.h"

namespace {

using namespace engine;
using namespace testing_support;

struct Recorder {
    std::vector<DrawBatch> batches;
};

void record(void* user, DrawBatch& batch) { static_cast<Recorder*>(user)->batches.push_back(batch); }

struct Recording {
    Recorder recorder;
    Canvas canvas;
    Recording() {
        canvas.flush = &record;
        canvas.flush_user = &recorder;
    }
};

TEST(draw_batch, RunsFollowCreationOrderAndSeqCountsPrimitives) {
    Recording r;
    draw_line(r.canvas, 0, 0, 1, 1);
    draw_line(r.canvas, 1, 1, 2, 2);
    draw_rectangle(r.canvas, 0, 0, 4, 4, false);
    draw_point(r.canvas, 3, 3);
    draw_line(r.canvas, 5, 5, 6, 6);
    const DrawBatch& b = r.canvas.batch;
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

    draw_set_alpha(r.canvas, 0.5);
    draw_circle(r.canvas, 8, 8, 2, true);
    EXPECT_FALSE(r.canvas.batch.opaque);
    EXPECT_TRUE(r.recorder.batches.empty());  // nothing flushed yet
    canvas_flush(r.canvas);
    ASSERT_EQ(r.recorder.batches.size(), 1u);
    EXPECT_TRUE(r.canvas.batch.empty());
    EXPECT_EQ(r.canvas.batch.next_seq, 0u);
}

TEST(draw_batch, QuadsAndColourPrimitivesNeverShareABatch) {
    Recording r;
    draw_line(r.canvas, 0, 0, 1, 1);
    draw_textured_quad(r.canvas, 7, 0, 0, 2, 2, 0, 0, 1, 1, kWhite, 1);
    draw_textured_quad(r.canvas, 7, 2, 2, 4, 4, 0, 0, 1, 1, kWhite, 1);  // same texture: same batch
    draw_textured_quad(r.canvas, 8, 0, 0, 2, 2, 0, 0, 1, 1, kWhite, 1);
    draw_point(r.canvas, 0, 0);
    canvas_flush(r.canvas);
    ASSERT_EQ(r.recorder.batches.size(), 4u);
    EXPECT_EQ(r.recorder.batches[0].lines.size(), 2u);
    EXPECT_EQ(r.recorder.batches[1].quads.size(), 12u);
    EXPECT_EQ(r.recorder.batches[1].texture, 7u);
    EXPECT_EQ(r.recorder.batches[2].texture, 8u);
    EXPECT_EQ(r.recorder.batches[3].tris.size(), 6u);
    for (const DrawBatch& b : r.recorder.batches) EXPECT_TRUE(b.quads.empty() || (b.lines.empty() && b.tris.empty()));
}

TEST(draw_batch, FlushesBeforeSeqOutgrowsTwentyFourBits) {
    Recording r;
    draw_line(r.canvas, 0, 0, 1, 1);
    r.canvas.batch.next_seq = kBatchSeqLimit - 1;  // as if 2^24 - 2 more had been drawn
    draw_line(r.canvas, 0, 0, 1, 1);
    EXPECT_TRUE(r.recorder.batches.empty());
    draw_line(r.canvas, 0, 0, 1, 1);
    ASSERT_EQ(r.recorder.batches.size(), 1u);
    EXPECT_EQ(r.recorder.batches[0].lines.back().seq, kBatchSeqLimit - 1);
    EXPECT_EQ(r.canvas.batch.lines.front().seq, 0u);
}

}  // namespace
