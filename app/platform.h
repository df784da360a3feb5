// Where the program draws: a window (window/) or no display at all
// (headless/), with an OpenGL context current unless none was asked for.
#pragma once
#include <string>

#include "engine/backend.h"
#include "engine/input.h"

namespace app {

struct PlatformOptions {
    bool headless = false;
    bool windowed = false;
    int width = 0;  // the room: window or headless size (headless, 0 means 1920x1080)
    int height = 0;
    // Pixels a room unit (--scale): a window is this many times the room; full
    // screen, the room is the display divided by it.
    int scale = 1;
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
// What a back end hands its finished frames to: the window, or nothing headless.
engine::Presenter& platform_presenter(Platform& platform);

// The data folder beside the program: the build tree's copy, or the installed
// one; an installed copy never falls back to the build tree.
std::string default_data_dir();

}  // namespace app
