#include "output_file.h"

#include "descriptor_writes.h"

#include "output_target.h"
#include "temporary_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/random.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The process's file mode creation mask, read once: umask can only be read
// by setting it, and setting it while batch jobs create files would race.
mode_t CreationMask()
{
    static const mode_t mask = [] {
        const mode_t current = umask(0);
        umask(current);
        return current;
    }();
    return mask;
}

// A seed for the names' generator. std::random_device would do, but it
// surveys the processor for its instructions first, and in a virtual machine
// each question is a trip to the hypervisor: a tenth of a small conversion.
unsigned NameSeed()
{
    unsigned seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != ssize_t(sizeof seed))
        seed = unsigned(getpid()) * 2654435761u ^ unsigned(time(nullptr));
    return seed;
}

// The pattern with its Xs replaced by random letters.
std::string FreshName(const std::string& pattern)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::minstd_rand generator(NameSeed());
    std::string name = pattern;
    for (size_t index = name.size() - 6; index < name.size(); ++index)
        name[index] = kLetters[generator() % (sizeof(kLetters) - 1)];
    return name;
}

// Where a second signal's handler finds temporary name `name` in the open
// `folder`: through the descriptor where /proc is there, else by the path
// that the links led to.
std::string HandlerPath(int folder, const std::string& resolvedPath, const std::string& name)
{
    if (CanNameUnnamedFiles())
        return "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    return FolderOf(resolvedPath) + "/" + name;
}

bool SameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

const char* KindOfFile(mode_t mode)
{
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISDIR(mode))
        return "a folder";
    return "not a file";
}

} // namespace

void RemoveTemporaryFilesOnSignal()
{
    CreationMask();
    HandleInterruptions();
}

// SequentialFileIO

SequentialFileIO::SequentialFileIO(int fileDescriptor)
    : fFileDescriptor(fileDescriptor), fBuffer(new uint8[kBufferBytes])
{
}

bool SequentialFileIO::WriteOut(const uint8* bytes, size_t size)
{
    if (fLastError != 0)
        return false;
    if (WriteAllInOrder(fFileDescriptor, bytes, size))
        return true;
    fLastError = errno;
    return false;
}

status_t SequentialFileIO::Flush()
{
    const size_t length = fBufferLength;
    fBufferLength = 0;
    if (length > 0 && !WriteOut(fBuffer.get(), length))
        return B_IO_ERROR;
    return fLastError == 0 ? B_OK : B_IO_ERROR;
}

ssize_t SequentialFileIO::Write(const void* buffer, size_t size)
{
    if (fLastError != 0 || InterruptRequested())
        return B_IO_ERROR;
    const auto* bytes = static_cast<const uint8*>(buffer);
    if (size > kBufferBytes - fBufferLength) {
        if (Flush() != B_OK)
            return B_IO_ERROR;
        if (size >= kBufferBytes) {
            if (!WriteOut(bytes, size))
                return B_IO_ERROR;
            fPosition += off_t(size);
            return ssize_t(size);
        }
    }
    std::memcpy(fBuffer.get() + fBufferLength, bytes, size);
    fBufferLength += size;
    fPosition += off_t(size);
    return ssize_t(size);
}

// OutputFile

OutputFile::OutputFile() = default;

OutputFile::~OutputFile()
{
    Discard();
}

std::string OutputFile::WriteError(int number, bool toScratch) const
{
    if (toScratch)
        return "cannot keep the output for " + fTargetPath + " in a temporary file in "
            + ScratchFolder() + ": " + WriteFailureReason(number, WriteTarget::kScratchFolder);
    return "cannot write " + fTargetPath + ": "
        + WriteFailureReason(number,
            fOwnsTarget || !fDirect ? WriteTarget::kFile : WriteTarget::kStandardOutput);
}

