// A looper owns a thread that takes posted messages from a queue, one at a
// time and in the order posted, and hands each to its target handler with
// the looper's lock held.
//
// Unlike the platform's, a looper here is an ordinary object with one owner:
// Quit() stops its thread, and the owner deletes it.
#pragma once

#include "Handler.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class BLooper : public BHandler {
public:
    explicit BLooper(const char* name = nullptr)
        : BHandler(name)
    {
        AddHandler(this);
    }
    // Quits first. A derived class whose handlers must not receive messages
    // while it is torn down calls Quit() in its own destructor.
    ~BLooper() override;

    // The handlers that messages may be posted to; the looper itself is one
    // from the start. A handler belongs to one looper at a time, and adding
    // it takes it from its previous one. Neither call takes ownership.
    // Without memory to note the handler, the process ends.
    void AddHandler(BHandler* handler) noexcept;
    bool RemoveHandler(BHandler* handler);
    bool HasHandler(const BHandler* handler);

    // Queues a copy of `message` for `handler`, or for the looper itself
    // when `handler` is null. Refused with B_BAD_VALUE when the handler does
    // not belong to this looper, and with B_ERROR once Quit() was called.
    // Messages posted before Run() wait for it. B_NO_MEMORY when the copy
    // cannot be made.
    status_t PostMessage(const BMessage* message, BHandler* handler = nullptr);
    status_t PostMessage(uint32 command, BHandler* handler = nullptr);

    // Starts the thread; a second call does nothing. The process ends when
    // the system gives no thread.
    void Run() noexcept;
    // Lets the thread handle every message posted so far, then stops it and
    // waits for it to end. Must not be called from the looper's own thread.
    void Quit();

    // The lock under which the looper's thread handles each message. Other
    // threads take it to work on the looper's handlers; it may be taken
    // again by the thread that holds it.
    bool Lock();
    void Unlock();
    bool IsLocked() const; // by the calling thread

    // Waits until every message posted before the call has been handled.
    // Returns false at once when the thread is not running. Must not be
    // called with the lock held, which the thread needs.
    bool WaitForPostedMessages();

    // The looper's thread, or a default id while it is not running.
    std::thread::id Thread() const { return fThreadId.load(); }

private:
    struct PostedMessage {
        std::unique_ptr<BMessage> message;
        BHandler* handler;
    };

    void Loop();

    std::recursive_mutex fLock;
    std::atomic<std::thread::id> fLockOwner {};
    int fLockDepth = 0; // guarded by fLock

    std::vector<BHandler*> fHandlers; // guarded by fLock

    std::mutex fQueueLock;
    std::condition_variable fQueueChanged;
    std::deque<PostedMessage> fQueue; // guarded by fQueueLock
    uint64 fPostedCount = 0;          // guarded by fQueueLock
    uint64 fHandledCount = 0;         // guarded by fQueueLock
    bool fQuitting = false;           // guarded by fQueueLock
    bool fRunning = false;            // guarded by fQueueLock

    std::thread fThread;
    std::atomic<std::thread::id> fThreadId {};
};
