// How many threads a conversion may start, by the limits of the process.
#pragma once

// Of `wanted` threads (the calling one among them), as many as the process
// may start now, at least 1 (the caller) and at most `wanted`:
//   - under a limit on processes (RLIMIT_NPROC), which counts every thread
//     of the user, the threads that fit below it with a margin for what
//     other processes of the user start meanwhile;
//   - under a limit on the address space or the data, those whose stacks
//     and malloc arenas take at most a quarter of the room left, which the
//     conversion's own buffers need.
// Every place that starts threads for one conversion asks this first;
// those that can do with fewer still take what the system then gives.
unsigned ThreadsWithinLimits(unsigned wanted);

// The processors that the process may run on (its affinity, which a
// container or taskset narrows), at least 1: the threads that help a
// conversion, where std::thread::hardware_concurrency counts every
// processor of the machine.
unsigned UsableProcessors();
