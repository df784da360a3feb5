/*
 * Turns script text into a compact list of commands, and those commands into the input of each
 * step. parse_script sends the whole text through parse_lines twice, first to check and count,
 * then to store each command packed into shared arrays, which Script's operator[] unpacks again by
 * kind. When a script is played, script_input_apply gathers mouse and key commands in a
 * ScriptInput until script_input_take hands them over as one step's input. Key names and codes
 * convert both ways, so a key written out by name can be read back.
 */
#include "app/script.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/number_text.h"

namespace app {

namespace {

// The words are views into `line`, not copies. The file commands depend on that: they take a name
// from the start of the second word to the end of the last, spaces between included.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// One leading plus is dropped. The rest must be used up to its last character, so "12px" fails,
// and infinity and NaN are refused.
bool parse_number(std::string_view s, double& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto [end, ec] = engine::parse_double(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

// A word of the script as an error shows it: cut short, with control and
// non-ASCII bytes escaped, so a bad script cannot flood or steer the terminal.
std::string shown(std::string_view w) {
    // Counts bytes of the word, not of the result: with each byte escaped to four characters, 40
    // bytes become 160 before the dots.
    constexpr size_t kMost = 40;
    std::string r;
    for (size_t i = 0; i < w.size() && i < kMost; ++i) {
        auto c = static_cast<unsigned char>(w[i]);
        // The backslash is escaped too, so a literal "\x1b" in the script cannot be mistaken for
        // an escaped byte.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            r += static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789abcdef";
            r += "\\x";
            r += kHex[c >> 4];
            r += kHex[c & 15];
        }
    }
    if (w.size() > kMost) r += "...";
    return r;
}

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

}  // namespace

// Returns 0 for a name it does not know, which parse_lines reports as an error. Case does not
// matter.
int script_key_code(std::string_view name) {
    std::string n = lower(name);
    if (n.size() == 1) {
        char c = n[0];
        // Letters map to their upper-case code: "c" gives 65 + 2 = 67.
        if (c >= 'a' && c <= 'z') return 'A' + (c - 'a');
        if (c >= '0' && c <= '9') return c;
        return 0;
    }
    if (n == "space") return 32;
    if (n == "shift") return 16;
    if (n == "esc") return 27;
    if (n == "f1") return 112;
    if (n == "f12") return 123;
    if (n.size() == 7 && n.starts_with("numpad") && n[6] >= '0' && n[6] <= '9') return 96 + (n[6] - '0');
    // Two or more digits are a raw key code, while a single digit was already taken as the digit
    // key above: "5" gives 53, but "05" gives 5. The limit of 255 lets the code fit the uint8_t it
    // is packed into.
    bool digits = !n.empty();
    for (char c : n) digits = digits && c >= '0' && c <= '9';
    if (digits) {
        int code = 0;
        auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), code);
        if (ec == std::errc() && end == n.data() + n.size() && code >= 1 && code <= 255) return code;
    }
    return 0;
}

// The inverse of script_key_code: for codes 1 to 255 the name reads back as the same code.
std::string script_key_name(int code) {
    if (code >= 'A' && code <= 'Z') return std::string(1, static_cast<char>(code - 'A' + 'a'));
    if (code >= '0' && code <= '9') return std::string(1, static_cast<char>(code));
    switch (code) {
        case 32: return "space";
        case 16: return "shift";
        case 27: return "esc";
        case 112: return "f1";
        case 123: return "f12";
    }
    if (code >= 96 && code <= 105) return "numpad" + std::to_string(code - 96);
    // One digit names the digit key: a code below 10 takes two.
    return std::string(code < 10 ? "0" : "").append(std::to_string(code));  // appended: GCC 12's false -Wrestrict
}

// Changes only the pending input; commands that are not input fall through and are left to the
// caller. A press is kept apart from `state`, so it needs no matching up.
void script_input_apply(ScriptInput& in, const ScriptCommand& c) {
    using K = ScriptCommand::Kind;
    switch (c.kind) {
        case K::Mouse: engine::input_mouse(in.state, c.x, c.y); break;
        case K::Down: engine::input_key_down(in.state, c.key); break;
        case K::Up: engine::input_key_up(in.state, c.key); break;
        case K::Press: in.press_once[static_cast<size_t>(c.key)] = true; break;
        default: break;
    }
}

