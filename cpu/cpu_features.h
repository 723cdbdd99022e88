// What the processor offers the converters' vector kernels. The SSE2
// kernels are built wherever the compiler targets SSE2, which every x86-64
// does; TARNWICK_HAS_SSE2_KERNELS is the one test for them. The AVX2
// kernels, and those using AVX2 with GFNI, which also use the SSE2 ones, are
// built for x86-64 with GCC or Clang, in functions of their own, and chosen
// at run time on processors that have what they use; everything else runs
// the portable code.
#pragma once

#if defined(__SSE2__)
#define TARNWICK_HAS_SSE2_KERNELS 1
#else
#define TARNWICK_HAS_SSE2_KERNELS 0
#endif

#if TARNWICK_HAS_SSE2_KERNELS && defined(__x86_64__) && defined(__GNUC__)
#define TARNWICK_HAS_AVX2_GFNI_KERNELS 1
#else
#define TARNWICK_HAS_AVX2_GFNI_KERNELS 0
#endif

#if TARNWICK_HAS_AVX2_GFNI_KERNELS
// True when the processor runs AVX2 instructions; asked once. Many do
// without GFNI: every Zen 2 and most Intel processors before Ice Lake.
inline bool CpuHasAvx2()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
    }();
    return supported;
}

// True when the processor runs both AVX2 and GFNI instructions; asked once.
inline bool CpuHasAvx2Gfni()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni");
    }();
    return supported;
}
#endif
