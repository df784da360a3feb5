/*
 * Opens an OpenGL 3.3 context either without a screen through EGL or in an SDL window, feeds
 * window events into an InputState and puts finished frames on the window. platform_open picks the
 * path, and each path records what it acquires in the Platform as it goes, so platform_close can
 * undo a half-finished opening as well as a complete one. When headless, polling reports that the
 * program should go on and presenting returns at once.
 */
#include "engine/platform.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

namespace engine {

namespace {

// Sizes used when none is chosen and there is no display to take one from.
constexpr int kHeadlessWidth = 1920, kHeadlessHeight = 1080;
// Windowed mode falls back to these; a full-screen window takes the desktop's size instead.
constexpr int kWindowedWidth = 1280, kWindowedHeight = 720;

}  // namespace

// The handles keep their empty defaults until the resource behind them exists, and platform_close
// tests them to decide what to release. The headless path fills only the EGL pair, the window path
// only the SDL fields.
struct Platform {
    bool headless = false;
    int width = 0;
    int height = 0;
    bool vsync = false;

    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    // Kept apart from `window` because SDL_Quit is owed as soon as SDL_Init succeeds, even if no
    // window follows.
    bool sdl_started = false;

    EGLDisplay egl_display = EGL_NO_DISPLAY;
    EGLContext egl_context = EGL_NO_CONTEXT;
};

namespace {

// Needs a current context, so both opening paths call it last or after making theirs current.
bool context_is_33_core(std::string& error) {
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!version) {
        error = "the OpenGL context answers no version";
        return false;
    }
    // epoxy gives the version as ten times the major plus the minor: 3.2 gives 32 and is refused,
    // 4.6 gives 46 and passes. OpenGL ES is refused whatever its number.
    if (!epoxy_is_desktop_gl() || epoxy_gl_version() < 33) {
        error = std::string("OpenGL 3.3 core is needed, the context offers ") + version;
        return false;
    }
    return true;
}

bool open_headless(Platform& p, const PlatformOptions& o, std::string& error) {
    // Each dimension falls back by itself: a width of 800 with a height of 0 gives 800 by 1080. No
    // surface is made at this size; it is only what platform_width and platform_height report.
    p.width = o.width > 0 ? o.width : kHeadlessWidth;
    p.height = o.height > 0 ? o.height : kHeadlessHeight;
    // libepoxy aborts the process when libEGL is missing; check first to fail politely.
    if (!dlopen("libEGL.so.1", RTLD_NOW | RTLD_GLOBAL)) {
        error = "headless drawing needs libEGL.so.1, which is not installed";
        return false;
    }
    // Asked without a display, because these extensions belong to EGL itself and decide whether
    // the surfaceless display can be requested at all.
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base") ||
        !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
        error = "EGL offers no surfaceless platform (Mesa's EGL_MESA_platform_surfaceless)";
        return false;
    }
    p.egl_display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (p.egl_display == EGL_NO_DISPLAY || !eglInitialize(p.egl_display, &major, &minor)) {
        error = "EGL cannot open the surfaceless display";
        // Cleared so that platform_close does not try to use or terminate a display that was never
        // initialized.
        p.egl_display = EGL_NO_DISPLAY;
        return false;
    }
    // The context is made with no config and made current with no surface, and it asks for a
    // version and profile. Each of these needs support: the last comes with EGL 1.5 (15 here) or
    // with an extension.
    bool configless = epoxy_has_egl_extension(p.egl_display, "EGL_KHR_no_config_context") ||
                      epoxy_has_egl_extension(p.egl_display, "EGL_MESA_configless_context");
    bool surfaceless = epoxy_has_egl_extension(p.egl_display, "EGL_KHR_surfaceless_context");
    bool versioned = epoxy_egl_version(p.egl_display) >= 15 ||
                     epoxy_has_egl_extension(p.egl_display, "EGL_KHR_create_context");
    if (!configless || !surfaceless || !versioned) {
        error = "EGL lacks contexts without a config or a surface";
        return false;
    }
    // EGL starts out bound to OpenGL ES, so desktop OpenGL must be bound before the context is
    // created.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error = "EGL offers no desktop OpenGL";
        return false;
    }
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    p.egl_context = eglCreateContext(p.egl_display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    if (p.egl_context == EGL_NO_CONTEXT) {
        error = "EGL cannot make an OpenGL 3.3 core context";
        return false;
    }
    if (!eglMakeCurrent(p.egl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, p.egl_context)) {
        error = "EGL cannot make the context current without a surface";
        return false;
    }
    return context_is_33_core(error);
}