bool OutputFile::Open(const std::string& targetPath, OutputAccess access, std::string& error,
    const AsyncFileIO::Tuning& tuning)
{
    fTuning = tuning;
    fTargetPath = targetPath == "-" ? std::string("standard output") : targetPath;
    if (targetPath == "-") {
        fTargetDescriptor = STDOUT_FILENO;
        fOwnsTarget = false;
        return OpenDirect(AT_FDCWD, targetPath, nullptr, access, false, error);
    }
    int number = 0;
    OutputTarget target;
    const TargetResolution resolution = ResolveOutputTarget(targetPath, target, number);
    fResolvedPath = target.path;
    switch (resolution) {
    case TargetResolution::kResolved:
        break;
    case TargetResolution::kThroughProc:
        // /proc names a file that is open already (/dev/stdout): written
        // into, as the kernel finds it.
        return OpenDirect(AT_FDCWD, fResolvedPath, nullptr, access, false, error);
    case TargetResolution::kDangling:
        error = "cannot write " + targetPath + ": it is a symbolic link to " + fResolvedPath
            + ", which does not exist; create that file or remove the link";
        return false;
    case TargetResolution::kUnsafeLink:
        error = "cannot write " + targetPath + ": " + std::strerror(EACCES)
            + "; it is a symbolic link of another user (" + std::to_string(target.linkOwner)
            + ") in a folder that everyone may write, which is not followed; name the file it "
              "points to";
        return false;
    case TargetResolution::kMissingFolder:
        error = "cannot create " + targetPath + ": " + std::strerror(ENOENT)
            + "; check that its folder exists and may be written";
        return false;
    case TargetResolution::kFailed:
        error = "cannot write " + targetPath + ": " + std::strerror(number);
        return false;
    }
    fFolder = std::move(target.folder);
    fName = target.name;
    const struct stat& status = target.status;

    if (!target.exists)
        return OpenInFolder(false, 0666 & ~CreationMask(), gid_t(-1), uid_t(-1), status, error);
    if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode))
        return OpenDirect(fFolder.Get(), fName, &status, access, false, error);
    if (!S_ISREG(status.st_mode)) {
        error = "cannot write " + targetPath + ": it is " + KindOfFile(status.st_mode)
            + "; name a file, a character device or a FIFO";
        return false;
    }
    // Replacing a file is writing it: refused, as cp refuses it, when the
    // user may not write to it.
    if (faccessat(fFolder.Get(), fName.c_str(), W_OK, AT_EACCESS) != 0) {
        error = "cannot write " + targetPath + ": " + std::strerror(errno)
            + "; the file is not writable by you";
        return false;
    }
    return OpenInFolder(true, status.st_mode & 0777, status.st_gid, status.st_uid, status, error);
}

bool OutputFile::OpenDirect(int folder, const std::string& name, const struct stat* expected,
    OutputAccess access, bool copyInto, std::string& error)
{
    fDirect = true;
    if (fTargetDescriptor < 0) {
        // Opening a FIFO waits for its reader, as cp does; an interruption
        // ends the wait. A name in a folder that the walk found must still
        // be no link, and the file that the walk found.
        const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (expected != nullptr ? O_NOFOLLOW : 0);
        for (;;) {
            fTargetDescriptor = openat(folder, name.c_str(), flags);
            if (fTargetDescriptor >= 0 || errno != EINTR || InterruptRequested())
                break;
        }
        if (fTargetDescriptor < 0) {
            error = "cannot write " + fTargetPath + ": " + std::strerror(errno);
            return false;
        }
        fOwnsTarget = true;
        struct stat status;
        if (fstat(fTargetDescriptor, &status) != 0) {
            error = "cannot write " + fTargetPath + ": " + std::strerror(errno);
            return false;
        }
        if (expected != nullptr && !SameFile(status, *expected)) {
            error = "cannot write " + fTargetPath
                + ": it was replaced by another file while it was opened; try again";
            return false;
        }
        // A regular file written into is emptied only once its new bytes
        // are complete.
        if (copyInto) {
            fEmptyAtCommit = true;
            access = OutputAccess::kPositioned;
        } else if (S_ISREG(status.st_mode) && ftruncate(fTargetDescriptor, 0) != 0) {
            error = "cannot write " + fTargetPath + ": " + std::strerror(errno);
            return false;
        }
    }
    if (access == OutputAccess::kSequential) {
        fSequential = std::make_unique<SequentialFileIO>(fTargetDescriptor);
        fInterruptible = std::make_unique<InterruptibleStream>(fSequential.get());
        return true;
    }
    fFileDescriptor = OpenScratchFile(error);
    if (fFileDescriptor < 0)
        return false;
    fFile = std::make_unique<AsyncFileIO>(fFileDescriptor, fTuning);
    fInterruptible = std::make_unique<InterruptibleStream>(fFile.get());
    return true;
}

