#include "async_file_io.h"

#include "parallel/spin_wait.h"
#include "parallel/thread_limits.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr AsyncFileIO::Tuning kDefaultTuning {};

// Reads of at least this many bytes (or of a buffer's size, if buffers are
// smaller) skip the read buffer: one copy, by the kernel, into the caller's
// buffer.
constexpr size_t kDirectReadBytes = 4096;

// Reads smaller than kDirectReadBytes are served from a buffer of this
// size (or of the stream's buffer size, if smaller): small enough for the
// heap to hand the same memory from file to file.
constexpr size_t kReadBufferBytes = 64 * 1024;

// Reading past this, a stream tells the kernel that it reads on to the end.
constexpr size_t kAdviseAfterBytes = 1024 * 1024;

// Buffers of the default size that streams have released. A batch worker
// converts file after file: each new stream takes its buffers from here
// instead of mapping fresh pages and faulting them in. A stream may end on
// another thread than the one that made it (a batch names its outputs on
// a thread of its own), so the spares are shared.
constexpr size_t kSpareBuffers = 8;
std::mutex gSpareLock;
std::unique_ptr<uint8[]> gSpareBuffers[kSpareBuffers];
size_t gSpareCount = 0;

// A buffer, or null when there is no memory for one: the stream then does
// without (a store or read straight through), since its callers, the
// add-on among them, expect a failure code rather than an exception.
std::unique_ptr<uint8[]> TakeBuffer(size_t bufferBytes)
{
    if (bufferBytes == kDefaultTuning.bufferBytes) {
        std::lock_guard lock(gSpareLock);
        if (gSpareCount > 0)
            return std::move(gSpareBuffers[--gSpareCount]);
    }
    return std::unique_ptr<uint8[]>(new (std::nothrow) uint8[bufferBytes]);
}

void GiveBackBuffer(std::unique_ptr<uint8[]> buffer, size_t bufferBytes)
{
    if (buffer == nullptr || bufferBytes != kDefaultTuning.bufferBytes)
        return;
    std::lock_guard lock(gSpareLock);
    if (gSpareCount < kSpareBuffers)
        gSpareBuffers[gSpareCount++] = std::move(buffer);
}

} // namespace

AsyncFileIO::AsyncFileIO(int fileDescriptor)
    : AsyncFileIO(fileDescriptor, kDefaultTuning)
{
}

AsyncFileIO::AsyncFileIO(int fileDescriptor, const Tuning& tuning)
    : fFileDescriptor(fileDescriptor)
    , fTuning { std::max<size_t>(tuning.bufferBytes, 1), std::max<size_t>(tuning.buffers, 2),
        tuning.overlapAfterBytes, tuning.ownProcessor, tuning.storeAtFlush,
        tuning.spinMicroseconds }
    , fSlots(fTuning.buffers)
    , fReadBufferBytes(std::min(fTuning.bufferBytes, kReadBufferBytes))
    , fQueue(fTuning.buffers)
{
}

AsyncFileIO::~AsyncFileIO()
{
    // A failure here can only be kept in LastError; a caller that needs to
    // know has called Flush.
    Flush();
    Drain();
    if (fWorker.joinable()) {
        {
            std::lock_guard lock(fLock);
            fStopping = true;
        }
        fWorkArrived.notify_one();
        fWorker.join();
        if (fCallerMoved)
            sched_setaffinity(fCaller, sizeof(fCallerProcessors), &fCallerProcessors);
    }
    for (Slot& slot : fSlots)
        GiveBackBuffer(std::move(slot.bytes), fTuning.bufferBytes);
    if (fFileDescriptor >= 0)
        close(fFileDescriptor);
}

uint8* AsyncFileIO::SlotBytes(size_t slot)
{
    // Allocated on first use: a small file touches one buffer only.
    if (fSlots[slot].bytes == nullptr)
        fSlots[slot].bytes = TakeBuffer(fTuning.bufferBytes);
    return fSlots[slot].bytes.get();
}

