// Files without names, for bytes that must never be left behind: outputs
// that get a name only when they are complete, and scratch space for
// standard input and for ILBM outputs bound for a pipe or a device.
#pragma once

#include <string>
#include <sys/types.h>

// An unnamed file in `folder` (O_TMPFILE), open for reading and writing
// with `mode`; -1 with errno set where the file system cannot make one.
int OpenUnnamedFile(const std::string& folder, mode_t mode);

// Whether an unnamed file can be given a name through /proc/self/fd.
bool CanNameUnnamedFiles();

// The folder for scratch files: $TMPDIR, or /tmp.
std::string ScratchFolder();

// A file in the scratch folder that has no name from the start (or loses it
// at once where unnamed files cannot be made), open for reading and
// writing. -1 on failure, with `error` set to the reason.
int OpenScratchFile(std::string& error);
