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
    // system refuses some, down to none, when the caller does every item.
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
