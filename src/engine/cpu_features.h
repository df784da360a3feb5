// Which vector instructions the program's own loops use: the processor's
// AVX2 where it has it, else plain code (the trigonometry's blocks, the
// software back end's blends and filters). Every path gives the same bits;
// tests turn the vector paths off to compare them.
//
// WHORL_X86_AVX2 says whether the AVX2 paths are compiled at all: on x86-64
// with GCC or Clang, never for WebAssembly. Without it use_avx2() is false.
// SSE2 code (emmintrin.h) needs no switch: WebAssembly builds map it onto
// their SIMD with -msimd128 -msse2.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__EMSCRIPTEN__)
#define WHORL_X86_AVX2 1
#else
#define WHORL_X86_AVX2 0
#endif

namespace engine {

bool use_avx2();
// On by default; off makes every loop take its plain path.
void allow_avx2(bool allowed);

}  // namespace engine
