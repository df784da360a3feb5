// Feeds arbitrary bytes to the script parser and checks what must always
// hold: a failure names its line, a parsed script is a few times smaller than
// its text allows, and what it holds is what a script can say.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/script.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    app::Script script;
    std::string error;
    if (!app::parse_script(text, script, error)) {
        check(error.rfind("line ", 0) == 0);
        check(error.find('\n') == std::string::npos);
        return 0;
    }
    // The shortest command is four bytes and the next needs a line end first.
    check(script.size() * 5 <= size + 1);
    int last_line = 0;
    using K = app::ScriptCommand::Kind;
    for (const app::ScriptCommand& c : script) {
        check(c.line >= last_line && c.line >= 1);
        last_line = c.line;
        if (c.kind == K::Down || c.kind == K::Up || c.kind == K::Press) {
            check(c.key >= 1 && c.key <= 255);
            check(app::script_key_code(app::script_key_name(c.key)) == c.key);
        }
        if (c.kind == K::Dump || c.kind == K::Shot || c.kind == K::Picture) {
            // The rest of its line: spaces inside, none around, never a comment or a line end.
            check(!c.file.empty());
            check(c.file.find_first_of(std::string_view("\r\n#\0", 4)) == std::string::npos);
            check(!std::isspace(static_cast<unsigned char>(c.file.front())) &&
                  !std::isspace(static_cast<unsigned char>(c.file.back())));
        }
        if (c.kind == K::Size) check(c.width >= 1 && c.width <= 16384 && c.height >= 1 && c.height <= 16384);
    }
    app::ScriptSummary summary = app::script_summary(script);
    (void)summary;
    return 0;
}
