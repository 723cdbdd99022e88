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
#include <cpuid.h>

// What the processor and the system offer, read from CPUID when a kernel is
// first chosen: three leaves and one XGETBV, rather than the compiler
// runtime's survey of every feature when each binary loads (in a virtual
// machine every CPUID leaf is a trip to the hypervisor).
struct CpuVectorSupport {
    bool avx2 = false;
    bool gfni = false;
};

inline CpuVectorSupport ReadCpuVectorSupport()
{
    CpuVectorSupport support;
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return support;
    const bool osSavesYmm = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0;
    if (!osSavesYmm)
        return support;
    // The system must save and restore the XMM and YMM registers.
    unsigned low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6u) != 6u || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return support;
    support.avx2 = (ebx & bit_AVX2) != 0;
    support.gfni = support.avx2 && (ecx & bit_GFNI) != 0;
    return support;
}

inline const CpuVectorSupport& CpuSupport()
{
    static const CpuVectorSupport support = ReadCpuVectorSupport();
    return support;
}

// True when the processor runs AVX2 instructions. Many do without GFNI:
// every Zen 2 and most Intel processors before Ice Lake.
inline bool CpuHasAvx2() { return CpuSupport().avx2; }

// True when the processor runs both AVX2 and GFNI instructions.
inline bool CpuHasAvx2Gfni() { return CpuSupport().gfni; }
#endif
