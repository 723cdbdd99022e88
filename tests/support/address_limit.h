// For tests of what runs short of memory: a limit on the address space of
// the calling process, set in a child (after fork) that never returns into
// the test runner.
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

// A sanitizer's shadow memory cannot live under an address-space limit, so
// its builds skip these tests.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAddressLimitsWork = false;
#else
inline constexpr bool kAddressLimitsWork = true;
#endif
inline constexpr const char* kNoAddressLimits
    = "a sanitizer's shadow memory cannot live under an address-space limit";

// Limits the process to `headroomBytes` more than it has mapped now; false
// when that cannot be read or set.
inline bool LimitAddressSpace(size_t headroomBytes)
{
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    if (pages <= 0)
        return false;
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + headroomBytes;
    const rlimit bound { limit, limit };
    return setrlimit(RLIMIT_AS, &bound) == 0;
}
