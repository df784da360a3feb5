#include "window/window.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/cpu_features.h"
#include "engine/parallel.h"

namespace window {

struct Window {
    int width = 0, height = 0;
    SDL_Window* sdl = nullptr;
    SDL_GLContext gl = nullptr;
    bool sdl_started = false;
    bool windowed = false;  // F11 toggles full screen only then
    int shown_width = 0, shown_height = 0;  // the frame last shown: the mouse is reported in its pixels
    std::vector<int> from_column;           // which column of the frame each shown column is
    // The window surface last shown into, and frames since all of it was sent.
    const SDL_Surface* shown_surface = nullptr;
    int shown_surface_w = 0, shown_surface_h = 0, partial_updates = 0;
    // For frames finished on the CPU: a texture they are uploaded into, read
    // through a framebuffer of its own.
    GLuint upload_texture = 0, upload_fbo = 0;
    int upload_width = 0, upload_height = 0;
};

namespace {

constexpr const char* kNoDisplay =
    "no display to open a window on (DISPLAY or WAYLAND_DISPLAY is unset or does not answer); "
    "--headless draws without one";

// Where a frame goes in a window of another size: enlarged by the largest
// whole factor that fits, so its pixels stay square blocks, or shrunk to fit;
// centred. The window's size is what it draws into: it never asks for more
// pixels than points.
struct Fit {
    int x = 0, y = 0, w = 0, h = 0;
};
Fit fit(int width, int height, int to_width, int to_height) {
    if (width <= 0 || height <= 0) return {0, 0, to_width, to_height};
    double k = std::min(double(to_width) / width, double(to_height) / height);
    if (k >= 1) k = std::floor(k);
    int w = std::max(1, static_cast<int>(std::lround(width * k)));
    int h = std::max(1, static_cast<int>(std::lround(height * k)));
    return {(to_width - w) / 2, (to_height - h) / 2, w, h};
}

std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// A window larger than the display leaves for windows would hang off its edge.
std::string too_large(const WindowOptions& o, const SDL_Rect& usable) {
    int fits = std::min(usable.w / o.width, usable.h / o.height);
    return "a " + size_text(o.width * o.scale, o.height * o.scale) + " window (the " + size_text(o.width, o.height) +
           " room at --scale " + std::to_string(o.scale) + ") does not fit the " + size_text(usable.w, usable.h) +
           " the display leaves for windows; " +
           (fits >= 1 ? "--scale " + std::to_string(fits) + " is the largest that fits"
                      : "no scale fits: give a smaller --size, or leave out --windowed for full screen");
}

bool context_is_33_core(std::string& error) {
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!version) {
        error = "the OpenGL context answers no version";
        return false;
    }
    if (!epoxy_is_desktop_gl() || epoxy_gl_version() < 33) {
        error = std::string("OpenGL 3.3 core is needed, the context offers ") + version;
        return false;
    }
    return true;
}

bool open(Window& p, const WindowOptions& o, std::string& error) {
    // A window without GL shows its frames through the window system's own
    // shared memory, not through a renderer SDL would make on a GL driver.
    if (!o.opengl) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
        error = kNoDisplay;
        return false;
    }
    // With no Wayland display named nor a runtime folder to find one in, SDL's
    // try at Wayland only has libwayland print to the terminal: X11 alone, then,
    // failing in our own line (a user's SDL_VIDEODRIVER wins: no hint is set).
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat folder {};
    bool x11_only = !set("WAYLAND_DISPLAY") &&
                    !(runtime && runtime[0] == '/' && stat(runtime, &folder) == 0 && S_ISDIR(folder.st_mode)) &&
                    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = x11_only ? kNoDisplay : std::string("cannot start the video system: ") + SDL_GetError();
        return false;
    }
    p.sdl_started = true;
    // Without a display SDL falls back to a driver that draws nowhere and
    // delivers no input: a window there could never be seen nor closed.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        error = kNoDisplay;
        return false;
    }
    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) {
        error = std::string("cannot read the display's size: ") + SDL_GetError();
        return false;
    }
    if (o.opengl) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);  // all drawing goes to framebuffer objects
    }

    Uint32 flags = SDL_WINDOW_SHOWN;
    if (o.opengl) flags |= SDL_WINDOW_OPENGL;
    int w = 0, h = 0;
    p.windowed = o.windowed;
    if (o.windowed) {
        SDL_Rect usable{};
        if (o.width > 0 && o.height > 0 && o.scale > 0 && SDL_GetDisplayUsableBounds(0, &usable) == 0 &&
            (o.width * o.scale > usable.w || o.height * o.scale > usable.h)) {
            error = too_large(o, usable);
            return false;
        }
        w = o.width * o.scale, h = o.height * o.scale;
        flags |= SDL_WINDOW_RESIZABLE;
    } else {
        // A real full-screen window of the desktop's size: without a window
        // manager a "desktop" full-screen window keeps its small size.
        w = desktop.w;
        h = desktop.h;
        flags |= SDL_WINDOW_FULLSCREEN;
    }
    p.sdl = SDL_CreateWindow(o.title ? o.title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!p.sdl) {
        error = std::string("cannot open the window: ") + SDL_GetError();
        return false;
    }
    SDL_GetWindowSize(p.sdl, &p.width, &p.height);
    if (p.width <= 0 || p.height <= 0) {
        p.width = w;
        p.height = h;
    }
    // Full screen with a room asked for (a script's), the frame is that room,
    // shown centred on black as F11 shows a window's.
    if (!o.windowed && o.width > 0 && o.height > 0) p.width = o.width * o.scale, p.height = o.height * o.scale;
    p.shown_width = p.width;
    p.shown_height = p.height;
    if (!o.opengl) return true;
    p.gl = SDL_GL_CreateContext(p.sdl);
    if (!p.gl) {
        error = std::string("cannot make an OpenGL 3.3 core context: ") + SDL_GetError();
        return false;
    }
    if (SDL_GL_MakeCurrent(p.sdl, p.gl) != 0) {
        error = std::string("cannot make the OpenGL context current: ") + SDL_GetError();
        return false;
    }
    if (!context_is_33_core(error)) return false;
    // Swapping may wait for the display; the frame clock paces the steps either way.
    SDL_GL_SetSwapInterval(1);
    return true;
}

