/*
 * Spreads the items of one job over the pool's threads and the caller. Start publishes the job
 * under the mutex and raises the generation; the woken threads and Wait then draw indices from one
 * atomic counter and add their tallies to done_ under the mutex. The job's context must stay alive
 * until Wait returns.
 */
#include "worker_pool.h"

#include <system_error>

WorkerPool::WorkerPool(unsigned threads)
{
    if (threads < 2)
        return;
    threads_.reserve(threads - 1);
    for (unsigned started = 1; started < threads; ++started) {
        // A thread the system will not start leaves its items to the others.
        try {
            threads_.emplace_back(&WorkerPool::Work, this);
        } catch (const std::system_error&) {
            break;
        }
    }
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    started_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void WorkerPool::Start(Item item, void* context, size_t count)
{
    {
        // A thread that woke too late for the last job may still be in it,
        // finding nothing left; it must leave before the count is reset.
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return active_ == 0; });
        item_ = item;
        context_ = context;
        count_ = count;
        done_ = 0;
        next_.store(0, std::memory_order_relaxed);
        ++generation_;
    }
    started_.notify_all();
}

size_t WorkerPool::TakeItems(Item item, void* context, size_t count)
{
    size_t taken = 0;
    // fetch_add gives each index to one taker, and the counter overshoots by one for each taker
    // that finds nothing left: with 3 items and two takers it ends at 5. Relaxed order is enough,
    // as the mutex publishes the job and its results.
    for (size_t index; (index = next_.fetch_add(1, std::memory_order_relaxed)) < count; ++taken)
        item(context, index);
    return taken;
}

void WorkerPool::Wait()
{
    const size_t taken = TakeItems(item_, context_, count_);
    std::unique_lock lock(mutex_);
    done_ += taken;
    finished_.wait(lock, [this] { return done_ == count_ && active_ == 0; });
}

void WorkerPool::Work()
{
    unsigned seen = 0;
    for (;;) {
        Item item = nullptr;
        void* context = nullptr;
        size_t count = 0;
        {
            std::unique_lock lock(mutex_);
            // Comparing generations keeps a thread from entering the same job twice, and lets one
            // that missed the notification still see the new job.
            started_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_)
                return;
            seen = generation_;
            item = item_;
            context = context_;
            count = count_;
            ++active_;
        }
        const size_t taken = TakeItems(item, context, count);
        {
            const std::lock_guard lock(mutex_);
            done_ += taken;
            --active_;
            if (active_ == 0)
                finished_.notify_all();
        }
    }
}