// The stream's last error is shared with the second thread, so each
// transfer notes its own failure there.
ssize_t AsyncFileIO::ReadFromFile(off_t position, uint8* bytes, size_t size)
{
    int error = 0;
    const ssize_t count = ReadFileAt(fFileDescriptor, position, bytes, size, error);
    if (error != 0)
        NoteError(error);
    return count;
}

ssize_t AsyncFileIO::WriteToFile(off_t position, const uint8* bytes, size_t size)
{
    int error = 0;
    const ssize_t count = WriteFileAt(fFileDescriptor, position, bytes, size, error);
    if (error != 0)
        NoteError(error);
    return count;
}

// Runs on whichever thread stores the slot; the slot is not touched by the
// other one meanwhile.
void AsyncFileIO::Perform(Slot& slot)
{
    if (WriteToFile(slot.offset, slot.bytes.get(), slot.length) != ssize_t(slot.length))
        NoteStoreFailed();
}

// Bytes that earlier writes accepted are lost, so every later write and
// flush fails too.
void AsyncFileIO::NoteStoreFailed()
{
    if (LastError() == 0)
        NoteError(EIO);
    fWriteFailed.store(true, std::memory_order_release);
}

// The stream's worker is a thread of its own, not a parallel/WorkerPool's:
// it lives as long as the file, runs one loop that waits on the ring of
// blocks (polling, then sleeping), and may be kept off the caller's
// processor, while a pool runs jobs of many short items that all end
// before the next job starts, on threads that any caller may share.
bool AsyncFileIO::StartWorker()
{
    // Out of threads the process may start: as refused below.
    if (ThreadsWithinLimits(2) < 2) {
        fWorkerRefused = true;
        return false;
    }
    fCaller = gettid();
    const int callerProcessor = fTuning.ownProcessor ? sched_getcpu() : -1;
    try {
        fWorker = std::thread([this, callerProcessor] {
            if (callerProcessor >= 0)
                KeepApartFrom(callerProcessor);
            RunWorker();
        });
    } catch (const std::exception&) {
        // Out of threads or memory: the caller stores everything itself,
        // as it does for a small file.
        fWorkerRefused = true;
        return false;
    }
    return true;
}

void AsyncFileIO::KeepApartFrom(int callerProcessor)
{
    cpu_set_t allowed;
    if (sched_getaffinity(fCaller, sizeof(allowed), &allowed) != 0 || CPU_COUNT(&allowed) < 2)
        return;
    // Where the scheduler started this thread, unless that is the caller's
    // processor; else the next one after the caller's.
    int mine = sched_getcpu();
    if (mine < 0 || mine >= CPU_SETSIZE || mine == callerProcessor || !CPU_ISSET(mine, &allowed)) {
        mine = -1;
        for (int step = 1; step < CPU_SETSIZE && mine < 0; ++step) {
            const int candidate = (callerProcessor + step) % CPU_SETSIZE;
            if (CPU_ISSET(candidate, &allowed))
                mine = candidate;
        }
    }
    cpu_set_t own;
    CPU_ZERO(&own);
    CPU_SET(mine, &own);
    if (sched_setaffinity(0, sizeof(own), &own) != 0)
        return;
    cpu_set_t others = allowed;
    CPU_CLR(mine, &others);
    fCallerProcessors = allowed;
    fCallerMoved = sched_setaffinity(fCaller, sizeof(others), &others) == 0;
}

void AsyncFileIO::RunWorker()
{
    std::unique_lock lock(fLock);
    for (;;) {
        if (fQueue.Empty() && !fStopping.load(std::memory_order_relaxed)) {
            const uint64 seen = fSubmitted.load(std::memory_order_acquire);
            lock.unlock();
            SpinUntil([&] {
                return fSubmitted.load(std::memory_order_acquire) != seen
                    || fStopping.load(std::memory_order_acquire);
            },
                fTuning.spinMicroseconds);
            lock.lock();
        }
        fWorkArrived.wait(lock, [&] { return !fQueue.Empty() || fStopping; });
        if (fQueue.Empty())
            return;
        Slot& slot = fSlots[fQueue.Front()];
        lock.unlock();
        Perform(slot);
        lock.lock();
        slot.state = SlotState::kDone;
        fQueue.Pop();
        fCompleted.fetch_add(1, std::memory_order_release);
        fWorkDone.notify_all();
    }
}

