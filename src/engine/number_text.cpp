#include "engine/number_text.h"

#include <cmath>
#include <cstdio>

namespace engine {

void append_number_text(std::string& out, double v) {
    char buf[400];  // room for the largest double written in full
    if (std::isnan(v)) {
        out += "nan";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    if (v == std::trunc(v)) {
        if (v == 0) v = 0;  // -0 becomes 0
        std::snprintf(buf, sizeof buf, "%.0f", v);
        out += buf;
        return;
    }
    // A value with a fraction is below 2^52 in size, so its count of hundredths
    // fits a long long; printing from that count keeps printf's own rounding
    // (half to even on the binary value) out of it.
    long long hundredths = std::llround(v * 100);
    unsigned long long mag = static_cast<unsigned long long>(hundredths < 0 ? -hundredths : hundredths);
    std::snprintf(buf, sizeof buf, "%s%llu.%02llu", hundredths < 0 ? "-" : "", mag / 100, mag % 100);
    out += buf;
}

std::string number_text(double v) {
    std::string s;
    append_number_text(s, v);
    return s;
}

}  // namespace engine
