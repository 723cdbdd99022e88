#include "async_file_io.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr AsyncFileIO::Tuning kDefaultTuning {};

// Buffers of the default size that streams of this thread have released.
// A batch worker converts file after file: each new stream takes its first
// buffers from here instead of mapping fresh pages and faulting them in.
// Two cover the common case of one input and one output.
constexpr size_t kSpareBuffersPerThread = 2;
thread_local std::vector<std::unique_ptr<uint8[]>> tSpareBuffers;

std::unique_ptr<uint8[]> TakeBuffer(size_t bufferBytes)
{
    if (bufferBytes == kDefaultTuning.bufferBytes && !tSpareBuffers.empty()) {
        std::unique_ptr<uint8[]> buffer = std::move(tSpareBuffers.back());
        tSpareBuffers.pop_back();
        return buffer;
    }
    return std::unique_ptr<uint8[]>(new uint8[bufferBytes]);
}

void GiveBackBuffer(std::unique_ptr<uint8[]> buffer, size_t bufferBytes)
{
    if (buffer != nullptr && bufferBytes == kDefaultTuning.bufferBytes
        && tSpareBuffers.size() < kSpareBuffersPerThread)
        tSpareBuffers.push_back(std::move(buffer));
}

} // namespace

AsyncFileIO::AsyncFileIO(int fileDescriptor)
    : AsyncFileIO(fileDescriptor, kDefaultTuning)
{
}

AsyncFileIO::AsyncFileIO(int fileDescriptor, const Tuning& tuning)
    : fFileDescriptor(fileDescriptor)
    , fTuning { std::max<size_t>(tuning.bufferBytes, 1), std::max<size_t>(tuning.buffers, 2),
        tuning.overlapAfterBytes }
    , fSlots(fTuning.buffers)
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

// Runs on whichever thread performs the job; the slot is not touched by the
// other one meanwhile.
void AsyncFileIO::Perform(Slot& slot)
{
    if (slot.job == Job::kStore) {
        if (WriteToFile(slot.offset, slot.bytes.get(), slot.length) != ssize_t(slot.length)) {
            // Bytes that earlier writes accepted are lost, so every later
            // write and flush fails too.
            if (LastError() == 0)
                NoteError(EIO);
            fWriteFailed.store(true, std::memory_order_release);
        }
        return;
    }
    const ssize_t count = ReadFromFile(slot.offset, slot.bytes.get(), fTuning.bufferBytes);
    slot.loadFailed = count < 0;
    slot.length = count < 0 ? 0 : size_t(count);
}

void AsyncFileIO::RunWorker()
{
    std::unique_lock lock(fLock);
    for (;;) {
        fWorkArrived.wait(lock, [&] { return !fQueue.Empty() || fStopping; });
        if (fQueue.Empty())
            return;
        Slot& slot = fSlots[fQueue.Front()];
        lock.unlock();
        Perform(slot);
        lock.lock();
        slot.state = SlotState::kDone;
        fQueue.Pop();
        fWorkDone.notify_all();
    }
}

bool AsyncFileIO::OverlapWanted() const
{
    return fWorker.joinable() || fMovedBytes >= fTuning.overlapAfterBytes;
}

void AsyncFileIO::Submit(size_t slotIndex, Job job)
{
    Slot& slot = fSlots[slotIndex];
    assert(slot.state != SlotState::kQueued);
    SlotBytes(slotIndex);
    slot.job = job;
    slot.submitted = true;
    if (!OverlapWanted()) {
        Perform(slot);
        fMovedBytes += slot.length;
        slot.state = SlotState::kDone;
        return;
    }
    if (!fWorker.joinable())
        fWorker = std::thread(&AsyncFileIO::RunWorker, this);
    {
        std::lock_guard lock(fLock);
        slot.state = SlotState::kQueued;
        fQueue.Push(slotIndex);
    }
    fWorkArrived.notify_one();
}

void AsyncFileIO::WaitFor(size_t slotIndex)
{
    if (!fWorker.joinable())
        return;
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
        slot.submitted = false;
        slot.length = 0;
        slot.loadFailed = false;
    }
    fMode = Mode::kNone;
}

bool AsyncFileIO::StoreAll()
{
    if (fMode == Mode::kWriting && fSlots[fCurrent].length > 0)
        Submit(fCurrent, Job::kStore);
    Drain();
    return !fWriteFailed.load(std::memory_order_acquire);
}