void AsyncFileIO::Submit(size_t slotIndex)
{
    Slot& slot = fSlots[slotIndex];
    assert(slot.state != SlotState::kQueued);
    if (!fWorker.joinable()
        && (fWorkerRefused || fStoredBytes < fTuning.overlapAfterBytes || !StartWorker())) {
        Perform(slot);
        fStoredBytes += slot.length;
        slot.state = SlotState::kDone;
        return;
    }
    {
        std::lock_guard lock(fLock);
        slot.state = SlotState::kQueued;
        fQueue.Push(slotIndex);
        slot.sequence = fSubmitted.fetch_add(1, std::memory_order_release) + 1;
    }
    fWorkArrived.notify_one();
}

void AsyncFileIO::WaitFor(size_t slotIndex)
{
    if (!fWorker.joinable())
        return;
    const uint64 sequence = fSlots[slotIndex].sequence;
    SpinUntil([&] { return fCompleted.load(std::memory_order_acquire) >= sequence; },
        fTuning.spinMicroseconds);
    std::unique_lock lock(fLock);
    fWorkDone.wait(lock, [&] { return fSlots[slotIndex].state != SlotState::kQueued; });
}

void AsyncFileIO::Drain()
{
    if (fWorker.joinable()) {
        std::unique_lock lock(fLock);
        fWorkDone.wait(lock, [&] { return fQueue.Empty(); });
    }
    for (Slot& slot : fSlots) {
        slot.state = SlotState::kIdle;
        slot.length = 0;
    }
    fHeld = 0;
    fWriting = false;
}

void AsyncFileIO::SubmitHeld()
{
    for (; fHeld > 0; --fHeld)
        Submit((fCurrent + fSlots.size() - fHeld) % fSlots.size());
}

bool AsyncFileIO::StoreAll()
{
    SubmitHeld();
    if (fWriting && fSlots[fCurrent].length > 0)
        Submit(fCurrent);
    Drain();
    return !fWriteFailed.load(std::memory_order_acquire);
}

status_t AsyncFileIO::Flush()
{
    if (fWriting)
        StoreAll();
    return fWriteFailed.load(std::memory_order_acquire) ? B_IO_ERROR : B_OK;
}

ssize_t AsyncFileIO::Write(const void* buffer, size_t size)
{
    if (size > size_t(std::numeric_limits<ssize_t>::max()))
        return B_BAD_VALUE;
    if (fWriteFailed.load(std::memory_order_acquire))
        return B_IO_ERROR;
    if (size == 0)
        return 0;
    DropReadBuffer();
    if (!fWriting) {
        fWriting = true;
        fCurrent = 0;
        fSlots[0].offset = fPosition;
        fSlots[0].length = 0;
    }
    // Writes only ever continue the slot being filled: Seek and WriteAt
    // store everything first.
    assert(fSlots[fCurrent].offset + off_t(fSlots[fCurrent].length) == fPosition);
    const auto* bytes = static_cast<const uint8*>(buffer);
    size_t accepted = 0;
    while (accepted < size) {
        Slot& slot = fSlots[fCurrent];
        uint8* slotBytes = SlotBytes(fCurrent);
        if (slotBytes == nullptr)
            return WriteThrough(bytes + accepted, size - accepted, accepted);
        const size_t count = std::min(size - accepted, fTuning.bufferBytes - slot.length);
        std::memcpy(slotBytes + slot.length, bytes + accepted, count);
        slot.length += count;
        accepted += count;
        fPosition += off_t(count);
        if (slot.length < fTuning.bufferBytes)
            break;
        if (fTuning.storeAtFlush && fHeld + 1 < fSlots.size()) {
            ++fHeld;
        } else {
            SubmitHeld();
            Submit(fCurrent);
        }
        fCurrent = (fCurrent + 1) % fSlots.size();
        WaitFor(fCurrent);
        Slot& next = fSlots[fCurrent];
        next.state = SlotState::kIdle;
        next.offset = fPosition;
        next.length = 0;
        // These bytes, or earlier ones, cannot all reach the file.
        if (fWriteFailed.load(std::memory_order_acquire))
            return B_IO_ERROR;
    }
    return ssize_t(accepted);
}

