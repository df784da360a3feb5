// Keys as the page's KeyboardEvent gives them, turned into the engine's
// virtual-key codes by the desktop's rule: letters by the label of the user's
// layout (`key`), falling back to the US position (`code`) only where the
// layout types no Latin character there; digits, space, shift, Esc, F1 and
// F12 by position; the keypad and everything else to nothing.
#pragma once
#include <string_view>

namespace web {

// 0 for a key the program does not use.
int vk_from_web_key(std::string_view code, std::string_view key);

}  // namespace web
