// An input for the add-on, which seeks its source.
//
// A regular file is read in place. Standard input ("-"), a FIFO and a
// character device named as the input are streams: their bytes are kept in
// an unnamed scratch file, but only after their first bytes have been
// looked at, and only as many as the caller's rule finds in them (for the
// host: as many as an image's header announces).
//
// A FIFO is opened without waiting: one that no program holds open for
// writing is refused with a message rather than waited for. A terminal gets
// a hint on standard error before it is read, unless the caller asks for
// none. Block devices and sockets are
// refused.
#pragma once

#include "DataIO.h"
#include "host/process/interruption.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

// The file that a path names, to tell whether two paths name the same one.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileIdentity&) const = default;
};

// The bytes of a stream that is being kept, for a rule to look at: reading
// past what is kept so far reads on from the stream, and keeps what it read.
class StreamPeek {
public:
    // Copies up to `size` bytes from `offset`; fewer where the stream ends
    // first, and none once reading it failed.
    virtual size_t ReadAt(uint64 offset, uint8* bytes, size_t size) = 0;

protected:
    ~StreamPeek() = default;
};

// How much of a stream to keep, by what its bytes announce: the caller
// knows what they mean.
struct StreamKeeping {
    // The most bytes to keep, the first ones included, after looking at as
    // many as the rule needs through `stream`; all without a rule. Fewer
    // than the rule looked at are never kept.
    std::function<uint64(StreamPeek& stream)> bytesToKeep;
};

// Whether a terminal gets its hint on standard error before it is read.
enum class TerminalHint { kShown, kNone };

class InputFile {
public:
    // Opens `path`, or standard input for "-". On failure sets `error` to
    // the reason, in words a user can act on.
    bool Open(const std::string& path, std::string& error, const StreamKeeping& keeping = {},
        TerminalHint hint = TerminalHint::kShown);
    // Fails every read once an interruption was requested.
    BPositionIO* Stream() { return fInterruptible.get(); }
    // The file that was opened by its name, or that standard input reads
    // when it is a regular file; none for a pipe or a device on standard
    // input.
    std::optional<FileIdentity> Identity() const { return fIdentity; }

private:
    std::optional<FileIdentity> fIdentity;
    std::unique_ptr<BPositionIO> fStream;
    std::unique_ptr<InterruptibleStream> fInterruptible;
};
