// The twenty global settings and the Controller's own variables, under the
// names every part of the program uses, at their start values.
#pragma once
#include <array>
#include <string>
#include <vector>

namespace control {

struct Globals {
    double size = 4;         // particle speed, pixels per step
    double ang = 20;         // particle turning, degrees per step
    double jitter = 0;       // particle wander flag
    std::array<double, 2> cc{};  // the two chosen colours: indices into col and hue
    std::vector<double> hue;     // hue table, cols entries
    std::vector<double> col;     // colour table, cols entries
    double colrot = 1;       // hue cycling
    double crot = 0;         // colour rotation offset, 0..255
    double style = 0;        // a row of particles::kStyles
    double joint = 0;        // end dots
    double edge = 1;         // 0 continue, 1 bounce, 2 die
    double rot = 90;         // generator angle
    double rots = 0;         // generator spin
    double redirection = 180;  // nudge angle of key W
    double speedretro = 1, angretro = 1, colretro = 1, jitterretro = 1;
    double generate = 0;     // centre generation
    double shredir = 1;      // show redirectors
};

struct Controller {
    double segs = 3;   // number of generators
    double cols = 12;  // entries of hue and col
    double shade = 0;  // post-processing: a row of kModes (control/modes.h)
    double didit = 1;  // surfaces valid
    double texcol = 16777215, texcol2 = 16777215;  // HUD text colours

    // Palettes.
    std::vector<std::string> palind;  // palette file names, as listed
    double pals = 0;
    double reada = 0;                 // index of the current palette
    std::array<double, 256> fr{}, fg{}, fb{};
    std::string palettes_dir;      // where the files named in palind are read from
    bool builtin_palette = false;  // the list gave nothing: palind names the built-in one

    // The state the palette shader keeps between uses: the "crot" value last
    // sent to it, and a count that grows whenever the strip must be repainted.
    double shader_crot = 0;
    unsigned palette_serial = 0;

    // What the surfaces hold, kept by the draw phase (control/frame_state.h):
    // whether the run's surfaces were made, and the palette_serial the strip shows.
    bool surfaces_made = false;
    unsigned strip_serial = 0;

    // F1: the HUD shown or hidden, to see the whole picture. Not a setting of
    // the run: a restart keeps it.
    bool hud_hidden = false;
};

}  // namespace control
