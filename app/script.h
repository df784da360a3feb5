// Scripts that drive a run: one command a line, `#` starts a comment.
//
//   mouse X Y      the mouse stands at room point (X, Y) from the next step on
//   down KEY       the key is held from the next step on (it goes down: one press)
//   up KEY         the key is released
//   press KEY      the key goes down for the next step only
//   step [N]       run N full steps, draw included (default 1)
//   dump FILE      write the state after the last step as JSON
//   shot FILE      write the last frame shown as a PNG
//   lose-surface   the pattern surface is lost before the next frame
//
// KEY is a letter or digit (either case), a virtual-key code of two or more
// digits, or one of space, shift, esc, numpad0..numpad9.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct ScriptCommand {
    enum class Kind { Mouse, Down, Up, Press, Step, Dump, Shot, LoseSurface };
    Kind kind;
    int line = 0;
    double x = 0, y = 0;  // Mouse
    int key = 0;          // Down, Up, Press
    uint64_t count = 1;   // Step
    std::string file;     // Dump, Shot
};

// On failure `error` reads "line N: reason" and the result is false.
bool parse_script(std::string_view text, std::vector<ScriptCommand>& out, std::string& error);

// The virtual-key code a script names, or 0 when the name is not a key.
int script_key_code(std::string_view name);

}  // namespace app
