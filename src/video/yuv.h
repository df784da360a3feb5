// RGBA to the 4:2:0 YUV the encoders take: BT.709 in video range (Y 16-235,
// chroma 16-240), as the streams are tagged, each chroma sample the mean of
// its 2x2 block (centre siting).
#pragma once
#include <cstddef>
#include <cstdint>

namespace video {

struct YuvPlanes {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    size_t y_stride, u_stride, v_stride;
};

// `width` and `height` are even; alpha is ignored.
void rgba_to_yuv420(const uint8_t* rgba, size_t stride, int width, int height, const YuvPlanes& out);

}  // namespace video