// Called once per step. Presses are laid over the step as both held and newly pressed, even for a
// key that is already down.
engine::StepInput script_input_take(ScriptInput& in) {
    engine::StepInput step = engine::input_take_step(in.state);
    for (size_t k = 0; k < in.press_once.size(); ++k)
        if (in.press_once[k]) step.held[k] = step.pressed[k] = true;
    // Without this a press would repeat at every later step. Several presses of one key before the
    // same step count as one.
    in.press_once.fill(false);
    return step;
}

ScriptSummary script_summary(const Script& script) {
    ScriptSummary s;
    for (const ScriptCommand& c : script) {
        using K = ScriptCommand::Kind;
        // A later seed or size replaces an earlier one.
        if (c.kind == K::Seed) s.seed = c.count;
        else if (c.kind == K::Size) s.width = c.width, s.height = c.height;
        else if (c.kind == K::Step) s.steps = c.count > UINT64_MAX - s.steps ? UINT64_MAX : s.steps + c.count;
    }
    return s;
}

// Builds the command afresh on each call. What `a` means depends on the kind, so these cases must
// match the packing in parse_script.
ScriptCommand Script::operator[](size_t i) const {
    const Packed& p = packed_[i];
    ScriptCommand c{};
    c.kind = p.kind, c.line = static_cast<int>(p.line), c.key = p.key;
    using K = ScriptCommand::Kind;
    switch (p.kind) {
        case K::Mouse: c.x = numbers_[size_t(p.a)], c.y = numbers_[size_t(p.a) + 1]; break;
        case K::Step:
        case K::Seed: c.count = p.a; break;
        // Width is in the high 32 bits and height in the low: 800x600 is stored as 800 << 32 |
        // 600.
        case K::Size: c.width = static_cast<int>(p.a >> 32), c.height = static_cast<int>(p.a & 0xffffffffu); break;
        case K::Dump:
        case K::Shot:
        // The high half is where the name starts in `files_`, the low half its length.
        case K::Picture: c.file = files_.substr(p.a >> 32, p.a & 0xffffffffu); break;
        default: break;
    }
    return c;
}

