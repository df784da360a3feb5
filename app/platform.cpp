#include "app/platform.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "headless/egl_context.h"
#include "image/png_read.h"
#include "window/window.h"

namespace app {

namespace {

constexpr int kHeadlessWidth = 1920, kHeadlessHeight = 1080;

// The 64-pixel icon from the build tree's data, or the installed one beside the
// data folder (share/icons by share/whorlcraft). Without one the window has none.
void show_icon(window::Window& window) {
    std::filesystem::path data = default_data_dir();
    for (const char* icons : {"icons", "../icons"}) {
        engine::RgbaPicture icon;
        std::string unused;
        // Normalised first: share/icons is found even when share/whorlcraft is gone.
        std::filesystem::path file = (data / icons / "hicolor/64x64/apps/whorlcraft.png").lexically_normal();
        if (!engine::png_read_rgba(file.string(), icon, unused)) continue;
        window::window_set_icon(window, icon.pixels.data(), icon.width, icon.height);
        return;
    }
}

}  // namespace

struct Platform final : engine::Presenter {
    int width = 0, height = 0;  // the room
    int scale = 1;              // window pixels a room unit
    window::Window* window = nullptr;
    headless::EglContext* egl = nullptr;

    void show_gl_framebuffer(uint32_t fbo, int w, int h) override {
        if (window) window::window_present_framebuffer(*window, fbo, w, h);
    }
    void show_pixels(const uint8_t* rgba, int w, int h) override {
        if (window) window::window_present_pixels(*window, rgba, w, h);
    }
};

Platform* platform_open(const PlatformOptions& o, std::string& error) {
    auto* p = new Platform;
    if (o.headless) {
        p->width = o.width > 0 ? o.width : kHeadlessWidth;
        p->height = o.height > 0 ? o.height : kHeadlessHeight;
        if (o.opengl) p->egl = headless::egl_open(error);
        if (!o.opengl || p->egl) return p;
    } else {
        // A window is asked for at the room times the scale; the room then
        // follows the size the window really got, whole units of it.
        int k = p->scale = o.scale > 1 ? o.scale : 1;
        p->window = window::window_open(
            {.windowed = o.windowed, .width = o.width, .height = o.height, .scale = k, .opengl = o.opengl}, error);
        if (p->window) {
            p->width = std::max(window::window_width(*p->window) / k, 1);
            p->height = std::max(window::window_height(*p->window) / k, 1);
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
bool platform_headless(const Platform& p) { return !p.window; }

bool platform_poll(Platform& p, engine::InputState& input) {
    if (!p.window) return true;
    // The window reports the mouse in the frame's pixels; the room has it in
    // whole units, the unit whose block it is over. A position no event moved
    // stays where it was.
    double k = p.scale;
    input.mouse_x *= k;
    input.mouse_y *= k;
    bool open = window::window_poll(*p.window, input);
    input.mouse_x = std::floor(input.mouse_x / k);
    input.mouse_y = std::floor(input.mouse_y / k);
    return open;
}

engine::Presenter& platform_presenter(Platform& p) { return p; }

std::string default_data_dir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return WHORL_BUILD_DATA_DIR;
    fs::path dir = exe.parent_path();
    if (fs::is_directory(dir / "data" / "Palettes", ec)) return (dir / "data").string();
    fs::path installed = (dir / WHORL_DATA_RELATIVE).lexically_normal();
    if (fs::is_directory(installed / "Palettes", ec)) return installed.string();
    // Only programs of the build tree (tests among them) may read the sources'
    // data; an installed copy looks beside itself alone, so a broken install
    // says what it misses instead of reading a build tree that happens to be there.
    fs::path tree = fs::path(WHORL_BUILD_TREE).lexically_normal();
    auto [end, rest] = std::mismatch(tree.begin(), tree.end(), dir.begin(), dir.end());
    return end == tree.end() ? WHORL_BUILD_DATA_DIR : installed.string();
}

}  // namespace app
