// The GL back end's programs: the colour program for shapes, the texture
// program for quads, and one for each row of the filter table
// (engine/filters.h), whose GLSL for taps is written from the row at start-up.
// Every program is linked with the same attribute locations, and its uniforms
// are looked up once, when it is made. Needs a current context.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "engine/filters.h"

namespace gl {

inline constexpr uint32_t kAttrPosition = 0, kAttrColour = 1, kAttrTexCoord = 2, kAttrSeq = 3;
// The texture units the samplers read: the drawn texture, and the palette strip.
inline constexpr int kUnitBase = 0, kUnitStrip = 1;

struct Program {
    uint32_t name = 0;     // 0: not built
    int projection = -1;   // u_projection: pixels to clip space
    int crot = -1;         // the palette lookup's rotation; -1 in the others
};

// `vertex` and `fragment` built into a program; name 0 and one line in
// `error`, starting with `what`, when they do not compile or link.
Program program_build(const std::string& what, const std::string& vertex, const std::string& fragment,
                      std::string& error);

// The fragment stage of a filter, from its row; empty, with one line in
// `error`, for a row this back end cannot draw.
std::string filter_fragment(const engine::FilterDef& def, std::string& error);

struct Programs {
    Program colour, texture;
    std::array<Program, engine::kFilterCount> filters;  // by Filter, as kFilters stands
};

// False, with one line in `error`, when any of them does not build.
bool programs_create(Programs& programs, std::string& error);
void programs_free(Programs& programs);

}  // namespace gl
