// Keys as the program sees them.
#include <gtest/gtest.h>

#include <SDL2/SDL_keycode.h>
#include <SDL2/SDL_scancode.h>

#include "engine/input.h"
#include "window/window.h"

namespace {

using namespace engine;

// Looks up by position alone, without a layout. A result of 0 means the program has no virtual key
// for that scancode, as for the keypad, Return and F2, while both Shift keys share 16.
TEST(input, ScancodesMapToVirtualKeys) {
    struct Case {
        int scancode;
        int vk;
    };
    // SDL numbers the digit row 1 to 9 and then 0, so a plain offset from '1' would turn the 0 key
    // into 58 instead of 48; the row for 0 catches that.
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

// Letters by the label of the user's layout, the rest by position.
TEST(input, KeysFollowTheLayoutsLettersAndKeepTheirPositionsOtherwise) {
    struct Case {
        // Only labels a failure; the lookup gets just the scancode and the keycode.
        const char* layout;
        int scancode, keycode;  // the key's position and what the layout types there
        int vk;
    };
    // On "fr" the M position types a comma and must give 0, not fall back to 'M', because the
    // semicolon position already gives 'M' there. Digits do keep their position: the 1 key types
    // '&' and still gives '1'.
    const Case cases[] = {
        {"us", SDL_SCANCODE_A, 'a', 'A'},      {"us", SDL_SCANCODE_Q, 'q', 'Q'},
        {"us", SDL_SCANCODE_1, '1', '1'},      {"us", SDL_SCANCODE_SPACE, ' ', 32},
        {"fr", SDL_SCANCODE_Q, 'a', 'A'},      {"fr", SDL_SCANCODE_A, 'q', 'Q'},
        {"fr", SDL_SCANCODE_W, 'z', 'Z'},      {"fr", SDL_SCANCODE_Z, 'w', 'W'},
        {"fr", SDL_SCANCODE_SEMICOLON, 'm', 'M'}, {"fr", SDL_SCANCODE_M, ',', 0},
        {"fr", SDL_SCANCODE_1, '&', '1'},      {"fr", SDL_SCANCODE_0, 0xE0, '0'},
        {"de", SDL_SCANCODE_Y, 'z', 'Z'},      {"de", SDL_SCANCODE_Z, 'y', 'Y'},
        {"de", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 27}, {"de", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, 16},
        {"ru", SDL_SCANCODE_A, 0x444, 'A'},    // no Latin letter there: the US position
        {"us", SDL_SCANCODE_KP_1, SDLK_KP_1, 0}, {"fr", SDL_SCANCODE_KP_0, SDLK_KP_0, 0},
        {"us", SDL_SCANCODE_F1, SDLK_F1, 112},
    };
    for (const Case& c : cases)
        EXPECT_EQ(window::vk_from_key(c.scancode, c.keycode), c.vk) << c.layout << " scancode " << c.scancode;
}

TEST(input, PressBetweenStepsIsSeenOnceAndHeld) {
    InputState live;
    // Down and up both arrive before a step is taken, yet that step must report the key as pressed
    // and held, or a quick tap would be lost.
    input_key_down(live, 'A');
    input_key_up(live, 'A');
    input_mouse(live, 12, 34);
    StepInput first = input_take_step(live);
    EXPECT_TRUE(first.pressed['A']);
    EXPECT_TRUE(first.held['A']);
    EXPECT_EQ(first.mouse_x, 12);
    EXPECT_EQ(first.mouse_y, 34);
    // No events came in between, so this shows that taking a step uses up the tap.
    StepInput second = input_take_step(live);
    EXPECT_FALSE(second.pressed['A']);
    EXPECT_FALSE(second.held['A']);

    input_key_down(live, kVkShift);
    input_key_down(live, kVkShift);  // a second down while held is no new press
    EXPECT_TRUE(input_take_step(live).pressed[kVkShift]);
    // Shift was never released, so held outlives the step that used up the press.
    StepInput held = input_take_step(live);
    EXPECT_FALSE(held.pressed[kVkShift]);
    EXPECT_TRUE(held.held[kVkShift]);
}

}  // namespace
