// Scripts that drive a run: one command a line, `#` starts a comment.
//
//   mouse X Y      the mouse stands at room point (X, Y) from the next step on
//   down KEY       the key is held from the next step on (it goes down: one press)
//   up KEY         the key is released
//   press KEY      the key goes down for the next step only
//   step [N]       run N full steps, draw included (default 1)
//   dump FILE      write the state after the last step as JSON
//   shot FILE      write the last frame shown as a PNG
//   picture FILE   write the last frame as F12 saves it: no HUD, the recipe inside
//   lose-surface   the pattern surface is lost before the next frame
//   seed N         the run's seed (before the first step; --seed wins)
//   size WxH       the room's size (before the first step; --size wins)
//
// FILE is the rest of the line, spaces included.
// KEY is a letter or digit (either case), a virtual-key code of two or more
// digits (08 is code 8, 8 the digit), or one of space, shift, esc, numpad0..numpad9.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/input.h"

namespace app {

// One command as the run reads it.
struct ScriptCommand {
    enum class Kind : uint8_t { Mouse, Down, Up, Press, Step, Dump, Shot, Picture, LoseSurface, Seed, Size };
    Kind kind;
    int line = 0;
    double x = 0, y = 0;  // Mouse
    int key = 0;          // Down, Up, Press
    uint64_t count = 1;   // Step; the seed for Seed
    int width = 0, height = 0;  // Size
    std::string file;     // Dump, Shot, Picture
};

// A parsed script, held packed: a command takes 16 bytes (a mouse move 32)
// however it was written, and its line is at least 5 (10) bytes of text, so
// a script never takes more than a few times its text. Commands are read back one at a time.
class Script {
public:
    size_t size() const { return packed_.size(); }
    bool empty() const { return packed_.empty(); }
    ScriptCommand operator[](size_t i) const;

    struct Iterator {
        const Script* script;
        size_t at;
        ScriptCommand operator*() const { return (*script)[at]; }
        Iterator& operator++() { return ++at, *this; }
        bool operator!=(const Iterator& o) const { return at != o.at; }
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

private:
    friend bool parse_script(std::string_view, Script&, std::string&);
    struct Packed {
        ScriptCommand::Kind kind;
        uint8_t key;
        uint32_t line;
        uint64_t a;  // Step, Seed: the count; Mouse: where x and y are in numbers_; Size: width << 32 | height;
                     // Dump, Shot, Picture: where the name is in files_ << 32 | its length
    };
    std::vector<Packed> packed_;
    std::vector<double> numbers_;  // the mouse's x and y, a pair for each mouse command
    std::string files_;            // the file names of dump, shot and picture, one after another
};

// The PNG text chunk that holds a saved picture's recording; --script reads it back.
inline constexpr const char* kRecordingKey = "Whorlcraft recording";

// The most a script file may hold, and a picture's recording (its text, and its chunk packed).
inline constexpr size_t kScriptMostBytes = size_t{64} << 20;
inline constexpr size_t kRecordingMostBytes = size_t{16} << 20;

// On failure `error` reads "line N: reason" and the result is false; a NUL
// byte anywhere is such a failure.
bool parse_script(std::string_view text, Script& out, std::string& error);
// A script file, or a picture saved by F12, whose recording is its script:
// only a regular file, at most kScriptMostBytes (a picture's recording at most
// kRecordingMostBytes). False once it has said on standard error why not.
bool load_script(const std::string& path, Script& script);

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
ScriptSummary script_summary(const Script& script);

}  // namespace app
