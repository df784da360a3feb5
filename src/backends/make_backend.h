// Which back end draws, and making it: the one place for the program, the
// benchmarks and the tests, so a new back end is one more choice here.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "engine/backend.h"

namespace backends {

// As --renderer names them. Auto is software when the OpenGL driver itself
// draws on the CPU (llvmpipe, softpipe, swrast), GL otherwise.
enum class Choice { Auto, Gl, Software };
inline constexpr const char* kChoiceNames = "gl, software or auto";
// False, leaving `choice` as it was, for a name not in kChoiceNames.
bool choice_from_name(std::string_view name, Choice& choice);

struct Pick {
    bool known = false;  // false: the driver of the context made next is asked
    bool software = false;
    std::string why;  // in a few words
};
// Before the platform opens. Auto with `probe` asks a context without a
// display, so that a window for the software back end needs no GL at all.
Pick pick_backend(Choice choice, bool probe);
// Whether the platform needs an OpenGL context: all but a known software pick.
inline bool pick_needs_gl(const Pick& pick) { return !(pick.known && pick.software); }

// The picked back end at width x height, a pick still open settled first by
// the current context's driver. Null with one line in `error`.
std::unique_ptr<engine::Backend> make_backend(Pick& pick, int width, int height, std::string& error);

}  // namespace backends
