// One line of progress on a terminal for long headless work: steps done of
// the total, steps a second, time left. Nothing when standard error is not a
// terminal, so logs and pipes stay clean.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace app {

struct Progress {
    bool shown = false;  // a terminal to draw on, and a total to count to
    uint64_t total = 0;
    std::FILE* out = nullptr;
    std::chrono::steady_clock::time_point start{}, last{};
    bool drawn = false;
};

void progress_start(Progress& p, uint64_t total_steps, std::FILE* out, bool is_terminal);
// Redraws the line a few times a second.
void progress_update(Progress& p, uint64_t done);
// Clears the line, so what follows starts on a clean one.
void progress_end(Progress& p);

// The line itself, for `done` of `total` after `seconds`.
std::string progress_text(uint64_t done, uint64_t total, double seconds);

}  // namespace app
