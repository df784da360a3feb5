// Where the program draws: a window (window/) or no display at all
// (headless/), either with an OpenGL context current.
#pragma once
#include <cstdint>
#include <string>

#include "engine/input.h"

namespace app {

struct PlatformOptions {
    bool headless = false;
    bool windowed = false;
    int width = 0;  // the room: window or headless size; 0 means the mode's default
    int height = 0;
    // Pixels a room unit (--scale): a window is this many times the room; full
    // screen, the room is the display divided by it.
    int scale = 1;
    const char* title = "Whorlcraft";
    // False makes no OpenGL context at all: the software back end needs none,
    // and a window without one shows its frames without a GL driver's copies.
    bool opengl = true;
};

struct Platform;

Platform* platform_open(const PlatformOptions& options, std::string& error);
void platform_close(Platform* platform);

// The room: the display's size (full screen) or the chosen one, divided by the
// scale where the window is what was given. The screen is the scale times it.
int platform_width(const Platform& platform);
int platform_height(const Platform& platform);
bool platform_headless(const Platform& platform);

// Moves the window system's events into `input`. False once the user closed the window.
bool platform_poll(Platform& platform, engine::InputState& input);
// Shows a finished frame: a GL framebuffer (top row first), or CPU pixels. Nothing headless.
void platform_present_framebuffer(Platform& platform, uint32_t fbo, int width, int height);
void platform_present_pixels(Platform& platform, const uint8_t* rgba, int width, int height);

}  // namespace app
