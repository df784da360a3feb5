// The OpenGL back end: draws each frame (engine/frame.h) with OpenGL 3.3 core
// (gl/gpu.h), for machines with a real GPU. Needs a current context (a window's,
// or headless/egl_context.h) from its creation to its destruction.
#pragma once
#include <memory>
#include <string>

#include "engine/backend.h"

namespace gl {

// The GLSL sources of the post-processing programs: one vertex stage shared by
// all, and the fragment stages of the Blur feedback, the Palette feedback and
// the palette lookup (which samples the strip as "lightmap" and reads "crot").
struct PassShaders {
    const char* vertex = nullptr;
    const char* blur = nullptr;
    const char* palette_fade = nullptr;
    const char* palette_lookup = nullptr;
};

// The program's own shaders (gl/shaders/), built into it.
PassShaders builtin_shaders();

// Null with one line in `error` when the context lacks what is needed or a
// program does not build.
std::unique_ptr<engine::Backend> gl_backend_create(int width, int height, std::string& error);
std::unique_ptr<engine::Backend> gl_backend_create(int width, int height, const PassShaders& shaders,
                                                   std::string& error);

// The current context's renderer, as the driver names it ("llvmpipe (LLVM 15.0.6, 256 bits)").
std::string renderer_name();
// Whether that renderer draws on the CPU (llvmpipe, softpipe, swrast): then the
// software back end is faster.
bool renderer_is_software();
// The same judgement of a renderer's name.
bool renderer_name_is_software(const std::string& name);

}  // namespace gl
