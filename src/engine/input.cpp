/*
 * Folds key and mouse reports into one InputState and hands out a StepInput snapshot on request,
 * clearing the press marks each time.
 */
#include "engine/input.h"

namespace engine {

void input_key_down(InputState& input, int vk) {
    if (vk <= 0 || vk >= kKeyCount) return;
    // A repeated report for a key already down marks no new press.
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

// Press marks survive, so the next step still sees them.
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
