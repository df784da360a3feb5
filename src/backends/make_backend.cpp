/*
 * Turns a renderer choice into a back end in two stages: an explicit choice settles the pick at
 * once, while Auto can stay open until make_backend, which then needs an OpenGL context current.
 */
#include "backends/make_backend.h"

#include "gl/gl_backend.h"
#include "headless/egl_context.h"
#include "software/software_backend.h"

namespace backends {

// Auto, with an OpenGL context current to ask.
static void ask_driver(Pick& pick) {
    pick.known = true;
    pick.software = gl::renderer_is_software();
    pick.why = pick.software ? "the OpenGL driver (" + gl::renderer_name() + ") draws on the CPU itself"
                             : "the OpenGL driver is " + gl::renderer_name();
}

bool choice_from_name(std::string_view name, Choice& choice) {
    if (name == "auto") choice = Choice::Auto;
    else if (name == "gl") choice = Choice::Gl;
    else if (name == "software") choice = Choice::Software;
    else return false;
    return true;
}

Pick pick_backend(Choice choice, bool probe) {
    Pick pick{choice != Choice::Auto, choice == Choice::Software, ""};
    if (pick.known) pick.why = pick.software ? "asked for with --renderer software" : "asked for with --renderer gl";
    std::string error;
    // Failing to open a context is not fatal: the message is dropped and the pick stays unknown,
    // leaving the question to make_backend.
    headless::EglContext* context = !pick.known && probe ? headless::egl_open(error) : nullptr;
    if (context) ask_driver(pick);
    headless::egl_close(context);
    return pick;
}

std::unique_ptr<engine::Backend> make_backend(Pick& pick, int width, int height, std::string& error) {
    // Fills in the caller's own pick, so afterwards its software flag and reason tell which back
    // end was tried.
    if (!pick.known) ask_driver(pick);
    if (pick.software) return software::software_backend_create(width, height);
    return gl::gl_backend_create(width, height, error);
}

}  // namespace backends
