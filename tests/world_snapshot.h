// Every field of a world's particles, redirectors and generator, to compare
// two runs bit for bit and to name the first difference.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "control/world.h"

namespace testing_support {

struct Snapshot {
    std::vector<std::vector<double>> reals;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<double> wells_x, wells_y;
    uint64_t draws = 0;
};

inline const char* const kRealFields[] = {"x", "y", "xprevious", "yprevious", "speed", "direction", "ang"};
inline const char* const kByteFields[] = {"jitter", "coln", "colour_index", "dead"};

inline Snapshot snapshot(const control::World& w) {
    const particles::Particles& p = w.parts;
    Snapshot s;
    s.reals = {p.x, p.y, p.xprevious, p.yprevious, p.speed, p.direction, p.ang};
    s.bytes = {p.jitter, p.coln, p.colour_index, p.dead};
    s.wells_x = w.wells.x;
    s.wells_y = w.wells.y;
    s.draws = w.rng.counter;
    return s;
}

// Empty when the two are the same bit for bit; else the first difference.
inline std::string first_difference(const Snapshot& a, const Snapshot& b) {
    if (a.draws != b.draws) return "draws " + std::to_string(a.draws) + " vs " + std::to_string(b.draws);
    if (a.reals[0].size() != b.reals[0].size())
        return "count " + std::to_string(a.reals[0].size()) + " vs " + std::to_string(b.reals[0].size());
    for (size_t f = 0; f < a.reals.size(); ++f) {
        for (size_t i = 0; i < a.reals[f].size(); ++i) {
            if (std::memcmp(&a.reals[f][i], &b.reals[f][i], sizeof(double)) != 0)
                return std::string(kRealFields[f]) + "[" + std::to_string(i) + "] " + std::to_string(a.reals[f][i]) +
                       " vs " + std::to_string(b.reals[f][i]);
        }
    }
    for (size_t f = 0; f < a.bytes.size(); ++f) {
        if (a.bytes[f] != b.bytes[f]) return std::string(kByteFields[f]) + " differ";
    }
    if (a.wells_x != b.wells_x || a.wells_y != b.wells_y) return "redirectors differ";
    return "";
}

}  // namespace testing_support
