// Files without names, for bytes that must never be left behind: outputs
// that get a name only when they are complete, and scratch space for
// standard input and for ILBM outputs bound for a pipe or a device.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

// An unnamed file in `folder` (O_TMPFILE), open for reading and writing
// with `mode`; -1 with errno set where the file system cannot make one.
int OpenUnnamedFile(const std::string& folder, mode_t mode);

// The same in the open folder `folder` (O_PATH will do).
int OpenUnnamedFileIn(int folder, mode_t mode);

// Whether an unnamed file can be given a name through /proc/self/fd.
bool CanNameUnnamedFiles();

// The folder for scratch files: $TMPDIR, or /tmp.
std::string ScratchFolder();

// A file in the scratch folder that has no name from the start (or loses it
// at once where unnamed files cannot be made), open for reading and
// writing. -1 on failure, with `error` set to the reason.
int OpenScratchFile(std::string& error);

// The name that an output gets before it is complete, beside `targetName`
// in its folder: "NAME.tarnwick-XXXXXX", or ".tarnwick-XXXXXX" where that
// would be too long for the file system. The Xs are to be replaced.
std::string TemporaryOutputPattern(const std::string& targetName);

// Whether `name` is one of those, Xs replaced by letters and digits.
bool IsTemporaryOutputName(std::string_view name);

// Outputs under such names are locked (flock, LOCK_EX) before they have
// the name and while they keep it: a complete output that a process killed
// outright (SIGKILL, power loss) left between its temporary name and its
// own is a file that no process holds a lock on.
//
// Removes those of the user's leftovers in `folder` (O_PATH will do): names
// of that form, of regular files that the user owns and may open for
// reading, with one link, that no live process holds a lock on. Looks
// through each folder once in a process; later calls for it return at once.
void RemoveLeftoverOutputs(int folder);
