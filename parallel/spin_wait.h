// Polling before sleeping. Two threads that hand each other work every
// few dozen microseconds spend more time waking each other than working
// when each sleeps at once: in a virtual machine, waking a thread that
// sleeps on another processor can take longer than the work it waits for.
#pragma once

#include "SupportDefs.h"

#include <chrono>

inline void PauseBriefly()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Polls `done` for up to `microseconds`; true as soon as it holds, false
// when the time ran out first. 0 polls once.
template <typename Done>
bool SpinUntil(Done done, uint32 microseconds)
{
    if (microseconds == 0)
        return done();
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    for (;;) {
        for (int poll = 0; poll < 32; ++poll) {
            if (done())
                return true;
            PauseBriefly();
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
    }
}