// Without memory for another buffer, the rest of a write goes straight to
// the file, after every byte before it.
ssize_t AsyncFileIO::WriteThrough(const uint8* bytes, size_t size, size_t accepted)
{
    if (!StoreAll())
        return B_IO_ERROR;
    if (WriteToFile(fPosition, bytes, size) != ssize_t(size)) {
        NoteStoreFailed();
        return B_IO_ERROR;
    }
    fPosition += off_t(size);
    return ssize_t(accepted + size);
}

ssize_t AsyncFileIO::WriteAt(off_t position, const void* buffer, size_t size)
{
    if (position < 0 || size > size_t(std::numeric_limits<ssize_t>::max()))
        return B_BAD_VALUE;
    if (fWriteFailed.load(std::memory_order_acquire))
        return B_IO_ERROR;
    if (fWriting && !StoreAll())
        return B_IO_ERROR;
    DropReadBuffer();
    return WriteToFile(position, static_cast<const uint8*>(buffer), size);
}

off_t AsyncFileIO::Seek(off_t position, uint32 seekMode)
{
    // Only bytes written since the last store can make a seek fail.
    if (fWriting && !StoreAll())
        return B_IO_ERROR;
    off_t end = 0;
    if (seekMode == SEEK_END) {
        struct stat status;
        if (fstat(fFileDescriptor, &status) != 0) {
            NoteError(errno);
            return B_IO_ERROR;
        }
        end = status.st_size;
    }
    const off_t target = ResolveSeek(fPosition, end, position, seekMode);
    if (target >= 0)
        fPosition = target;
    return target;
}

ssize_t AsyncFileIO::Read(void* buffer, size_t size)
{
    if (fWriting && !StoreAll())
        return B_IO_ERROR;
    if (size > size_t(std::numeric_limits<ssize_t>::max()))
        return B_BAD_VALUE;
    if (!fAdvised && fPosition >= off_t(kAdviseAfterBytes)) {
        // A larger kernel read-ahead window on disks, for a file long
        // enough to need one; nothing to lose when it is already in memory.
        posix_fadvise(fFileDescriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
        fAdvised = true;
    }
    auto* bytes = static_cast<uint8*>(buffer);
    size_t delivered = 0;
    if (fReadLength > 0 && fPosition >= fReadStart
        && fPosition < fReadStart + off_t(fReadLength)) {
        const size_t offset = size_t(fPosition - fReadStart);
        delivered = std::min(fReadLength - offset, size);
        std::memcpy(bytes, fReadBuffer.get() + offset, delivered);
        fPosition += off_t(delivered);
    }
    const size_t rest = size - delivered;
    if (rest == 0)
        return ssize_t(delivered);
    // A large read takes the rest straight from the file even when that rest
    // is small: refilling the buffer there would keep every later large
    // read copied twice. So does every read without memory for the buffer.
    const bool large = size >= std::min(kDirectReadBytes, fTuning.bufferBytes);
    if (!large && fReadBuffer == nullptr)
        fReadBuffer.reset(new (std::nothrow) uint8[fReadBufferBytes]);
    if (large || fReadBuffer == nullptr) {
        const ssize_t count = ReadFromFile(fPosition, bytes + delivered, rest);
        if (count < 0)
            return delivered > 0 ? ssize_t(delivered) : B_IO_ERROR;
        fPosition += off_t(count);
        return ssize_t(delivered + size_t(count));
    }
    fReadLength = 0;
    const ssize_t count = ReadFromFile(fPosition, fReadBuffer.get(), fReadBufferBytes);
    if (count < 0)
        return delivered > 0 ? ssize_t(delivered) : B_IO_ERROR;
    fReadStart = fPosition;
    fReadLength = size_t(count);
    const size_t taken = std::min(rest, fReadLength);
    std::memcpy(bytes + delivered, fReadBuffer.get(), taken);
    fPosition += off_t(taken);
    return ssize_t(delivered + taken);
}
