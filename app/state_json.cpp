/*
 * Builds a run's state as one JSON text in memory and writes it to a file. state_json walks the
 * world in a fixed order, from the step, room and mouse through the globals and controller to the
 * particles, wells and erasers, and appends each value through the small writers of Json. Those
 * writers share a single growing string and check no nesting, so the caller must open and close
 * objects and arrays in matching order. write_dump hands the finished text on to be saved.
 */
#include "app/state_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <new>

#include "control/modes.h"
#include "engine/number_text.h"
#include "image/file_io.h"
#include "tools/tools.h"

namespace app {

namespace {

// Commas follow two rules. A member of an object leaves a comma behind it, which end_object takes
// back after the last one; an array element gets its comma in front, except the first.
struct Json {
    std::string out;

    void num(double v) {
        // JSON has no way to write NaN or infinity, so null keeps the text readable by a parser.
        if (!std::isfinite(v)) {
            out += "null";
            return;
        }
        // Whole values print as digits (100000, not 1e+05), as far as doubles
        // hold every whole number; the rest in the shortest form that reads
        // back the same, negative zero included.
        constexpr double kWholeLimit = 9007199254740992.0;  // 2^53
        // The size is checked before the cast below, because casting a double beyond the range of
        // long long is undefined. Negative zero is sent the other way, since the cast would drop
        // its sign.
        bool whole = std::trunc(v) == v && std::fabs(v) <= kWholeLimit && !(v == 0 && std::signbit(v));
        if (whole) {
            // The longest value, -9007199254740992, takes 17 characters, so to_chars cannot run
            // out of room and its error code can be ignored.
            char buf[24];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
            (void)ec;
            out.append(buf, end);
        } else {
            engine::append_shortest(out, v);
        }
    }
    void str(const std::string& s) {
        out += '"';
        // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and be
        // escaped as control characters. As it is, UTF-8 text passes through unchanged.
        for (unsigned char c : s) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20) {
                        char buf[8];
                        std::snprintf(buf, sizeof buf, "\\u%04x", c);
                        out += buf;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
        }
        out += '"';
    }
    // The name is not escaped, so it must hold no quote, backslash or control character.
    void key(const char* k) {
        out += '"';
        out += k;
        out += "\":";
    }
    void field(const char* k, double v) {
        key(k);
        num(v);
        out += ',';
    }
    // `get` picks the number out of each element (a field of a table's rows).
    template <typename Seq, typename Get = double (*)(double)>
    void num_array(const char* k, const Seq& seq, Get get = [](double v) { return v; }) {
        key(k);
        out += '[';
        bool first = true;
        for (const auto& v : seq) {
            if (!first) out += ',';
            first = false;
            // std::invoke takes a pointer to a data member as well as a function, which is how a
            // single column of kModes is written. An empty sequence gives `[]`.
            num(std::invoke(get, v));
        }
        out += "],";
    }
    // Turns `{"x":1,"y":2,` into `{"x":1,"y":2}`, and an empty `{` into `{}`. No comma follows the
    // brace, so a caller with more members to write adds its own.
    void end_object() {
        if (out.back() == ',') out.pop_back();
        out += '}';
    }
    // Box holds half extents and the dump full ones: a half_w of 16 is written as a w of 32.
    void box(const char* k, tools::Box b) {
        key(k);
        out += '{';
        field("w", 2 * b.half_w);
        field("h", 2 * b.half_h);
        end_object();
        out += ',';
    }
};

}  // namespace

