// The page's keys by the desktop's rule: letters by the layout's label,
// by position only where the layout types no Latin letter, the rest by position.
#include <gtest/gtest.h>

#include <string>

#include "engine/input.h"
#include "web/web_keys.h"

namespace {

struct Case {
    const char* what;
    const char* code;  // KeyboardEvent.code: the key's place on a US keyboard
    const char* key;   // KeyboardEvent.key: what the layout types there
    int vk;
};

TEST(WebKeys, FollowTheDesktopsRule) {
    const Case cases[] = {
        {"a US A", "KeyA", "a", 'A'},
        {"A with shift held", "KeyA", "A", 'A'},
        {"AZERTY's A, where US has Q", "KeyQ", "a", 'A'},
        {"AZERTY's Q, where US has A", "KeyA", "q", 'Q'},
        {"AZERTY's M, on a sign's place", "Semicolon", "m", 'M'},
        {"Cyrillic: by position", "KeyA", "\xd1\x84", 'A'},
        {"Greek: by position", "KeyQ", "\xcf\x82", 'Q'},
        {"a sign on a letter's place", "KeyM", ",", 0},
        {"a digit", "Digit1", "1", '1'},
        {"AZERTY's digit row without shift", "Digit2", "\xc3\xa9", '2'},
        {"the keypad", "Numpad1", "1", 0},
        {"space", "Space", " ", engine::kVkSpace},
        {"left shift", "ShiftLeft", "Shift", engine::kVkShift},
        {"right shift", "ShiftRight", "Shift", engine::kVkShift},
        {"Esc", "Escape", "Escape", engine::kVkEscape},
        {"F1", "F1", "F1", engine::kVkF1},
        {"F12", "F12", "F12", engine::kVkF12},
        {"a key the program does not use", "F2", "F2", 0},
        {"a dead key on a letter's place", "KeyA", "Dead", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(web::vk_from_web_key(c.code, c.key), c.vk) << c.what;
}

}  // namespace
