#include "output_file.h"

#include "descriptor_writes.h"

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
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMaxSymbolicLinks = 40; // as the kernel follows them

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

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A temporary name beside the target, after the target's own unless that
// would be too long for the folder's file system: the rename must not leave
// the folder.
std::string TemporaryPattern(const std::string& targetPath)
{
    constexpr const char* kSuffix = ".tmp-XXXXXX";
    const size_t slash = targetPath.rfind('/');
    const size_t nameBytes = slash == std::string::npos ? targetPath.size()
                                                        : targetPath.size() - slash - 1;
    if (nameBytes + std::strlen(kSuffix) <= NAME_MAX)
        return targetPath + kSuffix;
    const std::string folder
        = slash == std::string::npos ? std::string(".") : targetPath.substr(0, slash + 1);
    return (folder.ends_with('/') ? folder : folder + "/") + ".tarnwick-XXXXXX";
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

enum class Resolution { kResolved, kThroughProc, kDangling, kFailed };

// Follows the symbolic links of the last component of `path`: the file that
// is to be replaced is the one they end at. A chain that passes through
// /proc names an open file (/dev/stdout), which is written directly.
// Resolved, `number` is ENOENT where nothing has the name, else 0 with
// `status` the file's, as stat would give it: the last lstat met no link.
Resolution ResolveTarget(const std::string& path, std::string& resolved, int& number,
    struct stat& status)
{
    resolved = path;
    for (int links = 0; links <= kMaxSymbolicLinks; ++links) {
        if (lstat(resolved.c_str(), &status) != 0) {
            number = errno;
            if (errno != ENOENT)
                return Resolution::kFailed;
            return links > 0 ? Resolution::kDangling : Resolution::kResolved;
        }
        if (!S_ISLNK(status.st_mode)) {
            number = 0;
            return Resolution::kResolved;
        }
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = readlink(resolved.c_str(), target.data(), PATH_MAX);
        if (length < 0) {
            number = errno;
            return Resolution::kFailed;
        }
        const std::string link(target.data(), size_t(length));
        resolved = link.starts_with('/') ? link : FolderOf(resolved) + "/" + link;
        if (resolved.starts_with("/proc/"))
            return Resolution::kThroughProc;
    }
    number = ELOOP;
    return Resolution::kFailed;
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
        return OpenDirect(targetPath, access, error);
    }
    int number = 0;
    struct stat status;
    switch (ResolveTarget(targetPath, fResolvedPath, number, status)) {
    case Resolution::kResolved:
        break;
    case Resolution::kThroughProc:
        fResolvedPath = targetPath;
        return OpenDirect(targetPath, access, error);
    case Resolution::kDangling:
        error = "cannot write " + targetPath + ": it is a symbolic link to " + fResolvedPath
            + ", which does not exist; create that file or remove the link";
        return false;
    case Resolution::kFailed:
        error = "cannot write " + targetPath + ": " + std::strerror(number);
        return false;
    }

    if (number == ENOENT)
        return OpenInFolder(fResolvedPath, false, 0666 & ~CreationMask(), gid_t(-1), uid_t(-1),
            error);
    if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode))
        return OpenDirect(fResolvedPath, access, error);
    if (!S_ISREG(status.st_mode)) {
        error = "cannot write " + targetPath + ": it is " + KindOfFile(status.st_mode)
            + "; name a file, a character device or a FIFO";
        return false;
    }
    // Replacing a file is writing it: refused, as cp refuses it, when the
    // user may not write to it.
    if (faccessat(AT_FDCWD, fResolvedPath.c_str(), W_OK, AT_EACCESS) != 0) {
        error = "cannot write " + targetPath + ": " + std::strerror(errno)
            + "; the file is not writable by you";
        return false;
    }
    return OpenInFolder(fResolvedPath, true, status.st_mode & 0777, status.st_gid, status.st_uid,
        error);
}

