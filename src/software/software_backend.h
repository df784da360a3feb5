// The software back end: every pass of a frame (engine/frame.h) drawn on the
// CPU threads into plain pixel arrays, and one finished picture handed to the
// window a frame. Opaque lines and triangles are llvmpipe's pixels exactly
// (cpu_raster.h); blended quads and the filters are within one level of 255 of
// what the GL back end gives on it. Every frame is the same on any number of
// threads. Needs no OpenGL.
#pragma once
#include <memory>

#include "engine/backend.h"

namespace software {

std::unique_ptr<engine::Backend> software_backend_create(int width, int height);

}  // namespace software
