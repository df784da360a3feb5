// Which vector instructions the software back end uses: the processor's AVX2
// where it has it, else plain code. Both paths give the same bits; tests can
// turn the vector path off to compare them.
#pragma once

namespace software {

bool use_avx2();
// On by default; off makes every pass take the plain path.
void allow_avx2(bool allowed);

}  // namespace software
