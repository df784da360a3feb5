#include "palettes/palette_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#define WHORL_OPENAT2 1
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "engine/colour.h"
#include "engine/number_text.h"

namespace palettes {
namespace {

constexpr int kValues = 3 * kEntries;
constexpr size_t kMostNameBytes = 4096;  // PATH_MAX: a longer name opens nothing
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_line_end(char c) { return c == '\r' || c == '\n'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || is_line_end(c); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Messages are one line even when a name carries control bytes, and short
// even when a name is not.
std::string printable(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    constexpr size_t kMost = 200;
    std::string out;
    for (size_t i = 0; i < text.size() && i < kMost; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > kMost) out += "...";
    return out;
}

// Nothing the program reads is larger: the list of names and a palette of
// 768 numbers are a few kilobytes; a link to /dev/zero never ends.
constexpr size_t kMostBytes = size_t{4} << 20;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens `relative` inside `dir`, the way the name rule means it: links that
// stay inside are followed, links that leave are refused like "..". Without a
// blocking open (a FIFO would wait forever for a writer).
int open_beneath(const std::string& dir, const std::string& relative) {
    Fd base;
    base.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base.fd < 0) return -1;
#if !defined(WHORL_OPENAT2)
    // No openat2 (WebAssembly): one component at a time, never through a link;
    // a link's target is walked the same way, so links that stay inside are
    // followed and "..", an absolute name or a link out of the folder refused.
    std::vector<std::string> todo;  // the components still to walk, the next one last
    auto push_path = [&todo](const std::string& path) {
        if (path.empty() || path.front() == '/') return false;
        std::vector<std::string> parts;
        for (size_t at = 0; at <= path.size();) {
            size_t slash = std::min(path.find('/', at), path.size());
            std::string part = path.substr(at, slash - at);
            if (part == "..") return false;
            if (!part.empty() && part != ".") parts.push_back(std::move(part));
            at = slash + 1;
        }
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
        return true;
    };
    if (!push_path(relative)) {
        errno = EXDEV;
        return -1;
    }
    if (todo.empty()) return ::dup(base.fd);
    for (int links = 0;;) {
        std::string part = std::move(todo.back());
        todo.pop_back();
        const bool last = todo.empty();
        int fd = ::openat(base.fd, part.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | (last ? 0 : O_DIRECTORY));
        if (fd >= 0) {
            if (last) return fd;
            ::close(base.fd);
            base.fd = fd;
            continue;
        }
        const int failed = errno;
        char target[kMostNameBytes];
        ssize_t n = ::readlinkat(base.fd, part.c_str(), target, sizeof target - 1);
        if (n < 0) {
            errno = failed;  // not a link: the open's own failure
            return -1;
        }
        target[n] = '\0';
        constexpr int kMostLinks = 40;  // as the kernel's own limit
        if (++links > kMostLinks || !push_path(target)) {
            errno = EXDEV;
            return -1;
        }
    }
#else
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    auto fd = static_cast<int>(::syscall(SYS_openat2, base.fd, relative.c_str(), &how, sizeof how));
    if (fd >= 0 || errno != ENOSYS) return fd;
    // A kernel before 5.6: open, then ask where the name led.
    fd = ::openat(base.fd, relative.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    std::error_code ec;
    auto where = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    auto root = std::filesystem::canonical(dir, ec);
    auto rel = where.lexically_relative(root);
    if (ec || rel.empty() || *rel.begin() == "..") {
        ::close(fd);
        errno = EXDEV;
        return -1;
    }
    return fd;
#endif
}

enum class Read { Ok, Missing, Outside, NotAFile, TooLarge };

std::string read_problem(Read r) {
    switch (r) {
        case Read::Ok: return {};
        case Read::Missing: return "cannot be opened";
        case Read::Outside: return "leads outside the Palettes folder";
        case Read::NotAFile: return "is not a regular file";
        case Read::TooLarge: return "is larger than " + std::to_string(kMostBytes >> 20) + " MB";
    }
    return {};
}

// The whole of a regular file inside `dir`, at most kMostBytes.
Read read_whole_file(const std::string& dir, const std::string& relative, std::string& out) {
    Fd f;
    f.fd = open_beneath(dir, relative);
    if (f.fd < 0) return errno == EXDEV ? Read::Outside : Read::Missing;
    struct stat st{};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Read::NotAFile;
    if (static_cast<unsigned long long>(st.st_size) > kMostBytes) return Read::TooLarge;
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Read::Missing;
        if (n == 0) return Read::Ok;
        if (out.size() + static_cast<size_t>(n) > kMostBytes) return Read::TooLarge;  // grew while read
        out.append(buf, static_cast<size_t>(n));
    }
}

// What strtod would give for a number too large or too small for a double:
// the digits decide which by the power of ten of the leading significant digit.
double out_of_range_value(bool negative, std::string_view int_digits, std::string_view frac_digits,
                          long long exponent) {
    long long lead = 0;
    auto first = int_digits.find_first_not_of('0');
    if (first != std::string_view::npos) {
        lead = static_cast<long long>(int_digits.size() - first) - 1;
    } else {
        auto k = frac_digits.find_first_not_of('0');
        lead = -static_cast<long long>(k == std::string_view::npos ? frac_digits.size() : k) - 1;
    }
    double magnitude = lead + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

// Reads the longest decimal number at the start of `text`; false when there is none.
bool scan_number(std::string_view text, double& value) {
    std::size_t p = 0;
    const std::size_t n = text.size();
    bool negative = false;
    if (p < n && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    const std::size_t body = p;  // from_chars takes a '-' but no '+'
    const std::size_t int_begin = p;
    while (p < n && is_digit(text[p])) ++p;
    const std::string_view int_digits = text.substr(int_begin, p - int_begin);
    std::string_view frac_digits;
    if (p < n && text[p] == '.') {
        const std::size_t frac_begin = ++p;
        while (p < n && is_digit(text[p])) ++p;
        frac_digits = text.substr(frac_begin, p - frac_begin);
    }
    if (int_digits.empty() && frac_digits.empty()) return false;

    long long exponent = 0;
    if (p < n && (text[p] == 'e' || text[p] == 'E')) {
        std::size_t q = p + 1;
        bool exp_negative = false;
        if (q < n && (text[q] == '+' || text[q] == '-')) {
            exp_negative = text[q] == '-';
            ++q;
        }
        if (q < n && is_digit(text[q])) {
            // Saturate: beyond this the exponent only matters for its sign.
            for (; q < n && is_digit(text[q]); ++q) {
                if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[q] - '0');
            }
            if (exp_negative) exponent = -exponent;
            p = q;
        }
    }

    const char* begin = text.data() + body;
    const char* end = text.data() + p;
    double parsed = 0.0;
    auto result = engine::parse_double(begin, end, parsed);
    if (result.ec == std::errc::result_out_of_range) {
        value = out_of_range_value(negative, int_digits, frac_digits, exponent);
    } else if (result.ec != std::errc() || result.ptr != end) {
        return false;  // cannot happen for what was scanned, but never trust it blindly
    } else {
        value = negative ? -parsed : parsed;
    }
    return true;
}

// A drive letter ("C:") makes a Windows name absolute, even without a separator.
bool has_drive_letter(std::string_view name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

bool has_parent_component(std::string_view name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        if (name.substr(start, slash - start) == "..") return true;
        start = slash + 1;
    }
    return false;
}

void clear(Channel& fr, Channel& fg, Channel& fb) {
    fr.fill(0.0);
    fg.fill(0.0);
    fb.fill(0.0);
}

int wrap_entry(int i) { return ((i % kEntries) + kEntries) % kEntries; }

}  // namespace

// CR LF counts as one line end, so lists saved on Windows read like any other.
std::vector<std::string> parse_palette_list(std::string_view bytes) {
    if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) bytes.remove_prefix(kByteOrderMark.size());
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = pos;
        while (end < bytes.size() && !is_line_end(bytes[end])) ++end;
        names.emplace_back(bytes.substr(pos, end - pos));
        if (end == bytes.size()) break;
        pos = end + 1;
        if (bytes[end] == '\r' && pos < bytes.size() && bytes[pos] == '\n') ++pos;
    }
    return names;
}

