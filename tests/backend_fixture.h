// The real back ends, made by name for tests that run on each: "gl" on the
// headless OpenGL context (opened once for the whole test program), and
// "software", which needs none.
#pragma once
#include <memory>
#include <string>

#include "engine/backend.h"
#include "gl/gl_backend.h"
#include "headless/egl_context.h"
#include "software/software_backend.h"

namespace testing_support {

inline const char* const kBackendNames[] = {"gl", "software"};

// Null with `why` set when the back end cannot be had here (no headless GL).
inline std::unique_ptr<engine::Backend> make_backend(const std::string& name, int width, int height,
                                                     std::string& why) {
    if (name == "software") return software::software_backend_create(width, height);
    static std::string context_error;
    static headless::EglContext* context = headless::egl_open(context_error);  // kept for the program's life
    if (!context) {
        why = "no headless OpenGL: " + context_error;
        return nullptr;
    }
    return gl::gl_backend_create(width, height, why);
}

}  // namespace testing_support