bool open_window(Platform& p, const PlatformOptions& o, std::string& error) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot start the video system: ") + SDL_GetError();
        return false;
    }
    p.sdl_started = true;
    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) {
        error = std::string("cannot read the display's size: ") + SDL_GetError();
        return false;
    }
    // SDL reads these attributes when it creates the window and the context, so they must be set
    // before either.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);  // all drawing goes to framebuffer objects

    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
    int w = 0, h = 0;
    if (o.windowed) {
        w = o.width > 0 ? o.width : kWindowedWidth;
        h = o.height > 0 ? o.height : kWindowedHeight;
    } else {
        // A real full-screen window of the desktop's size: without a window
        // manager a "desktop" full-screen window keeps its small size.
        w = desktop.w;
        h = desktop.h;
        flags |= SDL_WINDOW_FULLSCREEN;
    }
    p.window = SDL_CreateWindow(o.title ? o.title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!p.window) {
        error = std::string("cannot open the window: ") + SDL_GetError();
        return false;
    }
    p.gl = SDL_GL_CreateContext(p.window);
    if (!p.gl) {
        error = std::string("cannot make an OpenGL 3.3 core context: ") + SDL_GetError();
        return false;
    }
    if (SDL_GL_MakeCurrent(p.window, p.gl) != 0) {
        error = std::string("cannot make the OpenGL context current: ") + SDL_GetError();
        return false;
    }
    if (!context_is_33_core(error)) return false;
    // Acts on the current context, so it comes after SDL_GL_MakeCurrent. A refusal does not fail
    // the opening; it only leaves `vsync` false.
    p.vsync = SDL_GL_SetSwapInterval(1) == 0;
    // The size the window really got, which room coordinates follow.
    SDL_GetWindowSize(p.window, &p.width, &p.height);
    // Falls back to the requested size, so that an opened platform does not report an empty one.
    if (p.width <= 0 || p.height <= 0) {
        p.width = w;
        p.height = h;
    }
    return true;
}

}  // namespace

// The caller owns the result and gives it back through platform_close. On failure the result is
// null, `error` holds the reason, and whatever was already opened has been released.
Platform* platform_open(const PlatformOptions& options, std::string& error) {
    auto* p = new Platform;
    p->headless = options.headless;
    bool ok = options.headless ? open_headless(*p, options, error) : open_window(*p, options, error);
    if (!ok) {
        platform_close(p);
        return nullptr;
    }
    return p;
}

// Accepts null and a partly opened platform. Order matters: a context is released before it is
// destroyed, and contexts and the window go before the library that made them shuts down.
void platform_close(Platform* platform) {
    if (!platform) return;
    Platform& p = *platform;
    if (p.egl_display != EGL_NO_DISPLAY) {
        eglMakeCurrent(p.egl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (p.egl_context != EGL_NO_CONTEXT) eglDestroyContext(p.egl_display, p.egl_context);
        eglTerminate(p.egl_display);
    }
    if (p.gl) SDL_GL_DeleteContext(p.gl);
    if (p.window) SDL_DestroyWindow(p.window);
    if (p.sdl_started) SDL_Quit();
    delete platform;
}

int platform_width(const Platform& platform) { return platform.width; }
int platform_height(const Platform& platform) { return platform.height; }
bool platform_headless(const Platform& platform) { return platform.headless; }
bool platform_has_vsync(const Platform& platform) { return platform.vsync; }

// Drains the whole queue, returning false if a quit or close request was among the events. Events
// behind that request are still handled, so the input state stays complete.
bool platform_poll(Platform& platform, InputState& input) {
    if (platform.headless) return true;
    bool open = true;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                open = false;
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) open = false;
                if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) input_release_all(input);
                break;
            case SDL_KEYDOWN:
                // The system's key repeat is not a press.
                if (event.key.repeat == 0) input_key_down(input, vk_from_scancode(event.key.keysym.scancode));
                break;
            case SDL_KEYUP: {
                // Both shift keys are one key here: it is up only when neither is held.
                const Uint8* keys = SDL_GetKeyboardState(nullptr);
                int vk = vk_from_scancode(event.key.keysym.scancode);
                // With both shifts held, letting go of the left one stops here because the right
                // still reads as pressed; letting go of the right one then reports the key up.
                if (vk == kVkShift && (keys[SDL_SCANCODE_LSHIFT] || keys[SDL_SCANCODE_RSHIFT])) break;
                input_key_up(input, vk);
                break;
            }
            case SDL_MOUSEMOTION:
                input_mouse(input, event.motion.x, event.motion.y);
                break;
            default:
                break;
        }
    }
    return open;
}

void platform_present(Platform& platform, uint32_t screen_fbo, int width, int height) {
    if (platform.headless || !platform.window) return;
    int drawable_w = 0, drawable_h = 0;
    // The drawable is measured in pixels and can differ from the window's size on high-density
    // displays. The blit stretches the width by height source to fill it.
    SDL_GL_GetDrawableSize(platform.window, &drawable_w, &drawable_h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, screen_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The screen keeps its top row first; the window's row 0 is its bottom, so flip.
    glBlitFramebuffer(0, 0, width, height, 0, drawable_h, drawable_w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    SDL_GL_SwapWindow(platform.window);
    // Leaves the window's framebuffer bound for both reading and drawing, so later drawing meant
    // for another target must bind it first.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace engine
