/*
 * Hands jobs to threads by a generation number: Start publishes a job and raises it, and a thread
 * sleeps until it differs from the one last seen. The threads and the caller in Wait then claim
 * indices from one atomic counter, so no index is run twice. The done and active counts, kept
 * under the mutex, tell Wait when the job is over.
 */
#include "worker_pool.h"

#include "thread_limits.h"

#include <system_error>

WorkerPool::WorkerPool(unsigned threads)
{
    if (threads < 2)
        return;
    threads = ThreadsWithinLimits(threads);
    fThreads.reserve(threads - 1);
    for (unsigned started = 1; started < threads; ++started) {
        // A thread the system will not start leaves its items to the others.
        try {
            fThreads.emplace_back(&WorkerPool::Work, this);
        } catch (const std::system_error&) {
            break;
        }
    }
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard lock(fMutex);
        fStopping = true;
    }
    fStarted.notify_all();
    for (std::thread& thread : fThreads)
        thread.join();
}

void WorkerPool::Start(Item item, void* context, size_t count)
{
    {
        // A thread that woke too late for the last job may still be in it,
        // finding nothing left; it must leave before the count is reset.
        std::unique_lock lock(fMutex);
        fFinished.wait(lock, [this] { return fActive == 0; });
        fItem = item;
        fContext = context;
        fCount = count;
        fDone = 0;
        fNext.store(0, std::memory_order_relaxed);
        ++fGeneration;
    }
    fStarted.notify_all();
}

size_t WorkerPool::TakeItems(Item item, void* context, size_t count)
{
    size_t taken = 0;
    // Each taker's last claim overshoots: with 3 items and 2 takers the counter ends at 5.
    for (size_t index; (index = fNext.fetch_add(1, std::memory_order_relaxed)) < count; ++taken)
        item(context, index);
    return taken;
}

void WorkerPool::Wait()
{
    const size_t taken = TakeItems(fItem, fContext, fCount);
    std::unique_lock lock(fMutex);
    fDone += taken;
    fFinished.wait(lock, [this] { return fDone == fCount && fActive == 0; });
}

void WorkerPool::Work()
{
    unsigned seen = 0;
    for (;;) {
        Item item = nullptr;
        void* context = nullptr;
        size_t count = 0;
        {
            std::unique_lock lock(fMutex);
            fStarted.wait(lock, [&] { return fStopping || fGeneration != seen; });
            if (fStopping)
                return;
            seen = fGeneration;
            item = fItem;
            context = fContext;
            count = fCount;
            // Counted under the same lock that copies the job, so Start cannot reset the counter
            // while this thread still claims from it.
            ++fActive;
        }
        const size_t taken = TakeItems(item, context, count);
        {
            const std::lock_guard lock(fMutex);
            // Adding under the mutex also makes the items' writes visible to the caller in Wait,
            // which the relaxed counter does not.
            fDone += taken;
            --fActive;
            if (fActive == 0)
                fFinished.notify_all();
        }
    }
}
