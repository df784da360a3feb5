// Keys as the program sees them.
#include <gtest/gtest.h>

#include <SDL2/SDL_scancode.h>

#include "engine/input.h"
#include "window/window.h"

namespace {

using namespace engine;

TEST(input, ScancodesMapToVirtualKeys) {
    struct Case {
        int scancode;
        int vk;
    };
    const Case cases[] = {
        {SDL_SCANCODE_A, 'A'},       {SDL_SCANCODE_M, 'M'},       {SDL_SCANCODE_Z, 'Z'},
        {SDL_SCANCODE_1, '1'},       {SDL_SCANCODE_9, '9'},       {SDL_SCANCODE_0, 48},
        {SDL_SCANCODE_SPACE, 32},    {SDL_SCANCODE_LSHIFT, 16},   {SDL_SCANCODE_RSHIFT, 16},
        {SDL_SCANCODE_ESCAPE, 27},   {SDL_SCANCODE_KP_0, 0},      {SDL_SCANCODE_KP_1, 0},
        {SDL_SCANCODE_KP_9, 0},      {SDL_SCANCODE_KP_ENTER, 0},  {SDL_SCANCODE_KP_PLUS, 0},
        {SDL_SCANCODE_RETURN, 0},    {SDL_SCANCODE_F1, 112}, {SDL_SCANCODE_F2, 0},        {SDL_SCANCODE_UNKNOWN, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(window::vk_from_scancode(c.scancode), c.vk) << "scancode " << c.scancode;
}

TEST(input, PressBetweenStepsIsSeenOnceAndHeld) {
    InputState live;
    input_key_down(live, 'A');
    input_key_up(live, 'A');
    input_mouse(live, 12, 34);
    StepInput first = input_take_step(live);
    EXPECT_TRUE(first.pressed['A']);
    EXPECT_TRUE(first.held['A']);
    EXPECT_EQ(first.mouse_x, 12);
    EXPECT_EQ(first.mouse_y, 34);
    StepInput second = input_take_step(live);
    EXPECT_FALSE(second.pressed['A']);
    EXPECT_FALSE(second.held['A']);

    input_key_down(live, kVkShift);
    input_key_down(live, kVkShift);  // a second down while held is no new press
    EXPECT_TRUE(input_take_step(live).pressed[kVkShift]);
    StepInput held = input_take_step(live);
    EXPECT_FALSE(held.pressed[kVkShift]);
    EXPECT_TRUE(held.held[kVkShift]);
}

}  // namespace
