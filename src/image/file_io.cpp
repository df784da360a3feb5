/*
 * Reads and writes whole files through plain descriptors. Reads pass through open_regular, which
 * checks the file's type before a byte is taken. Writes fill a new file from create_beside, sync
 * it and rename it over the target, so the target's name changes hands in one step.
 */
#include "image/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace engine {

int open_regular(const std::string& path, std::string& cause) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        cause = std::strerror(errno);
        return -1;
    }
    struct stat st {};
    // Asks the open descriptor rather than the path, so the file checked is the very one that is
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        cause = "not a regular file";
        return -1;
    }
    return fd;
}

bool read_regular_file(const std::string& path, size_t most, std::string& out, std::string& cause) {
    int fd = open_regular(path, cause);
    if (fd < 0) return false;
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Checked before appending, so `out` never exceeds `most`; a file of exactly `most` bytes
        // passes.
        if (n <= 0 || out.size() + static_cast<size_t>(n) > most) {
            if (n < 0) cause = std::strerror(errno);
            else if (n > 0) cause = "larger than " + std::to_string(most >> 20) + " MB";
            ::close(fd);
            return n == 0;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

int create_beside(const std::string& path, std::string& temporary) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[16];
        std::snprintf(tag, sizeof tag, ".%08x.part", static_cast<unsigned>(random()));
        temporary = path + tag;
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try; other errors go straight back in errno.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool write_file_whole(const std::string& path, std::string_view bytes, std::string& error) {
    std::string temporary;
    int fd = create_beside(path, temporary);
    bool ok = fd >= 0;
    while (ok && !bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        // A write of 0 bytes sets no errno, so one is supplied for the message.
        if (n == 0) errno = ENOSPC;
        if (ok) bytes.remove_prefix(static_cast<size_t>(n));
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    // Kept now, since close and unlink may overwrite errno.
    int saved = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) ok = false, saved = errno;
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false, saved = errno;
    if (!ok) {
        if (fd >= 0) ::unlink(temporary.c_str());
        error = "cannot write '" + path + "': " + std::strerror(saved);
    }
    return ok;
}

}  // namespace engine
