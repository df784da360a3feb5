#include "app/platform.h"

#include <algorithm>

#include <filesystem>

#include "app/run.h"
#include "headless/egl_context.h"
#include "image/png_read.h"
#include "window/window.h"

namespace app {

namespace {

constexpr int kHeadlessWidth = 1920, kHeadlessHeight = 1080;
constexpr int kWindowedWidth = 1280, kWindowedHeight = 720;  // the window's own default room

// The 64-pixel icon from the build tree's data, or the installed one beside the
// data folder (share/icons by share/whorlcraft). Without one the window has none.
void show_icon(window::Window& window) {
    std::filesystem::path data = default_data_dir();
    for (const char* icons : {"icons", "../icons"}) {
        engine::RgbaPicture icon;
        std::string unused;
        if (!engine::png_read_rgba((data / icons / "hicolor/64x64/apps/whorlcraft.png").string(), icon, unused)) continue;
        window::window_set_icon(window, icon.pixels.data(), icon.width, icon.height);
        return;
    }
}

}  // namespace

struct Platform {
    bool headless = false;
    int width = 0, height = 0;
    window::Window* window = nullptr;
    headless::EglContext* egl = nullptr;
};

Platform* platform_open(const PlatformOptions& o, std::string& error) {
    auto* p = new Platform;
    p->headless = o.headless;
    if (o.headless) {
        p->width = o.width > 0 ? o.width : kHeadlessWidth;
        p->height = o.height > 0 ? o.height : kHeadlessHeight;
        if (o.opengl) p->egl = headless::egl_open(error);
        if (!o.opengl || p->egl) return p;
    } else {
        p->window = window::window_open({o.windowed, o.width, o.height, o.title, o.opengl}, error);
        if (p->window) {
            p->width = window::window_width(*p->window);
            p->height = window::window_height(*p->window);
            show_icon(*p->window);
        }
    }
    if (!p->window) {
        delete p;
        return nullptr;
    }
    return p;
}

void platform_close(Platform* p) {
    if (!p) return;
    headless::egl_close(p->egl);
    window::window_close(p->window);
    delete p;
}

int platform_width(const Platform& p) { return p.width; }
int platform_height(const Platform& p) { return p.height; }
bool platform_headless(const Platform& p) { return p.headless; }

bool platform_poll(Platform& p, engine::InputState& input) {
    return p.window ? window::window_poll(*p.window, input) : true;
}

void platform_present_framebuffer(Platform& p, uint32_t fbo, int width, int height) {
    if (p.window) window::window_present_framebuffer(*p.window, fbo, width, height);
}

void platform_present_pixels(Platform& p, const uint8_t* rgba, int width, int height) {
    if (p.window) window::window_present_pixels(*p.window, rgba, width, height);
}

}  // namespace app