bool OutputFile::OpenDirect(const std::string& path, OutputAccess access, std::string& error)
{
    fDirect = true;
    if (fTargetDescriptor < 0) {
        // Opening a FIFO waits for its reader, as cp does; an interruption
        // ends the wait.
        for (;;) {
            fTargetDescriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fTargetDescriptor >= 0 || errno != EINTR || InterruptRequested())
                break;
        }
        if (fTargetDescriptor < 0) {
            error = "cannot write " + fTargetPath + ": " + std::strerror(errno);
            return false;
        }
        fOwnsTarget = true;
        struct stat status;
        if (fstat(fTargetDescriptor, &status) == 0 && S_ISREG(status.st_mode)
            && ftruncate(fTargetDescriptor, 0) != 0) {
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

bool OutputFile::OpenInFolder(const std::string& path, bool replacing, mode_t mode, gid_t group,
    uid_t owner, std::string& error)
{
    fReplacing = replacing;
    int fileDescriptor = -1;
    if (CanNameUnnamedFiles()) {
        fileDescriptor = OpenUnnamedFile(FolderOf(path), 0600);
        // File systems without O_TMPFILE say so in one of these ways.
        if (fileDescriptor < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            fileDescriptor = -2;
    }
    fUnnamed = fileDescriptor >= 0;
    if (fileDescriptor == -2) {
        // The folder itself refused: a named file would fail the same way.
        error = std::string("cannot create ") + fTargetPath + ": " + std::strerror(errno)
            + "; check that its folder exists and may be written";
        return false;
    }
    if (!fUnnamed) {
        // The name is registered before the file exists, so that a second
        // interruption finds every name that was made.
        const std::string pattern = TemporaryPattern(path);
        for (int attempt = 0; attempt < 100 && fileDescriptor < 0; ++attempt) {
            const std::string name = FreshName(pattern);
            if (!fNameRecord.Register(name)) {
                error = "interrupted";
                return false;
            }
            fileDescriptor
                = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fileDescriptor >= 0) {
                fTemporaryPath = name;
                break;
            }
            fNameRecord.Unregister();
            if (errno != EEXIST) {
                error = std::string("cannot create ") + fTargetPath + ": " + std::strerror(errno)
                    + "; check that its folder exists and may be written";
                return false;
            }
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
    if (!fUnnamed) {
        if (std::rename(fTemporaryPath.c_str(), fResolvedPath.c_str()) != 0) {
            error = "cannot write " + fTargetPath + ": " + std::strerror(errno);
            return false;
        }
        fNameRecord.Unregister();
        fTemporaryPath.clear();
        return true;
    }
    const std::string source = "/proc/self/fd/" + std::to_string(fFileDescriptor);
    if (!fReplacing
        && linkat(AT_FDCWD, source.c_str(), AT_FDCWD, fResolvedPath.c_str(), AT_SYMLINK_FOLLOW)
            == 0)
        return true;
    if (!fReplacing && errno != EEXIST) {
        error = "cannot write " + fTargetPath + ": " + std::strerror(errno);
        return false;
    }
    // A name exists: the file gets a fresh name and replaces it by rename,
    // which no reader of the old file can see half done.
    const std::string pattern = TemporaryPattern(fResolvedPath);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = FreshName(pattern);
        if (!fNameRecord.Register(name)) {
            error = "interrupted";
            return false;
        }
        if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            fNameRecord.Unregister();
            if (errno == EEXIST)
                continue;
            error = "cannot write " + fTargetPath + ": " + std::strerror(errno);
            return false;
        }
        if (std::rename(name.c_str(), fResolvedPath.c_str()) != 0) {
            error = "cannot write " + fTargetPath + ": " + std::strerror(errno);
            unlink(name.c_str());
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
        if (fFile != nullptr)
            committed = CopyScratchOut(error);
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
    if (!fTemporaryPath.empty()) {
        unlink(fTemporaryPath.c_str());
        fNameRecord.Unregister();
        fTemporaryPath.clear();
    }
    if (fOwnsTarget && fTargetDescriptor >= 0)
        close(fTargetDescriptor);
    fTargetDescriptor = -1;
}