int parse_palette_values(std::string_view bytes, Channel& fr, Channel& fg, Channel& fb) {
    clear(fr, fg, fb);
    // Text editors on Windows save palettes with a byte-order mark; it is no value.
    if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) bytes.remove_prefix(kByteOrderMark.size());
    Channel* channels[3] = {&fr, &fg, &fb};
    std::size_t pos = 0;
    for (int v = 0; v < kValues; ++v) {
        while (pos < bytes.size() && is_blank(bytes[pos])) ++pos;
        if (pos == bytes.size()) return v;  // the rest stay 0
        double value = 0.0;  // stays 0 on a line that does not start with a number
        scan_number(bytes.substr(pos), value);
        (*channels[v % 3])[static_cast<std::size_t>(v / 3)] = value;
        while (pos < bytes.size() && !is_line_end(bytes[pos])) ++pos;
        if (pos < bytes.size()) ++pos;
    }
    return kValues;
}

ListRead read_palette_list(const std::string& palettes_dir) {
    ListRead read;
    const std::string path = (std::filesystem::path(palettes_dir) / "list.txt").string();
    std::string bytes;
    if (Read r = read_whole_file(palettes_dir, "list.txt", bytes); r != Read::Ok) {
        read.problem = "cannot read the palette list " + printable(path) + ": it " + read_problem(r);
        return read;
    }
    read.names = parse_palette_list(bytes);
    // A name longer than any file name can be is no name: refused, said once.
    size_t refused = 0;
    for (std::string& name : read.names)
        if (name.size() > kMostNameBytes) {
            name.clear();
            ++refused;
        }
    if (read.names.empty()) read.problem = "the palette list " + printable(path) + " names no palettes";
    else if (refused)
        read.warning = "the palette list " + printable(path) + " has " + std::to_string(refused) +
                       " line(s) longer than " + std::to_string(kMostNameBytes) + " bytes; they name nothing";
    return read;
}