status_t AsyncFileIO::Flush()
{
    if (fMode == Mode::kWriting)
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
    if (fMode == Mode::kReading)
        Drain(); // loaded bytes could be overwritten; they are dropped
    if (fMode == Mode::kNone) {
        fMode = Mode::kWriting;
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
        const size_t count = std::min(size - accepted, fTuning.bufferBytes - slot.length);
        std::memcpy(SlotBytes(fCurrent) + slot.length, bytes + accepted, count);
        slot.length += count;
        accepted += count;
        fPosition += off_t(count);
        if (slot.length < fTuning.bufferBytes)
            break;
        Submit(fCurrent, Job::kStore);
        fCurrent = (fCurrent + 1) % fSlots.size();
        WaitFor(fCurrent);
        Slot& next = fSlots[fCurrent];
        next.state = SlotState::kIdle;
        next.submitted = false;
        next.offset = fPosition;
        next.length = 0;
        // These bytes, or earlier ones, cannot all reach the file.
        if (fWriteFailed.load(std::memory_order_acquire))
            return B_IO_ERROR;
    }
    return ssize_t(accepted);
}

ssize_t AsyncFileIO::WriteAt(off_t position, const void* buffer, size_t size)
{
    if (position < 0 || size > size_t(std::numeric_limits<ssize_t>::max()))
        return B_BAD_VALUE;
    if (fWriteFailed.load(std::memory_order_acquire))
        return B_IO_ERROR;
    if (fMode == Mode::kWriting && !StoreAll())
        return B_IO_ERROR;
    Drain();
    return WriteToFile(position, static_cast<const uint8*>(buffer), size);
}

off_t AsyncFileIO::Seek(off_t position, uint32 seekMode)
{
    // Only bytes written since the last store can make a seek fail.
    if (fMode == Mode::kWriting && !StoreAll())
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

void AsyncFileIO::FillWindow()
{
    const size_t count = fSlots.size();
    for (size_t distance = 0; distance < count; ++distance) {
        const size_t index = (fCurrent + distance) % count;
        if (fSlots[index].submitted)
            continue;
        if (distance > 0 && !OverlapWanted())
            break;
        fSlots[index].offset = fWindowStart + off_t(distance * fTuning.bufferBytes);
        Submit(index, Job::kLoad);
    }
}

void AsyncFileIO::AdvanceWindow()
{
    WaitFor(fCurrent);
    fSlots[fCurrent].state = SlotState::kIdle;
    fSlots[fCurrent].submitted = false;
    fCurrent = (fCurrent + 1) % fSlots.size();
    fWindowStart += off_t(fTuning.bufferBytes);
    FillWindow();
}

ssize_t AsyncFileIO::Read(void* buffer, size_t size)
{
    if (fMode == Mode::kWriting && !StoreAll())
        return B_IO_ERROR;
    const off_t bufferBytes = off_t(fTuning.bufferBytes);
    const off_t windowBytes = bufferBytes * off_t(fSlots.size());
    auto* bytes = static_cast<uint8*>(buffer);
    size_t delivered = 0;
    while (delivered < size) {
        if (fMode == Mode::kReading && fPosition >= fWindowStart + bufferBytes
            && fPosition < fWindowStart + windowBytes) {
            // Forward within the window: the slots passed over load further
            // ahead.
            AdvanceWindow();
            continue;
        }
        if (fMode != Mode::kReading || fPosition < fWindowStart
            || fPosition >= fWindowStart + windowBytes) {
            // A new window from here; loads for the old one are waited for.
            Drain();
            fMode = Mode::kReading;
            fCurrent = 0;
            fWindowStart = fPosition;
            FillWindow();
        }
        WaitFor(fCurrent);
        Slot& slot = fSlots[fCurrent];
        if (slot.loadFailed) {
            // Reads do not stick: the next one tries the file again.
            Drain();
            return delivered > 0 ? ssize_t(delivered) : B_IO_ERROR;
        }
        const size_t offset = size_t(fPosition - fWindowStart);
        if (offset >= slot.length)
            break; // the file ends in this slot
        const size_t count = std::min(slot.length - offset, size - delivered);
        std::memcpy(bytes + delivered, slot.bytes.get() + offset, count);
        delivered += count;
        fPosition += off_t(count);
    }
    return ssize_t(delivered);
}
