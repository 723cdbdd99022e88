// A file stream for the host that overlaps the file's input and output with
// the caller's computing: once a file has moved a few MiB one way, a second
// thread stores written bytes behind the caller (write-behind) or loads the
// bytes ahead of its reads (read-ahead), through a small ring of buffers.
// Memory stays a few buffers whatever the file's size; a small file never
// starts the thread and costs what a plain buffered stream costs.
//
// It behaves as kit's FileIO does, seen from the caller: reads and writes
// at a position, seeking past the end, gaps reading as zeros. Written bytes
// are stored in order; all of them are stored before any Read, Seek or
// WriteAt returns, by Flush and by the destructor. A failure to store them
// is sticky: it is returned by whichever of these calls waited for it, by
// every later Flush and Write, and leaves LastError set. A caller that must
// know that its data reached the file calls Flush before closing.
//
// One thread uses the stream; the second thread is the stream's own.
#pragma once

#include "DataIO.h"
#include "index_ring.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class AsyncFileIO final : public BPositionIO {
public:
    struct Tuning {
        size_t bufferBytes = 256 * 1024;
        size_t buffers = 4; // at least 2
        // Bytes moved by the caller's own thread before the second one
        // starts; 0 starts it with the first full buffer.
        uint64 overlapAfterBytes = 4 * 1024 * 1024;
    };

    // Takes ownership of `fileDescriptor`, which is closed by the destructor.
    explicit AsyncFileIO(int fileDescriptor);
    AsyncFileIO(int fileDescriptor, const Tuning& tuning);
    ~AsyncFileIO() override;
    AsyncFileIO(const AsyncFileIO&) = delete;
    AsyncFileIO& operator=(const AsyncFileIO&) = delete;

    ssize_t Read(void* buffer, size_t size) override;
    ssize_t Write(const void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
    off_t Seek(off_t position, uint32 seekMode) override;
    off_t Position() const override { return fPosition; }

    // Stores every written byte and waits for it. B_OK when they, and every
    // earlier write, reached the file; B_IO_ERROR otherwise.
    status_t Flush();

    // The errno of the last failed system call, 0 while none failed.
    int LastError() const { return fLastError.load(std::memory_order_acquire); }

    // Whether the second thread has been started: lets tests tell that the
    // overlapped path ran.
    bool Overlapping() const { return fWorker.joinable(); }

private:
    enum class SlotState { kIdle, kQueued, kDone };
    enum class Job { kStore, kLoad };
    enum class Mode { kNone, kWriting, kReading };

    // A buffer and the file bytes it stands for: bytes to store at `offset`
    // (writing) or bytes loaded from there (reading; fewer than a buffer at
    // the end of the file).
    struct Slot {
        std::unique_ptr<uint8[]> bytes;
        off_t offset = 0;
        size_t length = 0;
        Job job = Job::kStore;
        SlotState state = SlotState::kIdle; // shared with the second thread
        bool submitted = false;             // this thread's own record
        bool loadFailed = false;
    };

    // Stores or loads `slot` on the second thread, or at once on this one
    // while the file has moved too few bytes.
    void Submit(size_t slot, Job job);
    // Waits until `slot` is not queued any more.
    void WaitFor(size_t slot);
    // Waits until every submitted job is done, and makes every slot idle.
    void Drain();
    // Stores the slot being filled and drains; false when a store failed.
    bool StoreAll();
    void Perform(Slot& slot);
    void RunWorker();
    // Reading: submits a load for every idle slot of the window, in ring
    // order from fCurrent, or only for fCurrent while overlapping would not
    // pay yet.
    void FillWindow();
    // Reading: the slot at fCurrent is used up; the window moves a buffer on.
    void AdvanceWindow();
    bool OverlapWanted() const;
    uint8* SlotBytes(size_t slot);

    ssize_t ReadFromFile(off_t position, uint8* bytes, size_t size);
    ssize_t WriteToFile(off_t position, const uint8* bytes, size_t size);
    void NoteError(int error) { fLastError.store(error, std::memory_order_release); }

    const int fFileDescriptor;
    const Tuning fTuning;
    off_t fPosition = 0;
    Mode fMode = Mode::kNone;
    // Writing: the slot being filled. Reading: the slot holding fPosition,
    // the later ones loading the bytes after it in ring order.
    size_t fCurrent = 0;
    off_t fWindowStart = 0; // reading: the file offset of the slot at fCurrent
    uint64 fMovedBytes = 0;    // stored and loaded so far, for overlapAfterBytes
    std::vector<Slot> fSlots;

    std::atomic<int> fLastError { 0 };
    std::atomic<bool> fWriteFailed { false };

    std::mutex fLock;
    std::condition_variable fWorkArrived;
    std::condition_variable fWorkDone;
    // Slots in the order they were submitted, each queued at most once at a
    // time; a slot leaves when its job is done.
    IndexRing fQueue;
    bool fStopping = false;
    std::thread fWorker;
};