std::string palette_path(const std::string& palettes_dir, const std::string& name) {
    std::string relative = name;
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    // A NUL would cut the name short at the system call, opening something else.
    if (relative.find('\0') != std::string::npos) return {};
    if (!relative.empty() && relative.front() == '/') return {};
    if (has_drive_letter(relative) || has_parent_component(relative)) return {};
    return (std::filesystem::path(palettes_dir) / relative).string();
}

std::string read_palette_file(const std::string& palettes_dir, const std::string& name, Channel& fr,
                              Channel& fg, Channel& fb) {
    clear(fr, fg, fb);
    const std::string path = palette_path(palettes_dir, name);
    if (path.empty()) {
        return "palette " + printable(name) + " points outside the Palettes folder; not opened, loaded as black";
    }
    std::string bytes;
    std::string relative = path.substr(palettes_dir.size() + (palettes_dir.ends_with('/') ? 0 : 1));
    if (Read r = read_whole_file(palettes_dir, relative, bytes); r != Read::Ok)
        return "palette " + printable(path) + " " + read_problem(r) + "; loaded as black";
    int values = parse_palette_values(bytes, fr, fg, fb);
    if (values < kValues) {
        // Still loaded: the missing values read as 0, but the user should know why it looks dark.
        return "palette " + printable(path) + " holds " + std::to_string(values) + " of " + std::to_string(kValues) +
               " values; the rest read as 0";
    }
    return {};
}

void builtin_palette(Channel& fr, Channel& fg, Channel& fb) {
    for (int i = 0; i < kEntries; ++i) {
        const auto k = static_cast<std::size_t>(i);
        fr[k] = fg[k] = fb[k] = static_cast<double>(i);
    }
}

// Entry numbers wrap, so a rotated index needs no care from the caller.
double entry_colour(const Channel& fr, const Channel& fg, const Channel& fb, int i) {
    const auto k = static_cast<std::size_t>(wrap_entry(i));
    return engine::make_colour_rgb(fr[k], fg[k], fb[k]);
}

double inverse_colour(const Channel& fr, const Channel& fg, const Channel& fb, int k) {
    const auto e = static_cast<std::size_t>(wrap_entry(k));
    return engine::make_colour_rgb(std::trunc(255.0 - fr[e]), std::trunc(255.0 - fg[e]), std::trunc(255.0 - fb[e]));
}

void strip_pixels(const Channel& fr, const Channel& fg, const Channel& fb, uint8_t* rgba_out) {
    for (int c = 0; c < kEntries; ++c) {
        // The one rule every drawn colour follows, so wild values are defined here too.
        const uint32_t rgba = engine::colour_to_rgba8(entry_colour(fr, fg, fb, c), 1.0);
        uint8_t* px = rgba_out + 4 * c;
        px[0] = static_cast<uint8_t>(rgba & 0xFF);
        px[1] = static_cast<uint8_t>((rgba >> 8) & 0xFF);
        px[2] = static_cast<uint8_t>((rgba >> 16) & 0xFF);
        px[3] = static_cast<uint8_t>(rgba >> 24);
    }
}

}  // namespace palettes
