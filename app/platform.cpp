#include "app/platform.h"

#include "headless/egl_context.h"
#include "window/window.h"

namespace app {

namespace {

constexpr int kHeadlessWidth = 1920, kHeadlessHeight = 1080;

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
