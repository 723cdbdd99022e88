// Positionable byte streams, as the platform's Support Kit offers them to
// translators, and two concrete streams: one over a file descriptor and one
// over a growable memory buffer.
//
// Reads and writes are sequential: each continues where the previous one
// ended. A read may deliver fewer bytes than asked, 0 at the end of the
// stream; a negative result is an error code. Seeking beyond the end
// succeeds, as on a file, and a stream grows only where it is written; the
// gap reads as zero bytes.
#pragma once

#include "SupportDefs.h"

#include <cstdio>
#include <memory>
#include <span>
#include <vector>

class BPositionIO {
public:
    virtual ~BPositionIO() = default;

    virtual ssize_t Read(void* buffer, size_t size) = 0;
    virtual ssize_t Write(const void* buffer, size_t size) = 0;
    // Writes at an absolute position; the stream's position does not move.
    virtual ssize_t WriteAt(off_t position, const void* buffer, size_t size) = 0;
    // `seekMode` is SEEK_SET, SEEK_CUR or SEEK_END. Returns the new position,
    // or a negative error code with the position unchanged.
    virtual off_t Seek(off_t position, uint32 seekMode) = 0;
    virtual off_t Position() const = 0;
};

// A stream over an open file descriptor, which it owns and closes.
//
// It keeps one buffer of kFileBufferBytes, so that many small reads or
// writes cost one system call per buffer rather than one each. The buffer
// holds either bytes read ahead from the file or bytes written but not yet
// stored (write-back). Written bytes are stored before any Read, Seek or
// WriteAt, by Flush, and by the destructor; a failure to store them is
// returned by whichever of these stored them and by every later Flush, and
// leaves LastError set. A caller that must know that its data reached the
// file calls Flush before closing.
class FileIO final : public BPositionIO {
public:
    static constexpr size_t kFileBufferBytes = 256 * 1024;

    explicit FileIO(int fileDescriptor)
        : fFileDescriptor(fileDescriptor), fBuffer(new uint8[kFileBufferBytes])
    {
    }
    ~FileIO() override;
    FileIO(const FileIO&) = delete;
    FileIO& operator=(const FileIO&) = delete;

    ssize_t Read(void* buffer, size_t size) override;
    ssize_t Write(const void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
    off_t Seek(off_t position, uint32 seekMode) override;
    off_t Position() const override;

    // Stores the buffered written bytes. B_OK when they, and every earlier
    // buffered write, reached the file; B_IO_ERROR otherwise.
    status_t Flush();

    // The errno of the last failed system call, 0 while none failed: lets a
    // host say why a write was refused.
    int LastError() const { return fLastError; }

private:
    // ReadFileAt and WriteFileAt on this file.
    ssize_t ReadFromFile(off_t position, uint8* bytes, size_t size);
    ssize_t WriteToFile(off_t position, const uint8* bytes, size_t size);

    int fFileDescriptor;
    int fLastError = 0;
    off_t fPosition = 0;

    std::unique_ptr<uint8[]> fBuffer;
    // The file offset of fBuffer[0], and how many bytes from there it holds:
    // file bytes when fBufferDirty is false, bytes still to be stored when
    // it is true.
    off_t fBufferOffset = 0;
    size_t fBufferLength = 0;
    bool fBufferDirty = false;
    bool fWriteFailed = false;
};

// A stream over bytes held in memory, growing as it is written.
class MemoryIO final : public BPositionIO {
public:
    MemoryIO() = default;
    explicit MemoryIO(std::span<const uint8> initialBytes)
        : fBytes(initialBytes.begin(), initialBytes.end())
    {
    }

    ssize_t Read(void* buffer, size_t size) override;
    ssize_t Write(const void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
    off_t Seek(off_t position, uint32 seekMode) override;
    off_t Position() const override;

    std::span<const uint8> Buffer() const { return fBytes; }
    size_t BufferLength() const { return fBytes.size(); }

private:
    std::vector<uint8> fBytes;
    off_t fPosition = 0;
};

// Shared by the concrete streams: the position that `seekMode` and `offset`
// name, or a negative error code when it would be negative or overflow.
off_t ResolveSeek(off_t current, off_t end, off_t offset, uint32 seekMode);

// Shared by the sequential streams: a seek to where they stand gives
// `current`, any other B_ERROR.
off_t SeekInPlace(off_t current, off_t position, uint32 seekMode);

// Shared by the file streams: pread or pwrite at `position` until `size`
// bytes moved, the file ended (reads) or a call failed. An interrupted call
// is repeated. The count moved, short after a failure that followed some
// bytes, or B_IO_ERROR when nothing moved; a failure's errno is stored in
// `lastError`.
ssize_t ReadFileAt(int fileDescriptor, off_t position, uint8* bytes, size_t size,
    int& lastError);
ssize_t WriteFileAt(int fileDescriptor, off_t position, const uint8* bytes, size_t size,
    int& lastError);
