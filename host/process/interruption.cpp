#include "interruption.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// Which signal asked the host to end; 0 while none did. Signals sent to
// the process may be handled on several threads at once, each blocking only
// its own: the first handler to store its signal here wins, and every
// other one is a second signal.
std::atomic<int> gReceivedSignal { 0 };
static_assert(std::atomic<int>::is_always_lock_free);

// The named temporary files, in a list that threads change under a spin
// lock. A thread holds it with the termination signals blocked, so the
// handler never interrupts the holder and may wait the few pointer stores
// that another thread holds it for; it may not allocate.
std::atomic_flag gListLock = ATOMIC_FLAG_INIT;
TemporaryNameRecord* gFirstRecord = nullptr;
// Set, under the lock, when the process is about to end: no new name may
// then be registered, so none can be made after the handler removed them.
bool gEnding = false;

constexpr int kTerminationSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

class ListLock {
public:
    ListLock()
    {
        sigset_t signals;
        sigemptyset(&signals);
        for (int signalNumber : kTerminationSignals)
            sigaddset(&signals, signalNumber);
        pthread_sigmask(SIG_BLOCK, &signals, &fPreviousMask);
        while (gListLock.test_and_set(std::memory_order_acquire))
            std::this_thread::yield();
    }
    ~ListLock()
    {
        gListLock.clear(std::memory_order_release);
        pthread_sigmask(SIG_SETMASK, &fPreviousMask, nullptr);
    }

private:
    sigset_t fPreviousMask;
};

// In the handler only: the holders run with the signals blocked, and so
// are never the thread that waits here.
void AcquireListLock()
{
    while (gListLock.test_and_set(std::memory_order_acquire)) {
    }
}

void OnSignal(int signalNumber)
{
    int none = 0;
    if (gReceivedSignal.compare_exchange_strong(none, signalNumber, std::memory_order_relaxed))
        return;
    // A name registered just before is being linked or renamed into place;
    // removed at once it could still be linked after. Those few steps take
    // well under the 100 ms given them; named fallback files that outlast
    // the wait are removed.
    {
        AcquireListLock();
        gEnding = true;
        gListLock.clear(std::memory_order_release);
    }
    for (int step = 0; step < 100; ++step) {
        AcquireListLock();
        const bool empty = gFirstRecord == nullptr;
        gListLock.clear(std::memory_order_release);
        if (empty)
            break;
        const struct timespec millisecond = { 0, 1000000 };
        nanosleep(&millisecond, nullptr);
    }
    RemoveRegisteredNames();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

} // namespace

void RemoveRegisteredNames()
{
    AcquireListLock();
    for (TemporaryNameRecord* record = gFirstRecord; record != nullptr; record = record->fNext)
        unlink(record->fPath.c_str());
    gListLock.clear(std::memory_order_release);
}

void HandleInterruptions()
{
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kTerminationSignals)
        sigaddset(&action.sa_mask, signalNumber);
    // No SA_RESTART: a wait in open, read or poll returns EINTR, and the
    // waiting code looks at the flag.
    for (int signalNumber : kTerminationSignals)
        sigaction(signalNumber, &action, nullptr);
    signal(SIGXFSZ, SIG_IGN);
}

bool InterruptRequested()
{
    return gReceivedSignal.load(std::memory_order_relaxed) != 0;
}

void EndIfInterrupted()
{
    const int signalNumber = gReceivedSignal.load(std::memory_order_relaxed);
    if (signalNumber == 0)
        return;
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

bool TemporaryNameRecord::Register(const std::string& path)
{
    Unregister();
    fPath = path;
    ListLock lock;
    if (gEnding)
        return false;
    fPrevious = nullptr;
    fNext = gFirstRecord;
    if (gFirstRecord != nullptr)
        gFirstRecord->fPrevious = this;
    gFirstRecord = this;
    fRegistered = true;
    return true;
}

void TemporaryNameRecord::Unregister()
{
    if (!fRegistered)
        return;
    {
        ListLock lock;
        if (fPrevious != nullptr)
            fPrevious->fNext = fNext;
        else
            gFirstRecord = fNext;
        if (fNext != nullptr)
            fNext->fPrevious = fPrevious;
        fPrevious = fNext = nullptr;
        fRegistered = false;
    }
    fPath.clear();
}

ssize_t InterruptibleStream::Read(void* buffer, size_t size)
{
    if (InterruptRequested())
        return B_ERROR;
    return fInner->Read(buffer, size);
}

ssize_t InterruptibleStream::Write(const void* buffer, size_t size)
{
    if (InterruptRequested())
        return B_ERROR;
    return fInner->Write(buffer, size);
}

ssize_t InterruptibleStream::WriteAt(off_t position, const void* buffer, size_t size)
{
    if (InterruptRequested())
        return B_ERROR;
    return fInner->WriteAt(position, buffer, size);
}
