// Writing to a file descriptor that may be a pipe or a device, and saying
// why a write failed in words a user can act on.
#pragma once

#include "SupportDefs.h"

#include <cstddef>
#include <string>

// Writes all of `bytes` to a descriptor in order, waiting while a
// non-blocking one is full and stopping at an interruption. Sets errno and
// returns false on failure.
bool WriteAllInOrder(int fileDescriptor, const uint8* bytes, size_t size);

// Where a failed write went, which decides what the user can do about it.
enum class WriteTarget {
    kFile,           // a file, device or FIFO that the user named
    kStandardOutput, // the descriptor the host was given
    kScratchFolder,  // a scratch file in $TMPDIR
};

// The system's reason for `number` and, where the cause has one, what to
// do: "No space left on device; free some space or write elsewhere".
std::string WriteFailureReason(int number, WriteTarget target);

// Standard input, output and error that were closed when the host started
// (as `>&-` closes them) get a descriptor that refuses every read and
// write, so that no file the host opens takes their number and receives
// what was meant for them. Called once, at start-up, before anything is
// opened.
void HoldClosedStandardDescriptors();
