// The OpenGL 3.3 core renderer: surfaces, textures, shaders and the drawing of
// the batches of draw.h. The GL back end (gl_backend.h) draws frames with it;
// benchmarks and tests drive it directly. Needs a current context (a window's,
// or headless/egl_context.h).
//
// Orientation: every surface, the screen included, stores row 0 as the top of
// the picture (y = 0), and texture coordinate v = 0 is that top row. Sampling
// is nearest, clamped to the edge. Blending is source-over.
//
// The screen is itself an off-screen framebuffer of the display's size; every
// frame is composed there, then the window shows it (its framebuffer name comes
// from gpu_end_frame) and a screenshot reads it back (gpu_read_screen).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/draw.h"

namespace engine {

struct Gpu;

using SurfaceId = uint32_t;  // 0 is no surface; ids are never reused within a run
using TextureId = uint32_t;  // a GL texture name; 0 is none
using ShaderId = uint32_t;   // 0 is no shader (the built-in one)

// Binds `canvas.flush` to the renderer. Returns null and fills `error` when the
// context lacks what is needed.
Gpu* gpu_create(Canvas& canvas, int screen_width, int screen_height, std::string& error);
void gpu_destroy(Gpu* gpu);

// Starts a frame: drawing targets the screen, no shader is set.
void gpu_begin_frame(Gpu& gpu);
// Flushes everything drawn so far; the GL framebuffer name of the screen, for presenting.
uint32_t gpu_end_frame(Gpu& gpu);
int gpu_screen_width(const Gpu& gpu);
int gpu_screen_height(const Gpu& gpu);
// The screen's pixels, RGBA, top row first.
void gpu_read_screen(Gpu& gpu, std::vector<uint8_t>& rgba);
// Writes a block of pixels straight into the screen (RGBA, top row first); only
// the part inside it is written.
void gpu_write_screen(Gpu& gpu, int x, int y, int width, int height, const uint8_t* rgba);
// The screen's colour texture, so the screen can be drawn like a surface
// (draw_textured_quad; drawn onto itself it is read as it stood before).
TextureId gpu_screen_texture(const Gpu& gpu);

// Surfaces: framebuffer objects that keep their pixels until lost or freed.
SurfaceId surface_create(Gpu& gpu, int width, int height);
bool surface_exists(const Gpu& gpu, SurfaceId id);
void surface_free(Gpu& gpu, SurfaceId id);
// As a graphics driver may do: the surface and its pixels are gone.
void surface_lose(Gpu& gpu, SurfaceId id);
int surface_width(const Gpu& gpu, SurfaceId id);
int surface_height(const Gpu& gpu, SurfaceId id);
// Drawing goes to the surface until surface_reset_target. Returns false for a missing one.
bool surface_set_target(Gpu& gpu, SurfaceId id);
void surface_reset_target(Gpu& gpu);
TextureId surface_get_texture(const Gpu& gpu, SurfaceId id);
void surface_read_pixels(Gpu& gpu, SurfaceId id, std::vector<uint8_t>& rgba);  // top row first
// Writes a block of pixels straight into a surface (RGBA, top row first); only
// the part inside it is written.
void surface_write_pixels(Gpu& gpu, SurfaceId id, int x, int y, int width, int height, const uint8_t* rgba);

// Draws a surface with its top-left corner at (x, y), untinted, at the canvas's
// alpha. A surface drawn onto itself is read as it stood before the draw.
void draw_surface(Gpu& gpu, Canvas& canvas, SurfaceId id, double x, double y);
// Fills the current target with a colour and alpha, replacing what was there.
void draw_clear_alpha(Gpu& gpu, Canvas& canvas, double colour, double alpha);

// Plain textures (sprites, glyph atlases), RGBA, top row first.
TextureId texture_create(Gpu& gpu, int width, int height, const uint8_t* rgba);
// Deletes a texture made by texture_create; a surface's or the screen's goes with it.
void texture_free(Gpu& gpu, TextureId texture);

// Shader programs for textured quads. A program's vertex stage receives the
// attributes `in_Position` (vec2, pixels), `in_Colour` (vec4) and
// `in_TextureCoord` (vec2) and the uniform `u_projection` (mat4, pixels to clip
// space); its fragment stage gets the drawn texture as `gm_BaseTexture` on stage 0.
// While a shader is set it draws lines and triangles too: they read texture
// coordinate (0, 0) of a white texture, and a batch mixing both is drawn run by run.
// Returns 0 and fills `error` when the sources do not compile or link.
ShaderId shader_create(Gpu& gpu, const std::string& vertex_src, const std::string& fragment_src,
                       std::string& error);
void shader_set(Gpu& gpu, Canvas& canvas, ShaderId shader);
void shader_reset(Gpu& gpu, Canvas& canvas);
// Handles stay valid for the program's life; -1 when the name is not used.
int shader_get_uniform(Gpu& gpu, ShaderId shader, const char* name);
int shader_get_sampler_index(Gpu& gpu, ShaderId shader, const char* name);
// Values persist with the program until set again. Sampler indices name texture
// stages from 1 up (stage 0 is the drawn texture).
void shader_set_uniform_f(Gpu& gpu, Canvas& canvas, ShaderId shader, int uniform, float value);
void texture_set_stage(Gpu& gpu, Canvas& canvas, ShaderId shader, int sampler, TextureId texture);

}  // namespace engine
