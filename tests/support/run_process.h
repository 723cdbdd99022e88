// Runs a program as a child process, for end-to-end tests of the host.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1; // the exit status, or 128 + the signal that ended it
    std::string standardOutput;
    std::string standardError;
    long peakResidentKiB = 0; // the child's largest resident set
};

// Runs `arguments[0]` with the arguments, feeding `standardInput`, and waits
// for it. `environment` entries ("NAME=value") are added to this process's.
ProcessResult RunProcess(const std::vector<std::string>& arguments,
    const std::string& standardInput = "", const std::vector<std::string>& environment = {});

// Starts `arguments[0]` with the arguments and returns at once, for tests
// that signal it: the child's process id, or -1. With `standardOutputPath`
// its standard output goes to that file, created or emptied. The caller
// waits for the child.
int StartProcess(const std::vector<std::string>& arguments,
    const std::string& standardOutputPath = "");

// Runs `arguments[0]` with standard input, output and error all on a new
// pseudo-terminal, as a user at a terminal would, and returns everything it
// wrote there in `standardOutput`. The terminal does not translate line
// ends. `typed` is sent to the terminal as if typed, unchanged.
ProcessResult RunProcessOnTerminal(const std::vector<std::string>& arguments,
    const std::string& typed = "");

// A fresh directory for one test's files, removed with its contents when the
// object goes away.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& Path() const { return fPath; }
    std::string File(const std::string& name) const { return fPath + "/" + name; }
    // The names of the entries in the directory, sorted.
    std::vector<std::string> Entries() const;

private:
    std::string fPath;
};

// The full path of `name` on PATH, or an empty text: for tests that run
// peers when they are installed.
std::string FindProgram(const std::string& name);

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

// Bytes as the contents of a file or of a process's output, to write or
// compare.
inline std::string AsString(std::span<const uint8_t> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Whether process `pid` holds open a file in `directory` other than the
// ones named in `except`: a file it is writing, named or not.
bool IsWritingIn(int pid, const std::string& directory, const std::vector<std::string>& except);

// Waits up to `seconds` for IsWritingIn; true when it became so.
bool WaitUntilWritingIn(int pid, const std::string& directory,
    const std::vector<std::string>& except, double seconds = 10.0);
