// The real back ends, made by name for tests that run on each: "gl" on the
// headless OpenGL context (opened once for the whole test program), and
// "software", which needs none.
#pragma once
#include <memory>
#include <string>

#include "backends/make_backend.h"
#include "engine/backend.h"
#include "headless/egl_context.h"

namespace testing_support {

inline const char* const kBackendNames[] = {"gl", "software"};

// Null with `why` set when the back end cannot be had here (no headless GL).
inline std::unique_ptr<engine::Backend> make_backend(const std::string& name, int width, int height,
                                                     std::string& why) {
    using backends::Choice;
    backends::Pick pick = backends::pick_backend(name == "software" ? Choice::Software : Choice::Gl, false);
    if (backends::pick_needs_gl(pick)) {
        static std::string context_error;
        static headless::EglContext* context = headless::egl_open(context_error);  // kept for the program's life
        if (!context) {
            why = "no headless OpenGL: " + context_error;
            return nullptr;
        }
    }
    return backends::make_backend(pick, width, height, why);
}

}  // namespace testing_support
