// Keyboard and mouse, reported per step.
//
// Keys are Windows virtual-key codes: letters 65..90 as the layout labels the key
// (by position where it gives no Latin letter), whatever shift says; the rest by
// physical position: main-row digits 48..57, space 32, either shift 16, Esc 27.
// Keys of the numeric keypad, and all others but F1 (112) and F12 (123), map to nothing.
#pragma once
#include <array>
#include <cstdint>

namespace engine {

inline constexpr int kKeyCount = 256;
inline constexpr int kVkShift = 16, kVkEscape = 27, kVkSpace = 32, kVkF1 = 112, kVkF12 = 123;

// What the window system has reported since the last step.
struct InputState {
    std::array<bool, kKeyCount> down{};
    std::array<bool, kKeyCount> went_down{};  // went down since the last step
    double mouse_x = 0, mouse_y = 0;
};

// What one step sees. A key that went down and up again between two steps is
// still pressed, and held, in the next step.
struct StepInput {
    std::array<bool, kKeyCount> held{};
    std::array<bool, kKeyCount> pressed{};
    double mouse_x = 0, mouse_y = 0;
};

// The system's key repeat must not reach here: call key_down only for fresh presses.
void input_key_down(InputState& input, int vk);
void input_key_up(InputState& input, int vk);
void input_mouse(InputState& input, double x, double y);
// The window lost the keyboard: keys let go elsewhere must not stay held here.
void input_release_all(InputState& input);
StepInput input_take_step(InputState& input);

}  // namespace engine
