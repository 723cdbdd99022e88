// An output that appears only when it is complete, whatever OUT names:
//
// - A regular file, or a name that is free: the bytes go to a file without
//   a name (O_TMPFILE) in the target's folder, which gets the target's name
//   on Commit: linked straight to it when it is free, otherwise linked to a
//   fresh name (NAME.tarnwick-XXXXXX) and renamed over it. An output that
//   never completed has no name, however the process ends; one killed
//   between the link and the rename leaves the complete file under the
//   fresh name, which the next output in that folder removes (see
//   RemoveLeftoverOutputs). Where the file system cannot make such files, a
//   named temporary file beside the target serves instead.
//   A replaced file's permission bits and group (where the user may set it)
//   carry over; a file that the user may not write is refused, as cp
//   refuses it. Other hard links to the old file keep the old contents.
//   A file that the user may write in a folder that the user may not is
//   written into instead, as cp writes it: the output is finished in an
//   unnamed scratch file, and Commit empties the file and copies it in.
// - A symbolic link: the file it points to is the target, and the link
//   stays a link. A link to nothing is refused, and so is another user's
//   link in a sticky folder that everyone may write (see output_target.h).
// - A character device or a FIFO, and standard output ("-"): the bytes are
//   written to it as they are made. A writer that needs to seek (the ILBM
//   writer fills in its sizes last) writes into an unnamed scratch file
//   instead, which Commit copies out.
// - A block device, a socket or a folder: refused.
//
// Every step after the path's walk is taken in the folder that the walk
// opened, by name, never following a link: what was checked is what gets
// the bytes.
#pragma once

#include "DataIO.h"
#include "async_file_io.h"
#include "output_target.h"
#include "host/process/interruption.h"
#include "streams/sequential_output.h"

#include <memory>
#include <string>
#include <sys/types.h>

// Whether the writer moves back in its output, as the ILBM writer does.
enum class OutputAccess { kSequential, kPositioned };

class SequentialFileIO;

class OutputFile {
public:
    OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Prepares `targetPath` ("-" for standard output); on failure sets
    // `error` to the reason. A file written in place or replaced is written
    // through a stream of `tuning`.
    bool Open(const std::string& targetPath, OutputAccess access, std::string& error,
        const AsyncFileIO::Tuning& tuning = {});
    // Fails every read and write once an interruption was requested.
    BPositionIO* Stream() { return fInterruptible.get(); }
    // Sets `error` to why the last write was refused, if one was.
    bool WriteFailed(std::string& error) const;
    // Stores what the stream still holds back and gives the file its name
    // (or copies it out). Fails, leaving no file, when the bytes could not
    // all be stored.
    bool Commit(std::string& error);
    // Drops the output; also done by the destructor.
    void Discard();

private:
    // Writes into the file at `name` in `folder` (AT_FDCWD: a path that the
    // kernel follows), which must be `expected` where given; `copyInto`
    // empties a regular file only at Commit.
    bool OpenDirect(int folder, const std::string& name, const struct stat* expected,
        OutputAccess access, bool copyInto, std::string& error);
    // `status` is the replaced file's.
    bool OpenInFolder(bool replacing, mode_t mode, gid_t group, uid_t owner,
        const struct stat& status, std::string& error);
    bool NameFile(std::string& error);
    bool CopyScratchOut(std::string& error);
    // The errno of the failed write, if one failed, and whether it was to
    // the scratch file of a target written in place.
    int StreamError(bool& toScratch) const;
    std::string WriteError(int number, bool toScratch) const;

    std::string fTargetPath;   // as named, for messages
    std::string fResolvedPath; // where the links lead, as text
    OwnedDescriptor fFolder;   // the folder that holds the target
    std::string fName;         // the target's name in it
    bool fDirect = false;      // written into, not replaced
    bool fReplacing = false;   // a file of that name existed
    bool fUnnamed = false;     // made with O_TMPFILE
    int fTargetDescriptor = -1; // direct targets
    bool fOwnsTarget = false;   // false for standard output
    int fFileDescriptor = -1;   // the temporary or scratch file, owned by fFile
    std::string fTemporaryName; // in fFolder: named temporary file of the fallback
    bool fEmptyAtCommit = false; // written into a regular file that stays
    TemporaryNameRecord fNameRecord;
    AsyncFileIO::Tuning fTuning;
    std::unique_ptr<AsyncFileIO> fFile;
    std::unique_ptr<SequentialFileIO> fSequential;
    std::unique_ptr<InterruptibleStream> fInterruptible;
    int fCommitError = 0;
};

// A stream that writes through a file descriptor in order, as pipes,
// terminals and devices need: it buffers, never seeks, and stops at an
// interruption. It does not own the descriptor.
class SequentialFileIO final : public SequentialOutput {
public:
    static constexpr size_t kBufferBytes = 64 * 1024;

    explicit SequentialFileIO(int fileDescriptor);

    ssize_t Write(const void* buffer, size_t size) override;
    off_t Position() const override { return fPosition; }

    // Writes out what the buffer holds; B_OK when every byte so far arrived.
    status_t Flush();
    int LastError() const { return fLastError; }

private:
    bool WriteOut(const uint8* bytes, size_t size);

    int fFileDescriptor;
    std::unique_ptr<uint8[]> fBuffer;
    size_t fBufferLength = 0;
    off_t fPosition = 0;
    int fLastError = 0;
};

// Installs the host's signal handling (see interruption.h). Called once, at
// start-up.
void RemoveTemporaryFilesOnSignal();
