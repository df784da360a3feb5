// How the program writes a number as text: a whole number without decimals
// ("180", "-3", "0"), anything else with exactly two ("2.50", "-0.25").
//
// The fraction is rounded half away from zero to hundredths, as the double
// holds it, so 0.005 gives "0.01" and 2.999 gives "3.00" (still two decimals:
// the value was not whole). A value is whole when it equals its truncation exactly. No text
// is ever "-0" or "-0.00": a value that rounds to zero is written unsigned.
// Infinities are "inf" and "-inf", not-a-number is "nan".
#pragma once
#include <charconv>
#include <string>

namespace engine {

std::string number_text(double v);
// The same text appended to `out`, so a caller that reuses a buffer allocates nothing.
void append_number_text(std::string& out, double v);

// Doubles as the dumps, recordings, scripts and palette files keep them: the
// shortest text that reads back as the same double, laid out exactly as
// std::to_chars(first, last, v) lays it out (fixed or exponent, whichever is
// shorter, fixed on a tie; "1e-04", "1e+15", "-0", "inf", "nan"). The digits
// come from {fmt} and parsing from fast_float, the same code in every build,
// so the browser and the desktop write and read the same bytes.
void append_shortest(std::string& out, double v);
// std::from_chars(first, last, value) for a double, general format: a leading
// '-' but no '+', result_out_of_range (value untouched) when the number is
// too large or too small for a double.
std::from_chars_result parse_double(const char* first, const char* last, double& value);

}  // namespace engine
