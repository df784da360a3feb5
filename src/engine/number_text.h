// How the program writes a number as text: a whole number without decimals
// ("180", "-3", "0"), anything else with exactly two ("2.50", "-0.25").
//
// The fraction is rounded half away from zero to hundredths, as the double
// holds it, so 0.005 gives "0.01" and 2.999 gives "3.00" (still two decimals:
// the value was not whole). A value is whole when it equals its truncation exactly. No text
// is ever "-0" or "-0.00": a value that rounds to zero is written unsigned.
// Infinities are "inf" and "-inf", not-a-number is "nan".
#pragma once
#include <string>

namespace engine {

std::string number_text(double v);
// The same text appended to `out`, so a caller that reuses a buffer allocates nothing.
void append_number_text(std::string& out, double v);

}  // namespace engine
