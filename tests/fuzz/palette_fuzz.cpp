// Feeds arbitrary bytes to both palette parsers and checks what must always
// hold: names carry no line ends, refused paths stay refused, colours and the
// strip can be made from whatever was read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "palettes/palette_files.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool has_parent_component(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (path.substr(start, slash - start) == "..") return true;
        start = slash + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::size_t total = 0;
    for (const std::string& name : palettes::parse_palette_list(bytes)) {
        check(name.find_first_of("\r\n") == std::string::npos);
        total += name.size();
        const std::string path = palettes::palette_path("pal", name);
        if (path.empty()) continue;
        check(path.rfind("pal/", 0) == 0);
        check(!has_parent_component(path));
        check(path.find('\0') == std::string::npos);
    }
    check(total <= size);

    palettes::Channel r, g, b;
    palettes::parse_palette_values(bytes, r, g, b);
    uint8_t strip[4 * palettes::kEntries];
    palettes::strip_pixels(r, g, b, strip);
    double sum = 0;
    for (int i = 0; i < palettes::kEntries; ++i) {
        check(strip[4 * i + 3] == 255);
        sum += palettes::entry_colour(r, g, b, i) + palettes::inverse_colour(r, g, b, i);
    }
    volatile double keep = sum;  // keeps the colour calls from being dropped
    (void)keep;
    return 0;
}
