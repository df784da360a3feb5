// Reading a script from a file or a picture: the desktop's, since the page
// hands its scripts over as text.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/script.h"
#include "image/file_io.h"
#include "image/png_write.h"

namespace app {

bool load_script(const std::string& path, Script& script) {
    std::string text, error, cause;
    char head[8] = {};
    int fd = engine::open_regular(path, cause);
    ssize_t got = fd >= 0 ? ::read(fd, head, sizeof head) : -1;
    if (fd >= 0 && got < 0) cause = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    // A picture is read for its recording chunk only, not whole: a poster is
    // tens of megabytes of pixels.
    bool read = got >= 0;
    if (read && engine::png_signature(std::string_view(head, static_cast<size_t>(got)))) {
        if (!engine::png_read_text(path, kRecordingKey, text, error, kRecordingMostBytes)) {
            std::fprintf(stderr, "whorlcraft: %s\n", error.c_str());
            return false;
        }
    } else if (!read || !engine::read_regular_file(path, kScriptMostBytes, text, cause)) {
        std::fprintf(stderr, "whorlcraft: cannot read script '%s': %s\n", path.c_str(), cause.c_str());
        return false;
    }
    if (!parse_script(text, script, error)) {
        std::fprintf(stderr, "whorlcraft: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

}  // namespace app
