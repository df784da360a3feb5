// The session written as it is played, as a script of the program's own
// language: the seed and room size first, then for every step the mouse moves
// and key changes the simulation saw (but Esc, which only ends it), and the
// steps. Replayed with --script it gives the same state at every step.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/input.h"

namespace app {

struct Recorder {
    std::string text;  // the whole recording so far; a saved picture carries it
    // What a replay's scripted input holds before the next step.
    std::array<bool, engine::kKeyCount> down{};
    double mouse_x = 0, mouse_y = 0;
    uint64_t pending_steps = 0;  // steps since the last command, written as one `step N`

    // The file given with --record; none (-1) when only kept in memory.
    int fd = -1;
    std::string path;
    size_t written = 0;  // how much of `text` the file holds: always whole steps
    std::string failure;  // why writing stopped; empty while it goes on
    std::chrono::steady_clock::time_point last_flush{};
};

// Starts the file at `path`. False with one line in `error`.
bool recorder_open(Recorder& r, const std::string& path, std::string& error);
// The script's first lines: what the run was started with.
void recorder_begin(Recorder& r, std::string_view version, uint64_t seed, int width, int height);
// The input one step is about to see; writes the file at least once a second.
void recorder_step(Recorder& r, const engine::StepInput& in);
// A command that is not input (the pattern surface lost), before the next step.
void recorder_command(Recorder& r, std::string_view line);
// The recording up to now, every step included, as a script.
std::string recorder_script(const Recorder& r);
// Writes what the file does not have yet, as whole steps: a write that fails
// part way is cut back to the last whole step. False with `error`, giving the
// system's reason, once writing fails.
bool recorder_flush(Recorder& r, std::string& error);
// Flushes and closes the file.
bool recorder_close(Recorder& r, std::string& error);

}  // namespace app
