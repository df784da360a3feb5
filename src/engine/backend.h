// The narrow interface every drawing back end offers: the GL renderer
// (gl/gl_backend.h), the software renderer (software/software_backend.h), and
// a recorder in the tests. The program describes each frame (engine/frame.h)
// and hands it over whole; the back end owns the surfaces and their pixels.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/frame.h"

namespace engine {

// The screen as a Capture pass found it: RGBA, top row first.
struct CapturedFrame {
    const uint8_t* pixels = nullptr;  // null when the last frame drawn asked for none
    int width = 0, height = 0;
};

// How a platform shows a finished frame. Each back end hands its picture over
// in the form it holds it; a platform without a display shows nothing.
class Presenter {
public:
    virtual void show_gl_framebuffer(uint32_t framebuffer, int width, int height) = 0;  // top row first
    virtual void show_pixels(const uint8_t* rgba, int width, int height) = 0;           // RGBA, top row first
protected:
    ~Presenter() = default;
};

class Backend {
public:
    virtual ~Backend() = default;

    // "gl" or "software", as --renderer names them.
    virtual const char* name() const = 0;

    // Keeps an RGBA image (top row first) for quads to sample; 0 when it cannot.
    virtual ImageId add_image(int width, int height, const uint8_t* rgba) = 0;

    // Whether the surface holds pixels now (the screen always does). Before a
    // frame the program asks for the pattern surface, which may have been lost.
    virtual bool surface_exists(SurfaceName surface) const = 0;
    // As a graphics driver may do: the surface and its pixels are gone.
    virtual void lose_surface(SurfaceName surface) = 0;

    // Draws the frame's passes in order. A pass whose target or source does not
    // exist is skipped.
    virtual void draw(const Frame& frame) = 0;
    // Hands the last frame's picture to `to`, the platform's way of showing it.
    virtual void present(Presenter& to) = 0;
    // What the last frame's Capture pass copied (a picture to save, a video's
    // frame), valid until the next draw.
    virtual CapturedFrame captured() const = 0;

    // A surface's pixels, RGBA, top row first; empty when it does not exist.
    virtual void read_pixels(SurfaceName surface, std::vector<uint8_t>& rgba, int& width, int& height) = 0;
    // Writes a surface's pixels whole (tests and tools set a picture up this way).
    virtual void write_pixels(SurfaceName surface, const uint8_t* rgba, int width, int height) = 0;
};

}  // namespace engine
