#include "web/web_keys.h"

#include "engine/input.h"

namespace web {

namespace {

// By position alone, as on a US keyboard.
int vk_from_code(std::string_view code) {
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') return code[3];
    if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') return code[5];
    if (code == "Space") return engine::kVkSpace;
    if (code == "ShiftLeft" || code == "ShiftRight") return engine::kVkShift;
    if (code == "Escape") return engine::kVkEscape;
    if (code == "F1") return engine::kVkF1;
    if (code == "F12") return engine::kVkF12;
    return 0;
}

}  // namespace

int vk_from_web_key(std::string_view code, std::string_view key) {
    if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') return 'A' + (key[0] - 'a');
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return key[0];
    bool letter_position = code.size() == 4 && code.starts_with("Key");
    // A layout's non-Latin letter (Cyrillic, Greek) is more than one byte of UTF-8.
    bool non_latin = !key.empty() && static_cast<unsigned char>(key[0]) >= 0x80;
    if (letter_position && non_latin) return vk_from_code(code);
    if (letter_position) return 0;  // the layout puts a sign there, not a letter
    return vk_from_code(code);
}

}  // namespace web
