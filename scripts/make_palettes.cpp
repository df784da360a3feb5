// Writes Whorlcraft's shipped palettes into data/Palettes, every one computed
// here from a formula, plus the list.txt that names them in menu order.
//
//   cmake --build <build> --target make_palettes && <build>/scripts/make_palettes [out_dir]
//
// To add a palette: write a function returning a Palette below, add a line for
// it to kPalettes, run the program and commit the new file with list.txt. To
// drop one, remove its line and delete its file too: a test checks that
// list.txt names exactly the files in the folder.
//
// Entry 0 is what the background shows when the colours are not rotated, so
// each palette starts dark or on a quiet colour. The cyclic ones are sampled at
// t = i/256, so the step from entry 255 back to entry 0 is as small as any other
// and a rotating palette shows no seam.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef MAKE_PALETTES_DEFAULT_OUT
#define MAKE_PALETTES_DEFAULT_OUT "data/Palettes"
#endif

namespace {

constexpr int kEntries = 256;
constexpr double kTau = 6.283185307179586;

struct Rgb {
    double r, g, b;  // 0..1
};
using Palette = std::array<Rgb, kEntries>;

struct Stop {
    double t;
    Rgb colour;
};

Rgb mix(Rgb a, Rgb b, double f) {
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

double smooth(double f) { return f * f * (3.0 - 2.0 * f); }

// Position of entry i on 0..1: a cyclic palette stops one step short of 1, where
// it would repeat entry 0.
double position(int i, bool cyclic) { return cyclic ? i / 256.0 : i / 255.0; }

// Colour stops joined smoothly; stops must run from t = 0 to t = 1 in order.
Palette ramp(const std::vector<Stop>& stops, bool cyclic) {
    Palette p{};
    for (int i = 0; i < kEntries; ++i) {
        double t = position(i, cyclic);
        std::size_t s = 1;
        while (s + 1 < stops.size() && stops[s].t < t) ++s;
        const Stop& lo = stops[s - 1];
        const Stop& hi = stops[s];
        double f = hi.t > lo.t ? std::clamp((t - lo.t) / (hi.t - lo.t), 0.0, 1.0) : 0.0;
        p[static_cast<std::size_t>(i)] = mix(lo.colour, hi.colour, smooth(f));
    }
    return p;
}

// a + b*cos(2*pi*(c*t + d)) per channel; whole-number c keeps it cyclic.
Palette cosine(Rgb a, Rgb b, Rgb c, Rgb d) {
    Palette p{};
    for (int i = 0; i < kEntries; ++i) {
        double t = position(i, true);
        auto channel = [t](double ai, double bi, double ci, double di) {
            return ai + bi * std::cos(kTau * (ci * t + di));
        };
        p[static_cast<std::size_t>(i)] = {channel(a.r, b.r, c.r, d.r), channel(a.g, b.g, c.g, d.g),
                                          channel(a.b, b.b, c.b, d.b)};
    }
    return p;
}

// Hue in turns (0..1), saturation and value 0..1.
Rgb hsv(double h, double s, double v) {
    h = h - std::floor(h);
    double sector = h * 6.0;
    int k = static_cast<int>(sector) % 6;
    double f = sector - std::floor(sector);
    double p = v * (1.0 - s), q = v * (1.0 - s * f), u = v * (1.0 - s * (1.0 - f));
    switch (k) {
        case 0: return {v, u, p};
        case 1: return {q, v, p};
        case 2: return {p, v, u};
        case 3: return {p, q, v};
        case 4: return {u, p, v};
        default: return {v, p, q};
    }
}

Rgb scale(Rgb c, double f) { return {c.r * f, c.g * f, c.b * f}; }

// --- Ramps: dark at entry 0, bright at entry 255 ---------------------------

Palette fire() {
    return ramp({{0.0, {0, 0, 0}}, {0.28, {0.5, 0.02, 0}}, {0.52, {0.9, 0.25, 0.02}},
                 {0.78, {1, 0.75, 0.12}}, {1.0, {1, 1, 0.88}}},
                false);
}
Palette ice() {
    return ramp({{0.0, {0, 0.01, 0.05}}, {0.35, {0.05, 0.15, 0.45}}, {0.65, {0.2, 0.58, 0.85}},
                 {0.86, {0.62, 0.9, 1}}, {1.0, {1, 1, 1}}},
                false);
}
Palette ocean() {
    return ramp({{0.0, {0, 0.03, 0.1}}, {0.3, {0, 0.16, 0.36}}, {0.6, {0, 0.45, 0.55}},
                 {0.82, {0.2, 0.75, 0.7}}, {1.0, {0.86, 1, 0.95}}},
                false);
}
Palette sunset() {
    return ramp({{0.0, {0.06, 0.01, 0.12}}, {0.3, {0.36, 0.06, 0.42}}, {0.55, {0.82, 0.16, 0.36}},
                 {0.8, {1, 0.52, 0.12}}, {1.0, {1, 0.9, 0.45}}},
                false);
}
Palette thermal() {
    return ramp({{0.0, {0, 0, 0}}, {0.2, {0.08, 0.02, 0.5}}, {0.4, {0.6, 0.05, 0.6}}, {0.6, {0.95, 0.2, 0.1}},
                 {0.82, {1, 0.8, 0.05}}, {1.0, {1, 1, 1}}},
                false);
}
Palette electric() {
    return ramp({{0.0, {0, 0, 0}}, {0.3, {0.3, 0, 0.6}}, {0.6, {0.1, 0.3, 1}}, {0.85, {0.2, 0.9, 1}},
                 {1.0, {1, 1, 1}}},
                false);
}
Palette forest() {
    return ramp({{0.0, {0.01, 0.04, 0.01}}, {0.4, {0.05, 0.3, 0.08}}, {0.75, {0.36, 0.64, 0.1}},
                 {1.0, {0.86, 0.95, 0.46}}},
                false);
}
Palette toxic() {
    return ramp({{0.0, {0, 0, 0}}, {0.4, {0, 0.35, 0.06}}, {0.75, {0.32, 0.9, 0}}, {1.0, {0.95, 1, 0.3}}}, false);
}
Palette copper() {
    return ramp({{0.0, {0, 0, 0}}, {0.4, {0.45, 0.2, 0.08}}, {0.75, {0.85, 0.5, 0.25}}, {1.0, {1, 0.86, 0.72}}},
                false);
}
Palette desert() {
    return ramp({{0.0, {0.12, 0.06, 0.03}}, {0.4, {0.55, 0.3, 0.12}}, {0.75, {0.85, 0.65, 0.4}},
                 {1.0, {1, 0.93, 0.76}}},
                false);
}
Palette moonlight() {
    return ramp({{0.0, {0.02, 0.02, 0.06}}, {0.45, {0.25, 0.28, 0.42}}, {0.8, {0.65, 0.7, 0.82}},
                 {1.0, {0.96, 0.97, 1}}},
                false);
}
// Red through violet, rising out of black over the first tenth.
Palette rainbow() {
    Palette p{};
    for (int i = 0; i < kEntries; ++i) {
        double t = position(i, false);
        p[static_cast<std::size_t>(i)] = scale(hsv(0.83 * t, 1.0, 1.0), smooth(std::min(1.0, t / 0.1)));
    }
    return p;
}

// --- Cyclic: made to be rotated ---------------------------------------------

Palette lava() {
    return ramp({{0.0, {0, 0, 0}}, {0.25, {0.7, 0.02, 0}}, {0.5, {1, 0.75, 0.1}}, {0.75, {0.7, 0.02, 0}},
                 {1.0, {0, 0, 0}}},
                true);
}
Palette twilight() {
    return ramp({{0.0, {0.05, 0.03, 0.15}}, {0.33, {0.45, 0.1, 0.5}}, {0.66, {0.95, 0.5, 0.55}},
                 {1.0, {0.05, 0.03, 0.15}}},
                true);
}
Palette deep_sea() {
    return ramp({{0.0, {0, 0.02, 0.08}}, {0.3, {0, 0.22, 0.35}}, {0.5, {0.3, 0.85, 0.8}}, {0.7, {0, 0.22, 0.35}},
                 {1.0, {0, 0.02, 0.08}}},
                true);
}
// Greens and violets; every channel sits at its low point at t = 0.
Palette aurora() {
    return cosine({0.3, 0.5, 0.45}, {0.3, 0.5, 0.42}, {2, 1, 3}, {0.5, 0.5, 0.5});
}
// Soft sweets around a dusky background.
Palette candy() {
    return cosine({0.6, 0.5, 0.65}, {0.4, 0.4, 0.3}, {1, 2, 1}, {0.5, 0.5, 0.4});
}
// Four glowing colours, each rising out of black and falling back into it.
Palette neon() {
    const Rgb glow[4] = {{1, 0.1, 0.75}, {0.1, 0.95, 1}, {0.55, 1, 0.05}, {0.6, 0.2, 1}};
    Palette p{};
    for (int i = 0; i < kEntries; ++i) {
        double band = position(i, true) * 4.0;
        int k = static_cast<int>(band);
        double s = std::sin(std::acos(-1.0) * (band - k));
        p[static_cast<std::size_t>(i)] = scale(glow[k], std::pow(s, 1.5));
    }
    return p;
}
// The full hue wheel, dimming to black at the red end so the background is dark.
Palette rainbow_cycle() {
    Palette p{};
    for (int i = 0; i < kEntries; ++i) {
        double t = position(i, true);
        p[static_cast<std::size_t>(i)] = scale(hsv(t, 1.0, 1.0), std::sqrt(0.5 - 0.5 * std::cos(kTau * t)));
    }
    return p;
}
// Pale hues around a soft lavender start.
Palette pastel() {
    Palette p{};
    for (int i = 0; i < kEntries; ++i) {
        double t = position(i, true);
        p[static_cast<std::size_t>(i)] = hsv(0.75 + t, 0.35, 0.92);
    }
    return p;
}
// Eight smooth black and white stripes.
Palette zebra() {
    Palette p{};
    for (int i = 0; i < kEntries; ++i) {
        double v = 0.5 - 0.5 * std::cos(kTau * 8.0 * position(i, true));
        p[static_cast<std::size_t>(i)] = {v, v, v};
    }
    return p;
}
// Six hue bands with dark gaps between them.
Palette bands() {
    Palette p{};
    for (int i = 0; i < kEntries; ++i) {
        double t = position(i, true);
        double pulse = std::pow(0.5 - 0.5 * std::cos(kTau * 6.0 * t), 2.0);
        double hue = std::floor(t * 6.0) / 6.0;
        p[static_cast<std::size_t>(i)] = scale(hsv(hue, 0.85, 1.0), pulse);
    }
    return p;
}

struct Entry {
    const char* name;
    Palette (*make)();
};

// Menu order: the first one is index 0.
const Entry kPalettes[] = {
    {"fire.txt", fire},         {"ice.txt", ice},
    {"ocean.txt", ocean},       {"sunset.txt", sunset},
    {"thermal.txt", thermal},   {"electric.txt", electric},
    {"neon.txt", neon},         {"lava.txt", lava},
    {"twilight.txt", twilight}, {"aurora.txt", aurora},
    {"rainbow.txt", rainbow},   {"rainbow_cycle.txt", rainbow_cycle},
    {"forest.txt", forest},     {"toxic.txt", toxic},
    {"copper.txt", copper},     {"desert.txt", desert},
    {"moonlight.txt", moonlight}, {"candy.txt", candy},
    {"pastel.txt", pastel},     {"zebra.txt", zebra},
    {"bands.txt", bands},       {"deep_sea.txt", deep_sea},
};

int to_byte(double c) { return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255.0)); }

bool write_palette(const std::filesystem::path& file, const Palette& p) {
    std::ofstream out(file, std::ios::binary);
    for (const Rgb& c : p) out << to_byte(c.r) << '\n' << to_byte(c.g) << '\n' << to_byte(c.b) << '\n';
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: make_palettes [out_dir]\n");
        return 2;
    }
    const std::filesystem::path dir = argc == 2 ? argv[1] : MAKE_PALETTES_DEFAULT_OUT;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream list(dir / "list.txt", std::ios::binary);
    for (const Entry& e : kPalettes) {
        if (!write_palette(dir / e.name, e.make())) {
            std::fprintf(stderr, "make_palettes: cannot write %s\n", (dir / e.name).string().c_str());
            return 1;
        }
        list << e.name << '\n';
    }
    if (!list.flush()) {
        std::fprintf(stderr, "make_palettes: cannot write %s\n", (dir / "list.txt").string().c_str());
        return 1;
    }
    std::printf("wrote %zu palettes and list.txt to %s\n", std::size(kPalettes), dir.string().c_str());
    return 0;
}
