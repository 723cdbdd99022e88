// An input for the add-on, which seeks its source.
//
// A regular file is read in place. Standard input ("-"), a FIFO and a
// character device named as the input are streams: their bytes are kept in
// an unnamed scratch file, but only after their first bytes (signature and
// header) have been looked at, and only as many as the header announces:
// the length of an ILBM's FORM, a Be bitmap's header and pixel data, a PNG
// of at most twice its raw image data and 64 MiB of other chunks. Bytes of
// no known image, or of one larger than `maxPixels`, stop the copy at once
// and are refused by what probes them.
//
// A FIFO is opened without waiting: one that no program holds open for
// writing is refused with a message rather than waited for. A terminal gets
// a hint on standard error before it is read. Block devices and sockets are
// refused.
#pragma once

#include "DataIO.h"
#include "interruption.h"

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

class InputFile {
public:
    // Opens `path`, or standard input for "-". On failure sets `error` to
    // the reason, in words a user can act on.
    bool Open(const std::string& path, std::string& error, uint64 maxPixels = UINT64_MAX);
    // Fails every read once an interruption was requested.
    BPositionIO* Stream() { return fInterruptible.get(); }
    // The file that was opened by its name; none for standard input.
    std::optional<FileIdentity> Identity() const { return fIdentity; }

private:
    std::optional<FileIdentity> fIdentity;
    std::unique_ptr<BPositionIO> fStream;
    std::unique_ptr<InterruptibleStream> fInterruptible;
};

// The most bytes that a stream whose first bytes are `head` may need to be
// kept, by what its header announces; head.size() when it is no image that
// the host reads or when it announces more than `maxPixels`.
uint64 StreamBytesToKeep(std::span<const uint8> head, uint64 maxPixels);

// How many first bytes StreamBytesToKeep looks at: a PNG's signature and
// IHDR chunk.
constexpr size_t kStreamHeadBytes = 33;
