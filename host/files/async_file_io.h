// A file stream for the host that overlaps the file's output with the
// caller's computing: once a file has been written a few MiB, a second
// thread stores written bytes behind the caller (write-behind) through a
// small ring of buffers. Memory stays a few buffers whatever the file's
// size; a small file never starts the thread and costs what a plain buffered
// stream costs.
//
// Reads are not overlapped: a thread loading bytes ahead into buffers that
// the caller then copies out moves every byte twice and between two
// processor caches, which costs more than the kernel's copy straight into
// the caller's buffer (the kernel already reads ahead from a disk). A read
// of a few KiB or more goes straight to the caller's buffer; smaller ones
// are served from one buffer.
//
// It behaves as kit's FileIO does, seen from the caller: reads and writes
// at a position, seeking past the end, gaps reading as zeros. Written bytes
// are stored in order; all of them are stored before any Read, Seek or
// WriteAt returns, by Flush and by the destructor. A failure to store them
// is sticky: it is returned by whichever of these calls waited for it, by
// every later Flush and Write, and leaves LastError set. A caller that must
// know that its data reached the file calls Flush before closing.
//
// No call throws: without memory for a buffer the stream reads or writes
// straight through, and without a second thread the caller stores its own
// bytes, so that the add-on, which calls it across a library boundary,
// only ever sees results.
//
// One thread uses the stream; the second thread is the stream's own.
#pragma once

#include "DataIO.h"
#include "parallel/index_ring.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

class AsyncFileIO final : public BPositionIO {
public:
    struct Tuning {
        size_t bufferBytes = 256 * 1024;
        size_t buffers = 4; // at least 2
        // Bytes stored by the caller's own thread before the second one
        // starts; 0 starts it with the first full buffer.
        uint64 overlapAfterBytes = 4 * 1024 * 1024;
        // While the second thread runs, it keeps to one processor and the
        // caller to the others, and the caller's own set comes back when
        // the stream ends. For a stream that has the machine to itself: on
        // a loaded or virtualised machine the scheduler often put the two
        // threads on one processor, where they took turns.
        bool ownProcessor = false;
        // Full buffers wait, until the ring is full, for Flush (or a Seek,
        // Read or WriteAt) to store them: an output of up to a ring is then
        // stored by whichever thread flushes it, so that a caller can hand
        // a finished stream to another thread to store and close.
        bool storeAtFlush = false;
        // How long either thread polls for the other before it sleeps: the
        // second thread for a buffer to store, the caller for a buffer to
        // fill. 0 sleeps at once. For a stream whose second thread has a
        // processor of its own: waking a sleeping thread on another
        // processor takes the system longer than a buffer takes to fill.
        uint32 spinMicroseconds = 0;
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
    // write-behind path ran.
    bool Overlapping() const { return fWorker.joinable(); }

private:
    enum class SlotState { kIdle, kQueued, kDone };

    // A buffer and the file bytes it stands for: bytes to store at `offset`.
    struct Slot {
        std::unique_ptr<uint8[]> bytes;
        off_t offset = 0;
        size_t length = 0;
        SlotState state = SlotState::kIdle; // shared with the second thread
        // The stream's count of queued stores once this one is queued;
        // written and read by the caller only.
        uint64 sequence = 0;
    };

    // Stores `slot` on the second thread, or at once on this one while the
    // file has taken too few bytes.
    void Submit(size_t slot);
    // Waits until `slot` is not queued any more.
    void WaitFor(size_t slot);
    // Waits until every submitted store is done, and makes every slot idle.
    void Drain();
    // Submits the full slots that storeAtFlush holds back, oldest first.
    void SubmitHeld();
    // Stores the slot being filled and drains; false when a store failed.
    bool StoreAll();
    void Perform(Slot& slot);
    void NoteStoreFailed();
    ssize_t WriteThrough(const uint8* bytes, size_t size, size_t accepted);
    // False, with fWorkerRefused set, when the system gives no thread.
    bool StartWorker();
    void RunWorker();
    // On the second thread: takes a processor other than the one that the
    // caller was on, and leaves the caller the rest.
    void KeepApartFrom(int callerProcessor);
    uint8* SlotBytes(size_t slot);
    // Forgets the bytes read ahead into the read buffer, which a write may
    // have changed.
    void DropReadBuffer() { fReadLength = 0; }

    ssize_t ReadFromFile(off_t position, uint8* bytes, size_t size);
    ssize_t WriteToFile(off_t position, const uint8* bytes, size_t size);
    void NoteError(int error) { fLastError.store(error, std::memory_order_release); }

    const int fFileDescriptor;
    const Tuning fTuning;
    off_t fPosition = 0;
    bool fWriting = false; // the slot at fCurrent is being filled
    size_t fCurrent = 0;
    size_t fHeld = 0; // full slots before fCurrent not yet submitted
    uint64 fStoredBytes = 0; // stored by this thread so far, for overlapAfterBytes
    std::vector<Slot> fSlots;

    // File bytes from fReadStart, fReadLength of them, for small reads.
    const size_t fReadBufferBytes;
    std::unique_ptr<uint8[]> fReadBuffer;
    off_t fReadStart = 0;
    size_t fReadLength = 0;
    bool fAdvised = false; // the kernel was told that reads are sequential

    std::atomic<int> fLastError { 0 };
    // Stores queued and stores done by the second thread so far, which a
    // waiting thread polls while it spins.
    std::atomic<uint64> fSubmitted { 0 };
    std::atomic<uint64> fCompleted { 0 };
    std::atomic<bool> fWriteFailed { false };

    std::mutex fLock;
    std::condition_variable fWorkArrived;
    std::condition_variable fWorkDone;
    // Slots in the order they were submitted, each queued at most once at a
    // time; a slot leaves when its job is done.
    IndexRing fQueue;
    std::atomic<bool> fStopping { false }; // written under fLock
    std::thread fWorker;
    bool fWorkerRefused = false;
    // The caller's processors before KeepApartFrom changed them; written by
    // the second thread, read after joining it.
    pid_t fCaller = 0;
    cpu_set_t fCallerProcessors {};
    bool fCallerMoved = false;
};
