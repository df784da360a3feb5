// Files read and written so that no name the user can plant (a FIFO, a
// device, a link beside the target) hangs the program, floods its memory or
// steers a write elsewhere.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

// Opens `path` for reading without blocking (a FIFO opens at once) and only
// when it is a regular file. -1 with `cause` ("not a regular file", strerror).
int open_regular(const std::string& path, std::string& cause);

// The whole of the regular file at `path`, at most `most` bytes. False with
// `cause`: the system's reason, "not a regular file" or "larger than N MB".
bool read_regular_file(const std::string& path, size_t most, std::string& out, std::string& cause);

// A new file in `path`'s folder under a random name ("path.1a2b3c4d.part"),
// made with O_EXCL and O_NOFOLLOW so nothing planted there is written through.
// The descriptor, or -1 with errno set.
int create_beside(const std::string& path, std::string& temporary);

// Writes `bytes` beside `path`, then puts the file in its place, so a failure
// keeps what stood there. False with `error`: "cannot write 'PATH': cause".
bool write_file_whole(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace engine
