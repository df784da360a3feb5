#include "app/script.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace app {

namespace {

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

bool parse_number(std::string_view s, double& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

// A word of the script as an error shows it: cut short, with control and
// non-ASCII bytes escaped, so a bad script cannot flood or steer the terminal.
std::string shown(std::string_view w) {
    constexpr size_t kMost = 40;
    std::string r;
    for (size_t i = 0; i < w.size() && i < kMost; ++i) {
        auto c = static_cast<unsigned char>(w[i]);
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

int script_key_code(std::string_view name) {
    std::string n = lower(name);
    if (n.size() == 1) {
        char c = n[0];
        if (c >= 'a' && c <= 'z') return 'A' + (c - 'a');
        if (c >= '0' && c <= '9') return c;
        return 0;
    }
    if (n == "space") return 32;
    if (n == "shift") return 16;
    if (n == "esc") return 27;
    if (n == "f1") return 112;
    if (n.size() == 7 && n.starts_with("numpad") && n[6] >= '0' && n[6] <= '9') return 96 + (n[6] - '0');
    bool digits = !n.empty();
    for (char c : n) digits = digits && c >= '0' && c <= '9';
    if (digits) {
        int code = 0;
        auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), code);
        if (ec == std::errc() && end == n.data() + n.size() && code >= 1 && code <= 255) return code;
    }
    return 0;
}

bool parse_script(std::string_view text, std::vector<ScriptCommand>& out, std::string& error) {
    int line_no = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        // CR, LF and CRLF all end a line.
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
        ++line_no;
        if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        std::vector<std::string_view> w = split_words(line);
        if (w.empty()) {
            if (end == text.size()) break;
            continue;
        }
        auto fail = [&](const std::string& reason) {
            error = "line " + std::to_string(line_no) + ": " + reason;
            return false;
        };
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
            if (args == 1) {
                auto [e, ec] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), cmd.count);
                if (ec != std::errc() || e != w[1].data() + w[1].size())
                    return fail("step count must be a whole number, got '" + shown(w[1]) + "'");
            }
        } else if (verb == "dump" || verb == "shot") {
            if (args != 1) return fail(verb + " needs one file name");
            cmd.kind = verb == "dump" ? ScriptCommand::Kind::Dump : ScriptCommand::Kind::Shot;
            cmd.file = std::string(w[1]);
        } else if (verb == "lose-surface") {
            if (args != 0) return fail("lose-surface takes nothing");
            cmd.kind = ScriptCommand::Kind::LoseSurface;
        } else {
            return fail("unknown command '" + shown(w[0]) + "'");
        }
        out.push_back(std::move(cmd));
        if (end == text.size()) break;
    }
    return true;
}

}  // namespace app