std::string state_json(const control::World& w, uint64_t step) {
    Json j;
    const control::Globals& g = w.g;
    const control::Controller& c = w.ctl;
    // About 200 bytes a particle; room for more, so that a dump of millions
    // rarely outgrows it and needs twice the memory for a moment.
    j.out.reserve(4096 + w.parts.count() * 256);
    j.out += '{';
    j.field("step", static_cast<double>(step));
    j.key("room");
    j.out += '{';
    j.field("width", w.room_width);
    j.field("height", w.room_height);
    j.end_object();
    j.out += ',';
    j.key("mouse");
    j.out += '{';
    j.field("x", w.mouse_x);
    j.field("y", w.mouse_y);
    j.end_object();
    j.out += ',';
    j.key("boxes");
    j.out += '{';
    j.box("part", tools::kParticleBox);
    j.box("Eraser", tools::kEraserBox);
    j.box("Well", tools::kWellBox);
    j.end_object();
    j.out += ',';

    j.key("globals");
    j.out += '{';
    j.field("size", g.size);
    j.field("ang", g.ang);
    j.field("jitter", g.jitter);
    j.num_array("cc", g.cc);
    j.num_array("hue", g.hue);
    j.num_array("col", g.col);
    j.field("colrot", g.colrot);
    j.field("crot", g.crot);
    j.field("style", g.style);
    j.field("joint", g.joint);
    j.field("edge", g.edge);
    j.field("rot", g.rot);
    j.field("rots", g.rots);
    j.field("redirection", g.redirection);
    j.field("speedretro", g.speedretro);
    j.field("angretro", g.angretro);
    j.field("colretro", g.colretro);
    j.field("jitterretro", g.jitterretro);
    j.field("generate", g.generate);
    j.field("shredir", g.shredir);
    j.end_object();
    j.out += ',';

    j.key("controller");
    j.out += '{';
    j.field("segs", c.segs);
    j.field("cols", c.cols);
    j.field("shade", c.shade);
    j.field("didit", c.didit);
    j.field("texcol", c.texcol);
    j.field("texcol2", c.texcol2);
    // These two columns come from the kModes table, not from the world being dumped.
    j.num_array("pa", control::kModes, &control::ModeDef::title_alpha);
    j.num_array("pa2", control::kModes, &control::ModeDef::panel_alpha);
    j.field("reada", c.reada);
    j.field("pals", c.pals);
    j.key("palind");
    j.out += '[';
    // Written by hand because num_array takes only numbers, and str adds no comma of its own.
    for (size_t i = 0; i < c.palind.size(); ++i) {
        if (i) j.out += ',';
        j.str(c.palind[i]);
    }
    j.out += "],";
    j.num_array("fr", c.fr);
    j.num_array("fg", c.fg);
    j.num_array("fb", c.fb);
    j.end_object();
    j.out += ',';

    const particles::Particles& p = w.parts;
    j.key("particles");
    j.out += '[';
    // Particles are held as parallel arrays, so index i picks the same particle in each of them.
    for (size_t i = 0; i < p.count(); ++i) {
        if (i) j.out += ',';
        j.out += '{';
        j.field("x", p.x[i]);
        j.field("y", p.y[i]);
        j.field("xprevious", p.xprevious[i]);
        j.field("yprevious", p.yprevious[i]);
        j.field("speed", p.speed[i]);
        j.field("direction", p.direction[i]);
        j.field("ang", p.ang[i]);
        j.field("jitter", p.jitter[i]);
        j.field("coln", p.coln[i]);
        // A particle stores an index into the shared colour tables; the dump looks up the values,
        // so a reader need not. The index must be within both g.col and g.hue, as it is not
        // checked here.
        j.field("col", g.col[p.colour_index[i]]);
        j.field("hue", g.hue[p.colour_index[i]]);
        j.end_object();
    }
    j.out += "],";
    // The length of xs sets the count, so ys must be at least as long.
    auto points = [&j](const char* k, const std::vector<double>& xs, const std::vector<double>& ys) {
        j.key(k);
        j.out += '[';
        for (size_t i = 0; i < xs.size(); ++i) {
            if (i) j.out += ',';
            j.out += '{';
            j.field("x", xs[i]);
            j.field("y", ys[i]);
            j.end_object();
        }
        j.out += "],";
    };
    points("wells", w.wells.x, w.wells.y);
    points("erasers", w.erasers.x, w.erasers.y);
    // Closes the outermost object, and takes back the comma that the erasers array left.
    j.end_object();
    j.out += '\n';
    return j.out;
}

// The text is complete before write_file_whole is called, so running out of memory while building
// it leaves `path` untouched.
bool write_dump(const std::string& path, const control::World& w, uint64_t step, std::string& error) {
    try {
        return engine::write_file_whole(path, state_json(w, step), error);
    } catch (const std::bad_alloc&) {  // the text of millions of particles is hundreds of megabytes
        error = "cannot write '" + path + "': out of memory for its text";
        return false;
    }
}

}  // namespace app
