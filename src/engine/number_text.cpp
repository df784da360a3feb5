#include "engine/number_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Header-only, so nothing links and the web build compiles the same code.
#define FMT_HEADER_ONLY
#include <fast_float/fast_float.h>
#include <fmt/format.h>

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

void append_shortest(std::string& out, double v) {
    if (std::signbit(v)) out += '-';
    if (std::isnan(v)) {
        out += "nan";
        return;
    }
    v = std::fabs(v);
    if (std::isinf(v)) {
        out += "inf";
        return;
    }
    if (v == 0) {
        out += '0';
        return;
    }
    // The shortest digits that read back as v: v = digits * 10^exponent.
    auto decimal = fmt::detail::dragonbox::to_decimal(v);
    uint64_t significand = decimal.significand;
    int exponent = decimal.exponent;
    while (significand % 10 == 0) {
        significand /= 10;
        ++exponent;
    }
    char digits[20];
    const int n = static_cast<int>(fmt::format_to(digits, "{}", significand) - digits);
    const int point = n + exponent;  // where the decimal point falls among the digits
    const int power = point - 1;     // the exponent in d.ddd form
    const int abs_power = power < 0 ? -power : power;
    const int exp_len = n + (n > 1 ? 1 : 0) + 2 + (abs_power >= 100 ? 3 : 2);
    const int fixed_len = point <= 0 ? 2 - point + n : point >= n ? point : n + 1;
    if (fixed_len <= exp_len) {
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<size_t>(-point), '0');
            out.append(digits, static_cast<size_t>(n));
        } else if (point >= n) {
            // A whole number longer than its digits: written as the double
            // holds it exactly (the trailing digits need not be zeros), as
            // to_chars does.
            char whole[32];
            auto end = fmt::format_to_n(whole, sizeof whole, "{:.0f}", v).out;
            out.append(whole, end);
        } else {
            out.append(digits, static_cast<size_t>(point));
            out += '.';
            out.append(digits + point, static_cast<size_t>(n - point));
        }
        return;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits + 1, static_cast<size_t>(n - 1));
    }
    out += power < 0 ? "e-" : "e+";
    if (abs_power < 10) out += '0';
    out += std::to_string(abs_power);
}

std::from_chars_result parse_double(const char* first, const char* last, double& value) {
    double parsed = 0;
    auto r = fast_float::from_chars(first, last, parsed, fast_float::chars_format::general);
    std::from_chars_result result{r.ptr, r.ec};
    if (result.ec != std::errc()) return result;
    // fast_float gives infinity or zero where the text's number lies beyond a
    // double; from_chars calls that out of range.
    const char* p = first + (first != last && *first == '-');
    bool written_infinity = p != last && (*p == 'i' || *p == 'I');
    bool out_of_range = std::isinf(parsed) ? !written_infinity : false;
    if (parsed == 0) {
        for (; p != r.ptr && *p != 'e' && *p != 'E'; ++p) {
            if (*p >= '1' && *p <= '9') out_of_range = true;
        }
    }
    if (out_of_range) {
        result.ec = std::errc::result_out_of_range;
        return result;
    }
    value = parsed;
    return result;
}

std::string number_text(double v) {
    std::string s;
    append_number_text(s, v);
    return s;
}

}  // namespace engine
