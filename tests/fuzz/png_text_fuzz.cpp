// Feeds arbitrary bytes, as a file, to the PNG recording reader with a small
// length cap and checks what must always hold: it ends, the text it gives is
// within the cap, and a refusal is one line.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/png_write.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

constexpr size_t kCap = 64 << 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int fd = ::memfd_create("png_text_fuzz", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    check(fd >= 0);
    check(::ftruncate(fd, 0) == 0);
    check(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    std::string text, error;
    if (engine::png_read_text(path, "Whorlcraft recording", text, error, kCap)) {
        check(text.size() <= kCap);
    } else {
        check(!error.empty());
        check(error.find('\n') == std::string::npos);
    }
    return 0;
}
