// A few threads that run the items of one job at a time, for a conversion
// that spreads its rows over several cores. The thread that starts a job is
// free until it waits for it, and then takes items itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    // One item of a job, given its index; it must not throw.
    using Item = void (*)(void* context, size_t index);

    // Starts up to `threads - 1` threads beside the caller's; fewer when the
    // process's limits allow fewer (ThreadsWithinLimits) or the system
    // refuses some, down to none, when the caller does every item.
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs item(context, 0 .. count - 1) on the pool's threads. One job at a
    // time: Wait ends it before the next Start.
    void Start(Item item, void* context, size_t count);
    // Takes items of the job until none are left, then waits for the ones
    // other threads hold.
    void Wait();

private:
    void Work();
    // Runs items of a job until none are left to take; returns how many.
    size_t TakeItems(Item item, void* context, size_t count);

    std::mutex fMutex;
    std::condition_variable fStarted;
    std::condition_variable fFinished;
    std::vector<std::thread> fThreads;
    // The job, set by Start under the mutex.
    Item fItem = nullptr;
    void* fContext = nullptr;
    size_t fCount = 0;
    unsigned fGeneration = 0;
    bool fStopping = false;
    // The next item to take, and the items done, of the current job.
    std::atomic<size_t> fNext { 0 };
    size_t fDone = 0;
    // Threads inside the current job. Wait returns only once they have all
    // left it, so that none can take an item of the next one by mistake.
    unsigned fActive = 0;
};

// The schedule of a conversion whose rows go through the pool a batch at a
// time, two batches in flight: the calling thread makes every stream call,
// reading the next batch and writing the last while the pool works on the
// current one. `read(slot)` reads the next batch into slot 0 or 1 and says
// whether reading may go on after it (its read did not fail and rows are
// left); `item` with `contexts[slot]` runs `shares` items on the batch in
// the slot; `write(slot)` writes the batch and says whether the conversion
// may go on (a batch that ended in a failed read is written and then ends
// it). So each stream gets its calls in the order of the rows, and the
// source is read at most two batches ahead of the row written. Returns true
// once every batch is written.
template <typename Read, typename Write>
[[nodiscard]] bool RunTwoBatches(WorkerPool& pool, WorkerPool::Item item,
    void* const (&contexts)[2], size_t shares, Read read, Write write)
{
    size_t current = 0;
    bool readOn = read(current);
    pool.Start(item, contexts[current], shares);
    for (;;) {
        const bool more = readOn;
        if (more)
            readOn = read(1 - current);
        pool.Wait();
        if (more)
            pool.Start(item, contexts[1 - current], shares);
        if (!write(current)) {
            pool.Wait();
            return false;
        }
        if (!more)
            return true;
        current = 1 - current;
    }
}
