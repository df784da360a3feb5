// The window or off-screen context, and the events of the window system.
//
// With `headless` an EGL context on Mesa's surfaceless platform is made and
// nothing is shown; otherwise an SDL2 window with an OpenGL 3.3 core context,
// full screen at the display's size unless `windowed`.
#pragma once
#include <cstdint>
#include <string>

#include "engine/input.h"

namespace engine {

struct PlatformOptions {
    bool headless = false;
    bool windowed = false;
    int width = 0;   // window or headless size; 0 with neither means the display's
    int height = 0;
    const char* title = "Whorlcraft";
};

struct Platform;

Platform* platform_open(const PlatformOptions& options, std::string& error);
void platform_close(Platform* platform);

// The size the program draws at: the display's (full screen) or the chosen one.
int platform_width(const Platform& platform);
int platform_height(const Platform& platform);
bool platform_headless(const Platform& platform);
// True when swapping waits for the display's refresh, so the clock need not pace frames.
bool platform_has_vsync(const Platform& platform);

// Moves the window system's events into `input`. Returns false when the user
// closed the window.
bool platform_poll(Platform& platform, InputState& input);
// Shows the framebuffer `screen_fbo` (top row first) in the window. Does nothing headless.
void platform_present(Platform& platform, uint32_t screen_fbo, int width, int height);

}  // namespace engine
