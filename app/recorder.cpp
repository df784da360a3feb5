#include "app/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/script.h"
#include "engine/number_text.h"

namespace app {

namespace {

void close_steps(Recorder& r) {
    if (r.pending_steps == 0) return;
    r.text += "step ";
    r.text += std::to_string(r.pending_steps);
    r.text += '\n';
    r.pending_steps = 0;
}

void key_line(Recorder& r, const char* verb, int key) {
    close_steps(r);
    r.text += verb;
    r.text += ' ';
    r.text += script_key_name(key);
    r.text += '\n';
}

}  // namespace

bool recorder_open(Recorder& r, const std::string& path, std::string& error) {
    r.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (r.fd < 0) {
        error = "--record: cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    r.path = path;
    r.last_flush = std::chrono::steady_clock::now();
    return true;
}

void recorder_begin(Recorder& r, std::string_view version, uint64_t seed, int width, int height) {
    r.text += "# Whorlcraft ";
    r.text += version;
    r.text += " recording: replay with whorlcraft --headless --script FILE\n";
    r.text += "seed " + std::to_string(seed) + "\n";
    r.text += "size " + std::to_string(width) + "x" + std::to_string(height) + "\n";
}

void recorder_step(Recorder& r, const engine::StepInput& in) {
    if (in.mouse_x != r.mouse_x || in.mouse_y != r.mouse_y) {
        close_steps(r);
        r.text += "mouse ";
        engine::append_shortest(r.text, in.mouse_x);
        r.text += ' ';
        engine::append_shortest(r.text, in.mouse_y);
        r.text += '\n';
        r.mouse_x = in.mouse_x;
        r.mouse_y = in.mouse_y;
    }
    for (int k = 1; k < engine::kKeyCount; ++k) {
        // Esc only ends the run, after its step: a replay ends at the script's
        // end anyway, and lines added after the recording are still run.
        if (k == engine::kVkEscape) continue;
        // A key pressed while a replay still holds it went up and down between steps.
        if (in.pressed[k] && r.down[k]) key_line(r, "up", k);
        if (in.pressed[k]) key_line(r, "down", k);
        else if (!in.held[k] && r.down[k]) key_line(r, "up", k);
        r.down[k] = in.held[k];
    }
    ++r.pending_steps;
    if (r.fd >= 0 && r.failure.empty() && std::chrono::steady_clock::now() - r.last_flush >= std::chrono::milliseconds(500)) {
        std::string ignored;
        recorder_flush(r, ignored);
    }
}

void recorder_command(Recorder& r, std::string_view line) {
    close_steps(r);
    r.text += line;
    r.text += '\n';
}

std::string recorder_script(const Recorder& r) {
    std::string s = r.text;
    if (r.pending_steps) s += "step " + std::to_string(r.pending_steps) + "\n";
    return s;
}

bool recorder_flush(Recorder& r, std::string& error) {
    if (r.fd < 0) return true;
    if (r.failure.empty()) {
        // The steps so far go out as a whole command, so the file always replays
        // up to its last whole step.
        close_steps(r);
        size_t at = r.written;
        while (at < r.text.size()) {
            ssize_t n = ::pwrite(r.fd, r.text.data() + at, r.text.size() - at, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                r.failure = n == 0 ? "nothing more could be written" : std::strerror(errno);
                // A line cut short would stop its replay: the file ends after the last whole step it holds.
                size_t keep = r.written;
                for (size_t end = at > r.written ? r.text.rfind('\n', at - 1) : std::string::npos;
                     end != std::string::npos && end >= r.written;) {
                    size_t start = end ? r.text.rfind('\n', end - 1) + 1 : 0;
                    if (r.text.compare(start, 5, "step ") == 0) {
                        keep = end + 1;
                        break;
                    }
                    if (start == 0) break;
                    end = start - 1;
                }
                if (::ftruncate(r.fd, static_cast<off_t>(keep)) != 0) {}  // nothing more to do if this fails too
                break;
            }
            at += static_cast<size_t>(n);
        }
        if (r.failure.empty()) r.written = at;
        r.last_flush = std::chrono::steady_clock::now();
    }
    if (r.failure.empty()) return true;
    error = "--record: cannot write '" + r.path + "': " + r.failure + " (it holds the steps up to then)";
    return false;
}

bool recorder_close(Recorder& r, std::string& error) {
    if (r.fd < 0) return true;
    bool ok = recorder_flush(r, error);
    if (::close(r.fd) != 0 && ok) {
        error = "--record: cannot write '" + r.path + "': " + std::strerror(errno);
        ok = false;
    }
    r.fd = -1;
    return ok;
}

}  // namespace app
