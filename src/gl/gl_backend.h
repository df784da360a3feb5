// The OpenGL back end: draws each frame (engine/frame.h) with OpenGL 3.3 core,
// pass by pass, for machines with a real GPU. Needs a current context (a
// window's, or headless/egl_context.h) from its creation to its destruction.
//
// Every surface, the screen included, is a framebuffer object storing row 0
// as the top of the picture; the screen is one of the display's size, which
// the platform shows (Presenter::show_gl_framebuffer). Sampling is nearest,
// clamped to the edge; blending is source-over.
#pragma once
#include <memory>
#include <string>

#include "engine/backend.h"

namespace gl {

// Null with one line in `error` when the context lacks what is needed or a
// program does not build (gl/programs.h).
std::unique_ptr<engine::Backend> gl_backend_create(int width, int height, std::string& error);

// The current context's renderer, as the driver names it ("llvmpipe (LLVM 15.0.6, 256 bits)").
std::string renderer_name();
// Whether that renderer draws on the CPU (llvmpipe, softpipe, swrast): then the
// software back end is faster.
bool renderer_is_software();
// The same judgement of a renderer's name.
bool renderer_name_is_software(const std::string& name);

}  // namespace gl
