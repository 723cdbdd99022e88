#include "thread_limits.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <thread>

namespace {

// Threads that other processes of the user may start between this count
// and the start of ours.
constexpr uint64_t kThreadMargin = 64;
// What a thread's malloc arena reserves of the address space: glibc gives
// each new thread that allocates an arena of its own, up to 8 a core, each
// a reservation of 64 MiB on 64-bit systems.
constexpr uint64_t kArenaBytes = uint64_t(64) << 20;
// The share of the address space left that new threads may take.
constexpr uint64_t kRoomShare = 4;

// The soft limit of `resource` in `limit`; false when there is none. An
// unreadable limit reads as 0, which leaves room for the caller alone.
bool FindLimit(int resource, uint64_t& limit)
{
    rlimit bound;
    if (getrlimit(resource, &bound) != 0) {
        limit = 0;
        return true;
    }
    limit = uint64_t(bound.rlim_cur);
    return bound.rlim_cur != RLIM_INFINITY;
}

// The threads of the whole system, all users' (the fourth field of
// /proc/loadavg, "running/total"), or -1.
long SystemThreads()
{
    long total = -1;
    if (FILE* loadavg = std::fopen("/proc/loadavg", "r")) {
        double load[3];
        long running = 0;
        if (std::fscanf(loadavg, "%lf %lf %lf %ld/%ld", &load[0], &load[1], &load[2], &running,
                &total)
            != 5)
            total = -1;
        std::fclose(loadavg);
    }
    return total;
}

// The number after `field` (as "Threads:") in a /proc status file, or -1.
long StatusField(FILE* status, const char* field)
{
    char line[256];
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof(line), status) != nullptr) {
        if (std::strncmp(line, field, length) == 0)
            return std::strtol(line + length, nullptr, 10);
    }
    return -1;
}

// The threads of the processes whose real user is `user`, as far as
// /proc shows them, which is what the process limit counts; -1 when
// /proc cannot be read.
long UserThreads(uid_t user)
{
    DIR* processes = opendir("/proc");
    if (processes == nullptr)
        return -1;
    long threads = 0;
    while (const dirent* entry = readdir(processes)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        char path[sizeof("/proc/") + sizeof(entry->d_name) + sizeof("/status")];
        std::snprintf(path, sizeof(path), "/proc/%s/status", entry->d_name);
        FILE* status = std::fopen(path, "r");
        if (status == nullptr)
            continue; // ended meanwhile
        // "Uid:" comes before "Threads:"; its first number is the real user.
        if (StatusField(status, "Uid:") == long(user))
            threads += std::max(0L, StatusField(status, "Threads:"));
        std::fclose(status);
    }
    closedir(processes);
    return threads;
}

// The threads that fit below the process limit, the caller's among them.
uint64_t ThreadsWithinProcessLimit(uint64_t wanted)
{
    uint64_t limit = 0;
    if (!FindLimit(RLIMIT_NPROC, limit))
        return wanted;
    // The system's threads bound the user's and cost one read; the user's
    // own are counted only when the bound does not leave room.
    long counted = SystemThreads();
    if (counted < 0 || uint64_t(counted) + wanted + kThreadMargin > limit)
        counted = UserThreads(getuid());
    if (counted < 0 || uint64_t(counted) + kThreadMargin >= limit)
        return 1;
    return std::min(wanted, 1 + limit - uint64_t(counted) - kThreadMargin);
}

// A size in KiB from /proc/self/status ("VmSize:", "VmData:"), in bytes,
// or false.
bool OwnStatusBytes(const char* field, uint64_t& bytes)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return false;
    const long kib = StatusField(status, field);
    std::fclose(status);
    bytes = uint64_t(std::max(0L, kib)) * 1024;
    return kib >= 0;
}

// The bytes a new thread takes of the address space: its stack as threads
// get it by default, and its malloc arena.
uint64_t BytesPerThread()
{
    size_t stackBytes = size_t(8) << 20;
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) == 0) {
        size_t size = 0;
        if (pthread_attr_getstacksize(&attributes, &size) == 0 && size != 0)
            stackBytes = size;
        pthread_attr_destroy(&attributes);
    }
    return uint64_t(stackBytes) + kArenaBytes;
}

// The threads whose stacks and arenas fit in a share of the room that the
// limits on the address space and the data leave, the caller's among them.
uint64_t ThreadsWithinMemoryLimits(uint64_t wanted)
{
    uint64_t room = UINT64_MAX;
    for (const auto& [resource, field] :
        { std::pair { RLIMIT_AS, "VmSize:" }, std::pair { RLIMIT_DATA, "VmData:" } }) {
        uint64_t limit = 0;
        if (!FindLimit(resource, limit))
            continue;
        uint64_t used = 0;
        if (!OwnStatusBytes(field, used))
            return 1;
        room = std::min(room, limit > used ? limit - used : 0);
    }
    if (room == UINT64_MAX)
        return wanted;
    return std::min(wanted, 1 + room / kRoomShare / BytesPerThread());
}

} // namespace

unsigned ThreadsWithinLimits(unsigned wanted)
{
    if (wanted <= 1)
        return 1;
    uint64_t threads = ThreadsWithinProcessLimit(wanted);
    if (threads > 1)
        threads = ThreadsWithinMemoryLimits(threads);
    return unsigned(std::max<uint64_t>(1, threads));
}

unsigned UsableProcessors()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return unsigned(CPU_COUNT(&allowed));
    return std::max(1u, std::thread::hardware_concurrency());
}
