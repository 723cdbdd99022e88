#include "interruption.h"

#include <atomic>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

// Which signal asked the host to end; 0 while none did.
volatile std::sig_atomic_t gReceivedSignal = 0;
std::atomic<bool> gInterrupted { false };
static_assert(std::atomic<bool>::is_always_lock_free);

// The named temporary files, in a list that threads change under a spin
// lock and that the handler walks only when it can take the lock at once:
// a handler may neither wait nor allocate. Had a thread the lock just then,
// its own file is the one being added or removed.
std::atomic_flag gListLock = ATOMIC_FLAG_INIT;
TemporaryNameRecord* gFirstRecord = nullptr;

class ListLock {
public:
    ListLock()
    {
        while (gListLock.test_and_set(std::memory_order_acquire))
            std::this_thread::yield();
    }
    ~ListLock() { gListLock.clear(std::memory_order_release); }
};

void OnSignal(int signalNumber)
{
    if (gReceivedSignal == 0) {
        gReceivedSignal = signalNumber;
        gInterrupted.store(true, std::memory_order_relaxed);
        return;
    }
    RemoveRegisteredNames();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

} // namespace

void RemoveRegisteredNames()
{
    if (gListLock.test_and_set(std::memory_order_acquire))
        return;
    for (TemporaryNameRecord* record = gFirstRecord; record != nullptr; record = record->fNext)
        unlink(record->fPath.c_str());
    gListLock.clear(std::memory_order_release);
}

void HandleInterruptions()
{
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
        sigaddset(&action.sa_mask, signalNumber);
    // No SA_RESTART: a wait in open, read or poll returns EINTR, and the
    // waiting code looks at the flag.
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
        sigaction(signalNumber, &action, nullptr);
    signal(SIGXFSZ, SIG_IGN);
}

bool InterruptRequested()
{
    return gInterrupted.load(std::memory_order_relaxed);
}

void EndIfInterrupted()
{
    const int signalNumber = gReceivedSignal;
    if (signalNumber == 0)
        return;
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void TemporaryNameRecord::Register(const std::string& path)
{
    Unregister();
    fPath = path;
    ListLock lock;
    fPrevious = nullptr;
    fNext = gFirstRecord;
    if (gFirstRecord != nullptr)
        gFirstRecord->fPrevious = this;
    gFirstRecord = this;
    fRegistered = true;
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
