/*
 * Runs a message queue on one thread. PostMessage appends copies under fQueueLock, Loop takes them
 * off in order and calls the target under fLock, and two counters tell WaitForPostedMessages how
 * far the thread has come. One condition variable wakes both the thread, for new work or quitting,
 * and the waiters, for progress, hence notify_all. Quit is final: fQuitting is never cleared, so
 * neither posting nor Run has an effect afterwards.
 */
#include "Looper.h"

#include <algorithm>
#include <cassert>

BLooper::~BLooper()
{
    Quit();
    std::lock_guard lock(fLock);
    // The looper is normally in its own list: clearing its fLooper keeps ~BHandler, which runs
    // once these members are gone, from calling RemoveHandler on them.
    for (BHandler* handler : fHandlers)
        handler->fLooper = nullptr;
    fHandlers.clear();
}

void BLooper::AddHandler(BHandler* handler) noexcept
{
    if (handler == nullptr)
        return;
    if (handler->fLooper != nullptr && handler->fLooper != this)
        handler->fLooper->RemoveHandler(handler);
    std::lock_guard lock(fLock);
    if (std::find(fHandlers.begin(), fHandlers.end(), handler) == fHandlers.end())
        fHandlers.push_back(handler);
    handler->fLooper = this;
}

bool BLooper::RemoveHandler(BHandler* handler)
{
    std::lock_guard lock(fLock);
    auto found = std::find(fHandlers.begin(), fHandlers.end(), handler);
    if (found == fHandlers.end())
        return false;
    fHandlers.erase(found);
    handler->fLooper = nullptr;
    return true;
}

bool BLooper::HasHandler(const BHandler* handler)
{
    std::lock_guard lock(fLock);
    return std::find(fHandlers.begin(), fHandlers.end(), handler) != fHandlers.end();
}

status_t BLooper::PostMessage(const BMessage* message, BHandler* handler)
{
    if (message == nullptr)
        return B_BAD_VALUE;
    if (handler == nullptr)
        handler = this;
    if (!HasHandler(handler))
        return B_BAD_VALUE;
    try {
        auto copy = std::make_unique<BMessage>(*message);
        std::lock_guard queueLock(fQueueLock);
        if (fQuitting)
            return B_ERROR;
        fQueue.push_back(PostedMessage { std::move(copy), handler });
        ++fPostedCount;
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    fQueueChanged.notify_all();
    return B_OK;
}

status_t BLooper::PostMessage(uint32 command, BHandler* handler)
{
    const BMessage message(command);
    return PostMessage(&message, handler);
}

void BLooper::Run() noexcept
{
    std::lock_guard queueLock(fQueueLock);
    if (fRunning || fQuitting)
        return;
    fRunning = true;
    fThread = std::thread([this] { Loop(); });
}

void BLooper::Quit()
{
    assert(std::this_thread::get_id() != fThreadId.load());
    {
        std::lock_guard queueLock(fQueueLock);
        fQuitting = true;
    }
    fQueueChanged.notify_all();
    // Loop ends only with an empty queue, so the join lasts until pending messages are handled. A
    // caller that holds fLock while messages are pending would block the thread and wait forever.
    if (fThread.joinable())
        fThread.join();
    std::lock_guard queueLock(fQueueLock);
    fRunning = false;
    // Messages that were posted to a looper that never ran are not handled.
    fQueue.clear();
}

bool BLooper::Lock()
{
    fLock.lock();
    fLockOwner.store(std::this_thread::get_id());
    ++fLockDepth;
    return true;
}

void BLooper::Unlock()
{
    assert(IsLocked());
    // After two Lock calls the first Unlock lowers the depth to 1 and keeps the owner; the second
    // clears it, before the mutex is released, so that the next owner's id is not overwritten.
    if (--fLockDepth == 0)
        fLockOwner.store(std::thread::id());
    fLock.unlock();
}

bool BLooper::IsLocked() const
{
    return fLockOwner.load() == std::this_thread::get_id();
}

bool BLooper::WaitForPostedMessages()
{
    assert(!IsLocked());
    std::unique_lock queueLock(fQueueLock);
    // With 5 posted and 3 handled the wait ends at 5; messages posted meanwhile do not extend it.
    const uint64 target = fPostedCount;
    fQueueChanged.wait(queueLock, [&] { return fHandledCount >= target || !fRunning; });
    return fHandledCount >= target;
}

void BLooper::Loop()
{
    fThreadId.store(std::this_thread::get_id());
    for (;;) {
        PostedMessage posted;
        {
            std::unique_lock queueLock(fQueueLock);
            fQueueChanged.wait(queueLock, [&] { return !fQueue.empty() || fQuitting; });
            if (fQueue.empty())
                break;
            posted = std::move(fQueue.front());
            fQueue.pop_front();
        }
        // fQueueLock is free here, so a handler can post. Holding fLock from the lookup to the end
        // of the call keeps another thread from removing the handler in between.
        Lock();
        // The handler may have left the looper, or been deleted, since the
        // message was posted; only handlers that still belong here receive.
        if (std::find(fHandlers.begin(), fHandlers.end(), posted.handler) != fHandlers.end())
            posted.handler->MessageReceived(posted.message.get());
        Unlock();
        {
            std::lock_guard queueLock(fQueueLock);
            // Messages whose handler had left count as well, or waiters would never reach their
            // target.
            ++fHandledCount;
        }
        fQueueChanged.notify_all();
    }
    {
        std::lock_guard queueLock(fQueueLock);
        fRunning = false;
    }
    fQueueChanged.notify_all();
    fThreadId.store(std::thread::id());
}
