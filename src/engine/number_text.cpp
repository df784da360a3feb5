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
    // The whole part and the fraction apart: scaling the value itself by 100
    // would lose the fraction's digits once the value is large.
    double whole = std::fabs(std::trunc(v));
    long long hundredths = std::llround(std::fabs(v - std::trunc(v)) * 100);  // half away from zero
    if (hundredths == 100) {
        whole += 1;
        hundredths = 0;
    }
    bool negative = v < 0 && (whole != 0 || hundredths != 0);
    std::snprintf(buf, sizeof buf, "%s%.0f.%02lld", negative ? "-" : "", whole, hundredths);
    out += buf;
}

std::string number_text(double v) {
    std::string s;
    append_number_text(s, v);
    return s;
}

}  // namespace engine
