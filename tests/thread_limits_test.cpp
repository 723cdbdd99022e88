// The threads that a conversion may start under the process's limits: a
// limit on the address space that leaves little room allows the caller
// alone, and a worker pool asked for many threads there still runs every
// item.

#include "parallel/thread_limits.h"
#include "parallel/worker_pool.h"
#include "support/address_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <unistd.h>
#include <sys/resource.h>

namespace {

// The soft limit on the address space, put back when the test ends.
class SavedAddressLimit {
public:
    SavedAddressLimit() { fSaved = getrlimit(RLIMIT_AS, &fBound) == 0; }
    ~SavedAddressLimit()
    {
        if (fSaved)
            setrlimit(RLIMIT_AS, &fBound);
    }
    bool Saved() const { return fSaved; }
    // The soft limit `headroomBytes` above what the process has mapped now.
    bool Lower(uint64_t headroomBytes)
    {
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        if (pages <= 0)
            return false;
        rlimit bound = fBound;
        bound.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + headroomBytes;
        return setrlimit(RLIMIT_AS, &bound) == 0;
    }

private:
    rlimit fBound {};
    bool fSaved = false;
};

TEST(ThreadLimits, LittleAddressRoomAllowsTheCallerAlone)
{
    if (!kAddressLimitsWork)
        GTEST_SKIP() << kNoAddressLimits;
    EXPECT_EQ(ThreadsWithinLimits(0), 1u);
    EXPECT_EQ(ThreadsWithinLimits(1), 1u);
    const unsigned unlimited = ThreadsWithinLimits(16);
    EXPECT_GE(unlimited, 1u);
    EXPECT_LE(unlimited, 16u);
    SavedAddressLimit limit;
    ASSERT_TRUE(limit.Saved());
    // A thread takes its stack and a malloc arena of 64 MiB: 100 MiB of
    // room, of which threads may take a quarter, holds none.
    ASSERT_TRUE(limit.Lower(uint64_t(100) << 20));
    EXPECT_EQ(ThreadsWithinLimits(16), 1u);
    // Every item still runs, on the caller's thread.
    WorkerPool pool(16);
    std::atomic<size_t> done { 0 };
    pool.Start([](void* context, size_t) { ++*static_cast<std::atomic<size_t>*>(context); },
        &done, 100);
    pool.Wait();
    EXPECT_EQ(done.load(), 100u);
    // 4 GiB of room, a quarter of it for threads, holds several, within
    // what the other limits allow.
    ASSERT_TRUE(limit.Lower(uint64_t(4) << 30));
    const unsigned roomy = ThreadsWithinLimits(16);
    EXPECT_GT(roomy, std::min(unlimited, 2u) - 1);
    EXPECT_LE(roomy, unlimited);
}

} // namespace
