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
//   seed N         the run's seed (before the first step; --seed wins)
//   size WxH       the room's size (before the first step; --size wins)
//
// KEY is a letter or digit (either case), a virtual-key code of two or more
// digits, or one of space, shift, esc, numpad0..numpad9.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/input.h"

namespace app {

struct ScriptCommand {
    enum class Kind { Mouse, Down, Up, Press, Step, Dump, Shot, LoseSurface, Seed, Size };
    Kind kind;
    int line = 0;
    double x = 0, y = 0;  // Mouse
    int key = 0;          // Down, Up, Press
    uint64_t count = 1;   // Step; the seed for Seed
    int width = 0, height = 0;  // Size
    std::string file;     // Dump, Shot
};

// On failure `error` reads "line N: reason" and the result is false.
bool parse_script(std::string_view text, std::vector<ScriptCommand>& out, std::string& error);
// A script file, or a picture saved by F12, whose recording is its script.
// False once it has said on standard error why not.
bool load_script(const std::string& path, std::vector<ScriptCommand>& script);

// The virtual-key code a script names, or 0 when the name is not a key.
int script_key_code(std::string_view name);
// The name a script gives that key code, as parse_script reads it back.
std::string script_key_name(int code);

// The keys and mouse a script's commands set, turned into one StepInput per step.
struct ScriptInput {
    engine::InputState state;
    std::array<bool, engine::kKeyCount> press_once{};
};
// Mouse, Down, Up and Press change the input of the steps that follow; other commands nothing.
void script_input_apply(ScriptInput& input, const ScriptCommand& command);
engine::StepInput script_input_take(ScriptInput& input);

// The settings a script fixes before its first step, and how many steps it runs.
struct ScriptSummary {
    std::optional<uint64_t> seed;
    int width = 0, height = 0;  // 0: not given
    uint64_t steps = 0;
};
ScriptSummary script_summary(const std::vector<ScriptCommand>& script);

}  // namespace app
