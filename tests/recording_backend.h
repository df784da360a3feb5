// A back end that draws nothing and keeps what it was asked to draw: every
// frame's passes, with the shapes and quads of their batches, and which
// surfaces exist at what size. Whole frames can be checked without GL.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/backend.h"

namespace testing_support {

struct RecordedPass {
    engine::Pass pass;
    std::vector<engine::Shape> shapes;  // Shapes passes
    std::vector<engine::Quad> quads;    // Quads passes
    engine::ImageId image = 0;
};

// Keeps what a back end handed over to be shown, in either form.
struct RecordingPresenter final : engine::Presenter {
    int shown = 0;  // calls, of either kind
    uint32_t framebuffer = 0;
    const uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    void show_gl_framebuffer(uint32_t fbo, int w, int h) override {
        ++shown, framebuffer = fbo, width = w, height = h;
    }
    void show_pixels(const uint8_t* rgba, int w, int h) override { ++shown, pixels = rgba, width = w, height = h; }
};

class RecordingBackend : public engine::Backend {
public:
    struct Surface {
        bool exists = false;
        int width = 0, height = 0;
    };
    std::array<Surface, engine::kSurfaceCount> surfaces{};
    std::vector<std::vector<RecordedPass>> frames;
    std::vector<std::array<uint32_t, 256>> strips;  // what each PaintStrip painted
    engine::ImageId images = 0;
    std::vector<int> scales;        // each frame's scale
    std::vector<uint8_t> capture;   // a Capture pass's picture: transparent black of the target's size
    int capture_width = 0, capture_height = 0;
    bool captured_this_frame = false;

    RecordingBackend(int width, int height) { surfaces[0] = {true, width, height}; }

    const char* name() const override { return "recording"; }
    engine::ImageId add_image(int, int, const uint8_t*) override { return ++images; }
    bool surface_exists(engine::SurfaceName s) const override { return at(s).exists; }
    void lose_surface(engine::SurfaceName s) override {
        if (s != engine::SurfaceName::Screen) at(s) = Surface{};
    }
    void draw(const engine::Frame& f) override {
        std::vector<RecordedPass>& out = frames.emplace_back();
        scales.push_back(f.scale);
        captured_this_frame = false;
        for (const engine::Pass& p : f.passes) {
            RecordedPass r{p, {}, {}, 0};
            if (p.kind == engine::PassKind::MakeSurface) at(p.target) = {true, p.width, p.height};
            if (p.kind == engine::PassKind::Shapes) r.shapes = f.shapes[p.index].shapes;
            if (p.kind == engine::PassKind::Quads) {
                r.quads = f.quads[p.index].quads;
                r.image = f.quads[p.index].image;
            }
            if (p.kind == engine::PassKind::PaintStrip) strips.push_back(f.strip);
            if (p.kind == engine::PassKind::Capture) {
                capture_width = at(p.target).width;
                capture_height = at(p.target).height;
                capture.assign(static_cast<size_t>(capture_width) * static_cast<size_t>(capture_height) * 4, 0);
                captured_this_frame = true;
            }
            out.push_back(std::move(r));
        }
    }
    void present(engine::Presenter&) override {}
    engine::CapturedFrame captured() const override {
        if (!captured_this_frame) return {};
        return {capture.data(), capture_width, capture_height};
    }
    void read_pixels(engine::SurfaceName, std::vector<uint8_t>& rgba, int& w, int& h) override {
        rgba.clear();
        w = h = 0;
    }
    void write_pixels(engine::SurfaceName, const uint8_t*, int, int) override {}

    const std::vector<RecordedPass>& last() const { return frames.back(); }

private:
    Surface& at(engine::SurfaceName s) { return surfaces[static_cast<size_t>(s)]; }
    const Surface& at(engine::SurfaceName s) const { return surfaces[static_cast<size_t>(s)]; }
};

// A pass in a word, for comparing the order of a frame's passes at a glance:
// "clear screen", "feedback pattern blur", "shapes pattern 3", "quads screen 5" ...
inline std::string describe(const RecordedPass& r) {
    static const char* const kSurface[] = {"screen", "pattern", "strip"};
    static const char* const kFilter[] = {"", " blur", " fade", " lookup"};
    const engine::Pass& p = r.pass;
    std::string t = kSurface[static_cast<int>(p.target)];
    std::string filter = kFilter[static_cast<int>(p.filter)];
    switch (p.kind) {
        case engine::PassKind::MakeSurface:
            return "make " + t + " " + std::to_string(p.width) + "x" + std::to_string(p.height);
        case engine::PassKind::Clear: return "clear " + t;
        case engine::PassKind::Shapes: return "shapes " + t + " " + std::to_string(r.shapes.size());
        case engine::PassKind::Quads: return "quads " + t + " " + std::to_string(r.quads.size());
        case engine::PassKind::Feedback: return "feedback " + t + filter;
        case engine::PassKind::DrawSurface:
            return "draw " + std::string(kSurface[static_cast<int>(p.source)]) + " onto " + t + filter;
        case engine::PassKind::PaintStrip: return "paint " + t;
        case engine::PassKind::Capture: return "capture " + t;
    }
    return "?";
}

inline std::vector<std::string> describe(const std::vector<RecordedPass>& frame) {
    std::vector<std::string> out;
    for (const RecordedPass& r : frame) out.push_back(describe(r));
    return out;
}

}  // namespace testing_support
