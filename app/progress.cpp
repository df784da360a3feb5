/*
 * Keeps a single status line up to date on a terminal. progress_start decides whether anything is
 * shown and sets the clock, progress_update redraws at most every 250 ms with the text from
 * progress_text, and progress_end erases the line if one was drawn.
 */
#include "app/progress.h"

#include <cmath>

namespace app {

// For 50 of 200 steps after 10 seconds the rate is 5 and the share 25%; the 150 steps left then
// take 30 seconds. A zero time or total gives 0 instead of a division by zero.
std::string progress_text(uint64_t done, uint64_t total, double seconds) {
    char buf[160];
    double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    int percent = total ? static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total)) : 0;
    int n = std::snprintf(buf, sizeof buf, "step %llu of %llu (%d%%), %.0f steps/s",
                          static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), percent, rate);
    std::string s(buf, static_cast<size_t>(n > 0 ? n : 0));
    // Without a rate there is nothing to estimate from, and a finished run has no time left to
    // show.
    if (rate > 0 && done < total) {
        double left = static_cast<double>(total - done) / rate;
        if (left < 60) std::snprintf(buf, sizeof buf, ", %.0f s left", std::ceil(left));
        else if (left < 3600) std::snprintf(buf, sizeof buf, ", %d min %02d s left", static_cast<int>(left) / 60, static_cast<int>(left) % 60);
        else std::snprintf(buf, sizeof buf, ", %d h %02d min left", static_cast<int>(left) / 3600, static_cast<int>(left) / 60 % 60);
        s += buf;
    }
    return s;
}

void progress_start(Progress& p, uint64_t total, std::FILE* out, bool is_terminal) {
    p.shown = is_terminal && total > 0 && out;
    p.total = total;
    p.out = out;
    p.start = std::chrono::steady_clock::now();
    p.last = p.start - std::chrono::seconds(1);  // the first step shows the line at once
    p.drawn = false;
}

void progress_update(Progress& p, uint64_t done) {
    if (!p.shown) return;
    auto now = std::chrono::steady_clock::now();
    if (now - p.last < std::chrono::milliseconds(250)) return;
    p.last = now;
    double seconds = std::chrono::duration<double>(now - p.start).count();
    // \r and "erase to the end of the line": the line is rewritten in place.
    std::fprintf(p.out, "\r%s\033[K", progress_text(done, p.total, seconds).c_str());
    std::fflush(p.out);
    p.drawn = true;
}

void progress_end(Progress& p) {
    if (!p.shown || !p.drawn) return;
    std::fputs("\r\033[K", p.out);
    std::fflush(p.out);
    p.drawn = false;
}

}  // namespace app
