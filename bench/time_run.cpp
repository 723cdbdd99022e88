// tarnwick_time_run: runs one command and prints its wall time in
// nanoseconds, its peak resident memory in KiB and its processor time
// (user and system, its threads' together) in nanoseconds, for the
// comparison script. Timing here rather than in the shell keeps the shell's own fork
// and exec out of the figure, for every program alike.
//
//   tarnwick_time_run [--stdout FILE] [--repeat N] -- PROGRAM [ARGS...]
//
// With --repeat, the command runs N times one after the other and the time
// is their sum: a command of a few milliseconds is timed over many runs,
// each still a whole process. The memory is the largest of any run.
//
// The command's standard input is /dev/null; its standard output goes to
// FILE, or to /dev/null. Exits 1 when the command could not run or did not
// exit with status 0.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

long long NowNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

} // namespace

int main(int argc, char** argv)
{
    std::string outputPath = "/dev/null";
    int next = 1;
    if (next + 1 < argc && std::strcmp(argv[next], "--stdout") == 0) {
        outputPath = argv[next + 1];
        next += 2;
    }
    long repeat = 1;
    if (next + 1 < argc && std::strcmp(argv[next], "--repeat") == 0) {
        repeat = std::strtol(argv[next + 1], nullptr, 10);
        next += 2;
    }
    if (repeat < 1 || next >= argc || std::strcmp(argv[next], "--") != 0 || next + 1 >= argc) {
        std::fprintf(stderr, "usage: tarnwick_time_run [--stdout FILE] [--repeat N] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    std::vector<char*> command(argv + next + 1, argv + argc);
    command.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    long long elapsed = 0;
    long long processor = 0;
    long peakKiB = 0;
    for (long run = 0; run < repeat; ++run) {
        const long long start = NowNanoseconds();
        pid_t child;
        int error = posix_spawnp(&child, command[0], &actions, nullptr, command.data(), environ);
        if (error != 0) {
            std::fprintf(stderr, "tarnwick_time_run: cannot run %s: %s\n", command[0], std::strerror(error));
            return 1;
        }
        int status = 0;
        rusage usage {};
        if (wait4(child, &status, 0, &usage) != child) {
            std::perror("tarnwick_time_run: wait4");
            return 1;
        }
        elapsed += NowNanoseconds() - start;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "tarnwick_time_run: %s failed (status %d)\n", command[0], status);
            return 1;
        }
        // ru_maxrss is in KiB on Linux.
        peakKiB = std::max(peakKiB, usage.ru_maxrss);
        for (const timeval& time : { usage.ru_utime, usage.ru_stime })
            processor += (long long)time.tv_sec * 1000000000LL + (long long)time.tv_usec * 1000LL;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::printf("%lld %ld %lld\n", elapsed, peakKiB, processor);
    return 0;
}
