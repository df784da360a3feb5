// The SDL2 window: full screen at the desktop's size or a window of a chosen
// size, with an OpenGL 3.3 core context current on it or none, its keyboard
// and mouse events, and showing a finished frame.
#pragma once
#include <cstdint>
#include <string>

#include "engine/input.h"

namespace window {

struct WindowOptions {
    bool windowed = false;
    int width = 0, height = 0;  // windowed only; 0 means 1280x720
    const char* title = "Whorlcraft";
    // With an OpenGL 3.3 core context current on it. Without, frames finished
    // on the CPU go straight to the window system (no GL driver copies them).
    bool opengl = true;
};

struct Window;

Window* window_open(const WindowOptions& options, std::string& error);
void window_close(Window* window);

// The size the window really got, which the room follows.
int window_width(const Window& window);
int window_height(const Window& window);

// Moves the window system's events into `input`. False once the user closed the window.
bool window_poll(Window& window, engine::InputState& input);

// Shows the GL framebuffer `fbo` (top row first) of a frame drawn by GL; needs the context.
void window_present_framebuffer(Window& window, uint32_t fbo, int width, int height);
// Shows a frame finished on the CPU: RGBA, top row first.
void window_present_pixels(Window& window, const uint8_t* rgba, int width, int height);

// The virtual-key code (engine/input.h) of an SDL scancode, or 0 for a key the program does not use.
int vk_from_scancode(int sdl_scancode);

}  // namespace window
