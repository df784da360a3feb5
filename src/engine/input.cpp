#include "engine/input.h"

#include <SDL2/SDL_scancode.h>

namespace engine {

int vk_from_scancode(int sc) {
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + (sc - SDL_SCANCODE_A);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
    switch (sc) {
        case SDL_SCANCODE_0: return '0';
        case SDL_SCANCODE_SPACE: return kVkSpace;
        case SDL_SCANCODE_LSHIFT:
        case SDL_SCANCODE_RSHIFT: return kVkShift;
        case SDL_SCANCODE_ESCAPE: return kVkEscape;
        default: return 0;
    }
}

void input_key_down(InputState& input, int vk) {
    if (vk <= 0 || vk >= kKeyCount) return;
    if (!input.down[vk]) input.went_down[vk] = true;
    input.down[vk] = true;
}

void input_key_up(InputState& input, int vk) {
    if (vk <= 0 || vk >= kKeyCount) return;
    input.down[vk] = false;
}

void input_mouse(InputState& input, double x, double y) {
    input.mouse_x = x;
    input.mouse_y = y;
}

void input_release_all(InputState& input) { input.down.fill(false); }

StepInput input_take_step(InputState& input) {
    StepInput step;
    for (int k = 0; k < kKeyCount; ++k) {
        step.pressed[k] = input.went_down[k];
        step.held[k] = input.down[k] || input.went_down[k];
    }
    input.went_down.fill(false);
    step.mouse_x = input.mouse_x;
    step.mouse_y = input.mouse_y;
    return step;
}

}  // namespace engine