bool OutputFile::OpenInFolder(bool replacing, mode_t mode, gid_t group, uid_t owner,
    const struct stat& status, std::string& error)
{
    fReplacing = replacing;
    RemoveLeftoverOutputs(fFolder.Get());
    // A folder that the user may not write still lets a file in it that the
    // user may write be written into, as cp does: the output is finished in
    // a scratch file and copied in.
    auto refused = [&](int number) {
        if (replacing && (number == EACCES || number == EPERM))
            return OpenDirect(fFolder.Get(), fName, &status, OutputAccess::kPositioned, true,
                error);
        error = std::string("cannot create ") + fTargetPath + ": " + std::strerror(number)
            + "; check that its folder exists and may be written";
        return false;
    };
    int fileDescriptor = -1;
    if (CanNameUnnamedFiles()) {
        fileDescriptor = OpenUnnamedFileIn(fFolder.Get(), 0600);
        // File systems without O_TMPFILE say so in one of these ways; the
        // folder itself refused otherwise, and a named file would fail the
        // same way.
        if (fileDescriptor < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return refused(errno);
    }
    fUnnamed = fileDescriptor >= 0;
    // Locked before it has a name, and while it has one: see
    // RemoveLeftoverOutputs.
    if (fUnnamed)
        flock(fileDescriptor, LOCK_EX);
    if (!fUnnamed) {
        // The name is registered before the file exists, so that a second
        // interruption finds every name that was made.
        const std::string pattern = TemporaryOutputPattern(fName);
        for (int attempt = 0; attempt < 100 && fileDescriptor < 0; ++attempt) {
            const std::string name = FreshName(pattern);
            if (!fNameRecord.Register(HandlerPath(fFolder.Get(), fResolvedPath, name))) {
                error = "interrupted";
                return false;
            }
            fileDescriptor = openat(fFolder.Get(), name.c_str(),
                O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fileDescriptor < 0) {
                const int number = errno;
                fNameRecord.Unregister();
                if (number != EEXIST)
                    return refused(number);
                continue;
            }
            // Another run may have taken the name away before the lock:
            // then the file has none, and another name is tried.
            struct stat made;
            struct stat named;
            flock(fileDescriptor, LOCK_EX);
            if (fstat(fileDescriptor, &made) != 0
                || fstatat(fFolder.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0
                || !SameFile(made, named)) {
                close(fileDescriptor);
                fileDescriptor = -1;
                fNameRecord.Unregister();
                continue;
            }
            fTemporaryName = name;
        }
        if (fileDescriptor < 0) {
            error = "cannot create " + fTargetPath + ": no free temporary name in its folder";
            return false;
        }
    }
    // The replacement keeps the old file's group (and owner, for root)
    // where it may; a new file gets the mode that open would give it.
    if (replacing && fchown(fileDescriptor, owner, group) != 0)
        (void)!fchown(fileDescriptor, uid_t(-1), group);
    fchmod(fileDescriptor, mode);
    fFileDescriptor = fileDescriptor;
    fFile = std::make_unique<AsyncFileIO>(fileDescriptor, fTuning);
    fInterruptible = std::make_unique<InterruptibleStream>(fFile.get());
    return true;
}

int OutputFile::StreamError(bool& toScratch) const
{
    toScratch = false;
    if (fSequential != nullptr && fSequential->LastError() != 0)
        return fSequential->LastError();
    if (fFile != nullptr && fFile->LastError() != 0) {
        // Written in place, the file is a scratch file in $TMPDIR.
        toScratch = fDirect;
        return fFile->LastError();
    }
    return fCommitError;
}

bool OutputFile::WriteFailed(std::string& error) const
{
    bool toScratch;
    const int number = StreamError(toScratch);
    if (number == 0)
        return false;
    error = WriteError(number, toScratch);
    return true;
}

bool OutputFile::NameFile(std::string& error)
{
    const int folder = fFolder.Get();
    if (!fUnnamed) {
        if (renameat(folder, fTemporaryName.c_str(), folder, fName.c_str()) != 0) {
            error = "cannot write " + fTargetPath + ": " + std::strerror(errno);
            return false;
        }
        fNameRecord.Unregister();
        fTemporaryName.clear();
        return true;
    }
    const std::string source = "/proc/self/fd/" + std::to_string(fFileDescriptor);
    if (!fReplacing
        && linkat(AT_FDCWD, source.c_str(), folder, fName.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (!fReplacing && errno != EEXIST) {
        error = "cannot write " + fTargetPath + ": " + std::strerror(errno);
        return false;
    }
    // A name exists: the file gets a fresh name and replaces it by rename,
    // which no reader of the old file can see half done. Killed between the
    // two, the process leaves the complete file under the fresh name, still
    // locked until it is gone, for a later run to remove.
    const std::string pattern = TemporaryOutputPattern(fName);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = FreshName(pattern);
        if (!fNameRecord.Register(HandlerPath(folder, fResolvedPath, name))) {
            error = "interrupted";
            return false;
        }
        if (linkat(AT_FDCWD, source.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            fNameRecord.Unregister();
            if (errno == EEXIST)
                continue;
            error = "cannot write " + fTargetPath + ": " + std::strerror(errno);
            return false;
        }
        if (renameat(folder, name.c_str(), folder, fName.c_str()) != 0) {
            error = "cannot write " + fTargetPath + ": " + std::strerror(errno);
            unlinkat(folder, name.c_str(), 0);
            fNameRecord.Unregister();
            return false;
        }
        fNameRecord.Unregister();
        return true;
    }
    error = "cannot write " + fTargetPath + ": no free temporary name in its folder";
    return false;
}

bool OutputFile::CopyScratchOut(std::string& error)
{
    std::unique_ptr<uint8[]> block(new uint8[SequentialFileIO::kBufferBytes]);
    for (off_t offset = 0;;) {
        const ssize_t count
            = pread(fFileDescriptor, block.get(), SequentialFileIO::kBufferBytes, offset);
        if (count < 0 && errno == EINTR && !InterruptRequested())
            continue;
        if (count < 0) {
            error = "cannot read back the output: " + std::string(std::strerror(errno));
            return false;
        }
        if (count == 0)
            return true;
        if (!WriteAllInOrder(fTargetDescriptor, block.get(), size_t(count))) {
            fCommitError = errno;
            error = WriteError(errno, false);
            return false;
        }
        offset += count;
    }
}

bool OutputFile::Commit(std::string& error)
{
    // The streams hold back the last bytes written; a failure to store them
    // means the output is incomplete.
    const bool stored = fSequential != nullptr ? fSequential->Flush() == B_OK
                                               : fFile->Flush() == B_OK;
    if (!stored || InterruptRequested()) {
        bool toScratch;
        const int number = StreamError(toScratch);
        error = InterruptRequested() ? "interrupted" : WriteError(number, toScratch);
        Discard();
        return false;
    }
    bool committed = true;
    if (fDirect) {
        if (fEmptyAtCommit && ftruncate(fTargetDescriptor, 0) != 0) {
            fCommitError = errno;
            error = WriteError(errno, false);
            committed = false;
        } else if (fFile != nullptr) {
            committed = CopyScratchOut(error);
        }
    } else {
        committed = NameFile(error);
    }
    if (committed && fOwnsTarget) {
        const int closed = close(fTargetDescriptor);
        fTargetDescriptor = -1;
        if (closed != 0 && errno != EINTR) {
            error = WriteError(errno, false);
            committed = false;
        }
    }
    if (!committed) {
        Discard();
        return false;
    }
    fInterruptible.reset();
    fSequential.reset();
    fFile.reset();
    fFileDescriptor = -1;
    return true;
}

void OutputFile::Discard()
{
    fInterruptible.reset();
    fSequential.reset();
    fFile.reset(); // closes the temporary file; an unnamed one is gone with it
    fFileDescriptor = -1;
    if (!fTemporaryName.empty()) {
        unlinkat(fFolder.Get(), fTemporaryName.c_str(), 0);
        fNameRecord.Unregister();
        fTemporaryName.clear();
    }
    if (fOwnsTarget && fTargetDescriptor >= 0)
        close(fTargetDescriptor);
    fTargetDescriptor = -1;
}
