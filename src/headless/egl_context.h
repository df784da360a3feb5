// An OpenGL 3.3 core context with no display at all: EGL on Mesa's surfaceless
// platform. Everything is drawn into framebuffer objects; nothing is shown.
#pragma once
#include <string>

namespace headless {

struct EglContext;

// Makes the context current. Null with one line in `error` when there is none to be had.
EglContext* egl_open(std::string& error);
void egl_close(EglContext* context);

}  // namespace headless
