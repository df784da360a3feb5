// The SDL2 window: full screen at the desktop's size or a window of a chosen
// size, with an OpenGL 3.3 core context current on it or none, its keyboard
// and mouse events, and showing a finished frame. A window may be resized and
// F11 takes it to full screen and back; the frame then keeps its size, shown
// centred on black, enlarged by the largest whole factor that fits or shrunk
// to fit, and the mouse is reported through the same fit.
#pragma once
#include <cstdint>
#include <string>

#include "engine/input.h"

namespace window {

struct WindowOptions {
    bool windowed = false;
    // Windowed: a window of width x height units of `scale` pixels, refused
    // when larger than the room the display leaves for windows. Full screen:
    // the room shown centred on the display, when one is given.
    int width = 0, height = 0, scale = 1;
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

// Moves the window system's events into `input`, the mouse in the pixels of
// the frame last shown. False once the user closed the window.
bool window_poll(Window& window, engine::InputState& input);

// Shows the GL framebuffer `fbo` (top row first) of a frame drawn by GL; needs the context.
void window_present_framebuffer(Window& window, uint32_t fbo, int width, int height);
// Shows a frame finished on the CPU: RGBA, top row first.
void window_present_pixels(Window& window, const uint8_t* rgba, int width, int height);

// Shows `rgba` (top row first) as the window's icon, where the window system
// takes one; SDL keeps its own copy.
void window_set_icon(Window& window, const uint8_t* rgba, int width, int height);

// The virtual-key code (engine/input.h) of a key, or 0 for a key the program
// does not use. Letters follow the label of the user's layout (the key that
// types "a" is A: `sdl_keycode`), falling back to the key's US position only
// where the layout types no Latin character there (Cyrillic, Greek); digits,
// space, shift, Esc and F1 keep their positions (French keyboards type other
// characters on the number row without shift). The keypad maps to nothing.
int vk_from_key(int sdl_scancode, int sdl_keycode);
// The same by position alone, as on a US keyboard.
int vk_from_scancode(int sdl_scancode);

}  // namespace window
