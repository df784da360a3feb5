// Which vector instructions the program's own loops use: the processor's
// AVX2 where it has it, else SSE2 where it is built, else plain code (the
// trigonometry's blocks, the software back end's blends and filters). Every
// path gives the same bits; tests narrow the choice to compare them.
//
// WHORL_X86_AVX2 says whether the AVX2 paths are compiled at all: on x86-64
// with GCC or Clang, never for WebAssembly. Without it use_avx2() is false.
// WHORL_SSE2 says whether the SSE2 paths are: on every x86-64 build, and on
// WebAssembly, which maps SSE2 (emmintrin.h) onto its SIMD with -msimd128
// -msse2. Without it use_sse2() is false.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__EMSCRIPTEN__)
#define WHORL_X86_AVX2 1
#else
#define WHORL_X86_AVX2 0
#endif

#if defined(__SSE2__)
#define WHORL_SSE2 1
#else
#define WHORL_SSE2 0
#endif

namespace engine {

bool use_avx2();
// The 128-bit paths, for loops that have them: true where they are built,
// unless use_avx2() or a test said otherwise.
bool use_sse2();
// On by default; off makes every loop take its plain path.
void allow_avx2(bool allowed);
// Off (with allow_avx2 on) takes AVX2 away even where the processor has it:
// loops with an SSE2 path take that, the others their plain path. For tests.
void prefer_avx2(bool preferred);

}  // namespace engine