void blit_and_swap(Window& p, GLuint fbo, int width, int height) {
    p.shown_width = width, p.shown_height = height;
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(p.sdl, &dw, &dh);
    const Fit f = fit(width, height, dw, dh);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (f.w != dw || f.h != dh) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Frames keep their top row first; the window's row 0 is its bottom, so flip.
    glBlitFramebuffer(0, 0, width, height, f.x, dh - f.y, f.x + f.w, dh - f.y - f.h, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    SDL_GL_SwapWindow(p.sdl);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// RGBA bytes to XRGB8888 words, a whole word at a time so that the compiler
// makes it vector code, written only when the row held other words; whether
// it did. Reading a row costs less than writing it, and most rows of a frame
// are what they were.
[[gnu::always_inline]] inline uint32_t xrgb_word(const uint8_t* src, int x) {
    uint32_t v;
    std::memcpy(&v, src + static_cast<size_t>(x) * 4, 4);
    return 0xFF000000u | (v & 0xFFu) << 16 | (v & 0xFF00u) | (v >> 16 & 0xFFu);
}

[[gnu::always_inline]] inline bool xrgb_row_plain(const uint8_t* src, uint32_t* dst, int n) {
    uint32_t differ = 0;
    for (int x = 0; x < n; ++x) differ |= dst[x] ^ xrgb_word(src, x);
    if (!differ) return false;
    for (int x = 0; x < n; ++x) dst[x] = xrgb_word(src, x);
    return true;
}

#if WHORL_X86_AVX2
// The same loops compiled for twice the lanes.
__attribute__((target("avx2"))) bool xrgb_row_avx2(const uint8_t* src, uint32_t* dst, int n) {
    return xrgb_row_plain(src, dst, n);
}
#endif

bool xrgb_row(const uint8_t* src, uint32_t* dst, int n) {
#if WHORL_X86_AVX2
    if (engine::use_avx2()) return xrgb_row_avx2(src, dst, n);
#endif
    return xrgb_row_plain(src, dst, n);
}

// Frames sent as only their changed rows before all of the surface is sent
// again, so that a window the system lost the contents of is whole soon.
constexpr int kPartialUpdates = 30;

// Without GL: the pixels, turned into the window surface's format and fitted
// into it (nearest), are handed to the window system (shared memory on X11),
// which copies them to the screen.
void present_to_surface(Window& p, const uint8_t* rgba, int width, int height) {
    SDL_Surface* surface = SDL_GetWindowSurface(p.sdl);
    if (!surface) return;
    p.shown_width = width, p.shown_height = height;
    const Fit f = fit(width, height, surface->w, surface->h);
    if (f.w != surface->w || f.h != surface->h) {
        const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
        const SDL_Rect sides[] = {{0, 0, surface->w, f.y},
                                  {0, f.y + f.h, surface->w, surface->h - f.y - f.h},
                                  {0, f.y, f.x, f.h},
                                  {f.x + f.w, f.y, surface->w - f.x - f.w, f.h}};
        SDL_FillRects(surface, sides, 4, black);
    }
    if (SDL_LockSurface(surface) != 0) return;
    p.from_column.resize(static_cast<size_t>(f.w));
    for (int x = 0; x < f.w; ++x) p.from_column[static_cast<size_t>(x)] = static_cast<int>(int64_t{x} * width / f.w);
    const SDL_PixelFormat* fmt = surface->format;
    auto* dst_base = static_cast<uint8_t*>(surface->pixels) + f.y * surface->pitch + f.x * fmt->BytesPerPixel;
    bool xrgb = fmt->BytesPerPixel == 4 && fmt->Rmask == 0x00FF0000u && fmt->Gmask == 0x0000FF00u &&
                fmt->Bmask == 0x000000FFu;
    const int* from = p.from_column.data();
    auto rows = static_cast<size_t>(f.h);
    // Only the rows whose words changed are sent, when the frame fills the
    // surface one to one and the surface is the one shown into before.
    bool same_surface = surface == p.shown_surface && surface->w == p.shown_surface_w && surface->h == p.shown_surface_h;
    bool rows_only = xrgb && f.w == width && f.h == height && f.w == surface->w && f.h == surface->h && same_surface &&
                     p.partial_updates < kPartialUpdates;
    // Whether each row changed is known only where the frame fills the surface one to one.
    const engine::RowBand changed = engine::changed_row_band(rows, [&](size_t y) {
        const uint8_t* src = rgba + y * static_cast<size_t>(height) / rows * static_cast<size_t>(width) * 4;
        uint8_t* row = dst_base + y * static_cast<size_t>(surface->pitch);
        auto* dst = reinterpret_cast<uint32_t*>(row);
        if (xrgb && f.w == width) return xrgb_row(src, dst, f.w);
        if (xrgb) {
            for (int x = 0; x < f.w; ++x) {
                const uint8_t* s = src + from[x] * 4;
                dst[x] = 0xFF000000u | uint32_t{s[0]} << 16 | uint32_t{s[1]} << 8 | s[2];
            }
        } else {
            for (int x = 0; x < f.w; ++x) {
                const uint8_t* s = src + from[x] * 4;
                Uint32 px = SDL_MapRGB(fmt, s[0], s[1], s[2]);
                std::memcpy(row + static_cast<size_t>(x) * fmt->BytesPerPixel, &px, fmt->BytesPerPixel);
            }
        }
        return true;
    });
    SDL_UnlockSurface(surface);
    p.shown_surface = surface, p.shown_surface_w = surface->w, p.shown_surface_h = surface->h;
    if (!rows_only) {
        p.partial_updates = 0;
        SDL_UpdateWindowSurface(p.sdl);
        return;
    }
    ++p.partial_updates;
    if (changed.first >= changed.end) return;  // nothing changed
    const SDL_Rect rect{0, changed.first, surface->w, changed.end - changed.first};
    SDL_UpdateWindowSurfaceRects(p.sdl, &rect, 1);
}

// A window position in the pixels of the frame last shown, through the fit it
// was shown with; off the frame, at its nearest edge.
void mouse_to_frame(const Window& p, int x, int y, engine::InputState& input) {
    int ww = 0, wh = 0;
    SDL_GetWindowSize(p.sdl, &ww, &wh);
    const Fit f = fit(p.shown_width, p.shown_height, ww, wh);
    double fx = double(x - f.x) * p.shown_width / f.w, fy = double(y - f.y) * p.shown_height / f.h;
    engine::input_mouse(input, std::clamp(fx, 0.0, p.shown_width - 1.0), std::clamp(fy, 0.0, p.shown_height - 1.0));
}

void toggle_full_screen(Window& p) {
    bool full = (SDL_GetWindowFlags(p.sdl) & SDL_WINDOW_FULLSCREEN) != 0;
    if (SDL_SetWindowFullscreen(p.sdl, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
        std::fprintf(stderr, "whorlcraft: F11 cannot %s full screen: %s\n", full ? "leave" : "go to", SDL_GetError());
}

}  // namespace

Window* window_open(const WindowOptions& options, std::string& error) {
    auto* p = new Window;
    if (!open(*p, options, error)) {
        window_close(p);
        return nullptr;
    }
    return p;
}

void window_close(Window* window) {
    if (!window) return;
    Window& p = *window;
    if (p.gl) {
        if (p.upload_fbo) glDeleteFramebuffers(1, &p.upload_fbo);
        if (p.upload_texture) glDeleteTextures(1, &p.upload_texture);
        SDL_GL_DeleteContext(p.gl);
    }
    if (p.sdl) SDL_DestroyWindow(p.sdl);
    if (p.sdl_started) SDL_Quit();
    delete window;
}

int window_width(const Window& window) { return window.width; }
int window_height(const Window& window) { return window.height; }

void window_set_icon(Window& window, const uint8_t* rgba, int width, int height) {
    if (!window.sdl || !rgba || width <= 0 || height <= 0) return;
    // SDL only reads the pixels (it converts them into an icon of its own).
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), width, height, 32, width * 4,
                                                           SDL_PIXELFORMAT_RGBA32);
    if (!icon) return;
    SDL_SetWindowIcon(window.sdl, icon);
    SDL_FreeSurface(icon);
}

int vk_from_scancode(int sc) {
    using engine::kVkEscape, engine::kVkShift, engine::kVkSpace;
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + (sc - SDL_SCANCODE_A);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
    switch (sc) {
        case SDL_SCANCODE_0: return '0';
        case SDL_SCANCODE_SPACE: return kVkSpace;
        case SDL_SCANCODE_LSHIFT:
        case SDL_SCANCODE_RSHIFT: return kVkShift;
        case SDL_SCANCODE_ESCAPE: return kVkEscape;
        case SDL_SCANCODE_F1: return engine::kVkF1;
        case SDL_SCANCODE_F12: return engine::kVkF12;
        default: return 0;
    }
}

int vk_from_key(int sc, int keycode) {
    if (keycode >= 'a' && keycode <= 'z') return 'A' + (keycode - 'a');
    bool letter_position = sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z;
    // SDL gives a layout's non-Latin characters as keycodes of 128 and up.
    if (letter_position && keycode >= 0x80 && !(keycode & SDLK_SCANCODE_MASK)) return vk_from_scancode(sc);
    if (letter_position) return 0;  // the layout puts a sign there, not a letter
    return vk_from_scancode(sc);
}

bool window_poll(Window& window, engine::InputState& input) {
    bool open = true;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                open = false;
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) open = false;
                if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) engine::input_release_all(input);
                // The system may have dropped what was shown (mapped late, uncovered, resized):
                // the next frame sends all of it, not only the rows that changed.
                switch (event.window.event) {
                    case SDL_WINDOWEVENT_SHOWN:
                    case SDL_WINDOWEVENT_EXPOSED:
                    case SDL_WINDOWEVENT_RESTORED:
                    case SDL_WINDOWEVENT_MAXIMIZED:
                    case SDL_WINDOWEVENT_SIZE_CHANGED: window.partial_updates = kPartialUpdates; break;
                    default: break;
                }
                break;
            case SDL_KEYDOWN:
                // F11 is the window's own: it never reaches the run, so a recording never holds it.
                if (event.key.keysym.scancode == SDL_SCANCODE_F11) {
                    if (event.key.repeat == 0 && window.windowed) toggle_full_screen(window);
                    break;
                }
                // The system's key repeat is not a press.
                if (event.key.repeat == 0)
                    engine::input_key_down(input, vk_from_key(event.key.keysym.scancode, event.key.keysym.sym));
                break;
            case SDL_KEYUP: {
                // Both shift keys are one key here: it is up only when neither is held.
                const Uint8* keys = SDL_GetKeyboardState(nullptr);
                int vk = vk_from_key(event.key.keysym.scancode, event.key.keysym.sym);
                if (vk == engine::kVkShift && (keys[SDL_SCANCODE_LSHIFT] || keys[SDL_SCANCODE_RSHIFT])) break;
                engine::input_key_up(input, vk);
                break;
            }
            case SDL_MOUSEMOTION:
                mouse_to_frame(window, event.motion.x, event.motion.y, input);
                break;
            default:
                break;
        }
    }
    return open;
}

void window_present_framebuffer(Window& window, uint32_t fbo, int width, int height) {
    blit_and_swap(window, fbo, width, height);
}

void window_present_pixels(Window& p, const uint8_t* rgba, int width, int height) {
    if (!rgba || width <= 0 || height <= 0) return;
    if (!p.gl) {
        present_to_surface(p, rgba, width, height);
        return;
    }
    if (!p.upload_texture || p.upload_width != width || p.upload_height != height) {
        if (!p.upload_texture) glGenTextures(1, &p.upload_texture);
        if (!p.upload_fbo) glGenFramebuffers(1, &p.upload_fbo);
        glBindTexture(GL_TEXTURE_2D, p.upload_texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, p.upload_fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p.upload_texture, 0);
        p.upload_width = width;
        p.upload_height = height;
    }
    glBindTexture(GL_TEXTURE_2D, p.upload_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    blit_and_swap(p, p.upload_fbo, width, height);
}

}  // namespace window