namespace {

// Reads `text` a line at a time; each command goes to `take`.
template <class Take>
bool parse_lines(std::string_view text, std::string& error, Take take) {
    int line_no = 0;
    bool stepped = false;  // seed and size must come before the first step
    size_t pos = 0;
    // Equality is allowed so that empty text, or text ending in a line break, gives one last empty
    // line, which ends the loop below.
    while (pos <= text.size()) {
        // CR, LF and CRLF all end a line.
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Skips the LF of a CRLF pair; otherwise it would count as an empty line and the line
        // numbers in errors would run ahead.
        if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
        ++line_no;
        auto fail = [&](const std::string& reason) {
            error = "line " + std::to_string(line_no) + ": " + reason;
            return false;
        };
        // A NUL would cut a file name short, and text after it is not what it seems.
        if (line.find('\0') != std::string_view::npos) return fail("a NUL byte, which no script holds");
        // A comment runs from the first '#' to the end of the line, so a file name cannot hold
        // one.
        if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        std::vector<std::string_view> w = split_words(line);
        if (w.empty()) {
            if (end == text.size()) break;
            continue;
        }
        ScriptCommand cmd{};
        cmd.line = line_no;
        std::string verb = lower(w[0]);
        size_t args = w.size() - 1;
        if (verb == "mouse") {
            if (args != 2) return fail("mouse needs two numbers: mouse X Y");
            cmd.kind = ScriptCommand::Kind::Mouse;
            if (!parse_number(w[1], cmd.x) || !parse_number(w[2], cmd.y))
                return fail("mouse needs two numbers, got '" + shown(w[1]) + " " + shown(w[2]) + "'");
        } else if (verb == "down" || verb == "up" || verb == "press") {
            if (args != 1) return fail(verb + " needs one key");
            cmd.kind = verb == "down" ? ScriptCommand::Kind::Down
                       : verb == "up" ? ScriptCommand::Kind::Up
                                      : ScriptCommand::Kind::Press;
            cmd.key = script_key_code(w[1]);
            if (cmd.key == 0) return fail("unknown key '" + shown(w[1]) + "'");
        } else if (verb == "step") {
            if (args > 1) return fail("step takes at most one count");
            cmd.kind = ScriptCommand::Kind::Step;
            // Even "step 0" counts as the first step and closes the part where seed and size may
            // stand.
            stepped = true;
            if (args == 1) {
                // The count is unsigned: a sign, a fraction or a value too large fails. With no
                // count given, the command keeps its initial one.
                auto [e, ec] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), cmd.count);
                if (ec != std::errc() || e != w[1].data() + w[1].size())
                    return fail("step count must be a whole number, got '" + shown(w[1]) + "'");
            }
        } else if (verb == "seed" || verb == "size") {
            if (stepped) return fail(verb + " must come before the first step");
            if (args != 1) return fail(verb == "seed" ? "seed needs one whole number" : "size needs WxH");
            std::string_view v = w[1];
            if (verb == "seed") {
                cmd.kind = ScriptCommand::Kind::Seed;
                auto [e, ec] = std::from_chars(v.data(), v.data() + v.size(), cmd.count);
                if (ec != std::errc() || e != v.data() + v.size())
                    return fail("seed must be a whole number, got '" + shown(v) + "'");
            } else {
                cmd.kind = ScriptCommand::Kind::Size;
                // Splits at the first x, so "800x600x2" fails because "600x2" is not a whole
                // number. At least 1 is required since room_size takes a width of 0 to mean that
                // the script gives no size.
                size_t x = v.find_first_of("xX");
                auto whole = [](std::string_view part, int& out_value) {
                    auto [e, ec] = std::from_chars(part.data(), part.data() + part.size(), out_value);
                    return ec == std::errc() && e == part.data() + part.size() && out_value >= 1 && out_value <= 16384;
                };
                if (x == std::string_view::npos || !whole(v.substr(0, x), cmd.width) || !whole(v.substr(x + 1), cmd.height))
                    return fail("size needs WxH with whole numbers from 1 to 16384, got '" + shown(v) + "'");
            }
        } else if (verb == "dump" || verb == "shot" || verb == "picture") {
            if (args == 0) return fail(verb + " needs one file name");
            cmd.kind = verb == "dump"   ? ScriptCommand::Kind::Dump
                       : verb == "shot" ? ScriptCommand::Kind::Shot
                                        : ScriptCommand::Kind::Picture;
            // The name is the rest of the line, so it may hold spaces.
            cmd.file.assign(w[1].data(), w.back().data() + w.back().size());
        } else if (verb == "lose-surface") {
            if (args != 0) return fail("lose-surface takes nothing");
            cmd.kind = ScriptCommand::Kind::LoseSurface;
        } else {
            return fail("unknown command '" + shown(w[0]) + "'");
        }
        take(cmd);
        if (end == text.size()) break;
    }
    return true;
}

}  // namespace

// Commands are added after what `out` already holds. Bad text fails in the counting pass, before
// `out` is touched.
bool parse_script(std::string_view text, Script& out, std::string& error) {
    // Counted first, so the commands are held without a growing vector's slack.
    size_t commands = 0, mice = 0, file_bytes = 0;
    if (!parse_lines(text, error, [&](const ScriptCommand& c) {
            ++commands, file_bytes += c.file.size(), mice += c.kind == ScriptCommand::Kind::Mouse;
        }))
        return false;
    out.packed_.reserve(out.packed_.size() + commands);
    out.numbers_.reserve(out.numbers_.size() + 2 * mice);
    out.files_.reserve(out.files_.size() + file_bytes);
    return parse_lines(text, error, [&](const ScriptCommand& c) {
        // `a` starts as the count, which step and seed keep; the lines below replace it for mouse,
        // size and file commands.
        Script::Packed p{c.kind, static_cast<uint8_t>(c.key), static_cast<uint32_t>(c.line), c.count};
        using K = ScriptCommand::Kind;
        if (c.kind == K::Mouse) p.a = out.numbers_.size(), out.numbers_.push_back(c.x), out.numbers_.push_back(c.y);
        if (c.kind == K::Size) p.a = uint64_t(c.width) << 32 | uint64_t(c.height);
        // The offset must be read before the name is appended: with 10 bytes stored, a 5-byte name
        // gets 10 << 32 | 5.
        if (!c.file.empty()) p.a = uint64_t(out.files_.size()) << 32 | c.file.size(), out.files_ += c.file;
        out.packed_.push_back(p);
    });
}

}  // namespace app
