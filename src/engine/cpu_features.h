// Which vector instructions the program's own loops use: the processor's
// AVX2 where it has it, else plain code (the trigonometry's blocks, the
// software back end's blends and filters). Every path gives the same bits;
// tests turn the vector paths off to compare them.
#pragma once

namespace engine {

bool use_avx2();
// On by default; off makes every loop take its plain path.
void allow_avx2(bool allowed);

}  // namespace engine
