/*
 * Starts programs for tests, collects what they print and how they end, and offers helpers for
 * scratch directories, whole files and watching a running process. RunProcess and
 * RunProcessOnTerminal wait for the child, while StartProcess leaves that to its caller. All three
 * fork and meet in ExecuteOrExit, and the two that wait translate the status through ExitCodeOf.
 */
#include "run_process.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pty.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// mkstemp writes the chosen name over the X's, so the path is copied afterwards. The caller closes
// the descriptor and removes the file.
int MakeTemporaryFile(std::string& path)
{
    char name[] = "/tmp/tarnwick-process-XXXXXX";
    int fileDescriptor = mkstemp(name);
    path = name;
    return fileDescriptor;
}

// In the child after fork: becomes the program, or ends with 127 as a shell
// does for a command it cannot run.
[[noreturn]] void ExecuteOrExit(const std::vector<std::string>& arguments)
{
    // The pointers borrow the strings in `arguments`. execv does not search PATH, so the first
    // argument must be a path, such as FindProgram returns.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and the stdio buffers copied from
    // the parent, which would otherwise be written twice.
    _exit(127);
}

// Follows the shell's convention for signals: a program killed by SIGKILL, 9, gives 137.
int ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

ProcessResult RunProcess(const std::vector<std::string>& arguments,
    const std::string& standardInput, const std::vector<std::string>& environment)
{
    ProcessResult result;
    std::string inputPath, outputPath, errorPath;
    // Files stand in for pipes, so the child can print any amount without blocking on a parent
    // that is only waiting.
    int inputFile = MakeTemporaryFile(inputPath);
    int outputFile = MakeTemporaryFile(outputPath);
    int errorFile = MakeTemporaryFile(errorPath);
    if (inputFile < 0 || outputFile < 0 || errorFile < 0)
        return result;
    if (write(inputFile, standardInput.data(), standardInput.size())
        != ssize_t(standardInput.size()))
        return result;
    // The child shares this descriptor's offset; without the rewind it would start at the end and
    // read nothing.
    lseek(inputFile, 0, SEEK_SET);

    pid_t child = fork();
    if (child == 0) {
        dup2(inputFile, STDIN_FILENO);
        dup2(outputFile, STDOUT_FILENO);
        dup2(errorFile, STDERR_FILENO);
        // putenv keeps the pointer instead of copying, which is enough here: the strings live in
        // the child until execv.
        for (const std::string& entry : environment)
            putenv(const_cast<char*>(entry.c_str()));
        ExecuteOrExit(arguments);
    }
    int status = 0;
    struct rusage usage = {};
    // wait4 reports the usage of this one child, where getrusage would mix in children waited for
    // earlier. Linux gives ru_maxrss in KiB.
    if (child > 0)
        wait4(child, &status, 0, &usage);
    result.peakResidentKiB = usage.ru_maxrss;
    if (child > 0)
        result.exitCode = ExitCodeOf(status);
    close(inputFile);
    close(outputFile);
    close(errorFile);
    result.standardOutput = ReadWholeFile(outputPath);
    result.standardError = ReadWholeFile(errorPath);
    unlink(inputPath.c_str());
    unlink(outputPath.c_str());
    unlink(errorPath.c_str());
    return result;
}

// Returns the child's process id, or -1 if fork fails. The caller has to wait for the child.
int StartProcess(const std::vector<std::string>& arguments, const std::string& standardOutputPath)
{
    const pid_t child = fork();
    if (child == 0) {
        if (!standardOutputPath.empty()) {
            const int output = open(standardOutputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (output < 0 || dup2(output, STDOUT_FILENO) < 0)
                _exit(127);
        }
        ExecuteOrExit(arguments);
    }
    return child;
}

ProcessResult RunProcessOnTerminal(const std::vector<std::string>& arguments,
    const std::string& typed)
{
    ProcessResult result;
    int terminal = -1;
    struct termios settings = {};
    // In raw mode the terminal neither echoes the typed bytes nor turns "\n" into "\r\n", so the
    // output is what the program wrote. Control characters reach it as plain bytes.
    cfmakeraw(&settings);
    pid_t child = forkpty(&terminal, nullptr, &settings, nullptr);
    if (child < 0)
        return result;
    if (child == 0)
        ExecuteOrExit(arguments);
    for (size_t sent = 0; sent < typed.size();) {
        // A write may take only part of the bytes, so the loop goes on from what was sent.
        const ssize_t count = write(terminal, typed.data() + sent, typed.size() - sent);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        sent += size_t(count);
    }
    // Linux reports EIO on the controlling side once the child's side is
    // closed: that is the end of the output.
    char block[4096];
    for (;;) {
        const ssize_t count = read(terminal, block, sizeof(block));
        if (count > 0) {
            result.standardOutput.append(block, size_t(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        break;
    }
    close(terminal);
    int status = 0;
    waitpid(child, &status, 0);
    result.exitCode = ExitCodeOf(status);
    return result;
}

ScratchDirectory::ScratchDirectory()
{
    char name[] = "/tmp/tarnwick-test-XXXXXX";
    // If no directory could be made, the path stays empty and the destructor removes nothing.
    if (mkdtemp(name) != nullptr)
        fPath = name;
}

ScratchDirectory::~ScratchDirectory()
{
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    if (!fPath.empty())
        std::filesystem::remove_all(fPath, ignored);
}

std::vector<std::string> ScratchDirectory::Entries() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fPath))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        // An empty part of PATH means the current directory, as in a shell.
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadWholeFile(const std::string& path)
{
    std::ifstream input(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream output(path, std::ios::binary);
    output.write(bytes.data(), std::streamsize(bytes.size()));
}

// Goes by the links in /proc/PID/fd, so a file open in any mode counts. `directory` has no
// trailing slash and must be spelled as the kernel resolves it; `except` holds names relative to
// it. If the process is gone, the answer is false.
bool IsWritingIn(int pid, const std::string& directory, const std::vector<std::string>& except)
{
    std::error_code failure;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(folder, failure)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        // A descriptor can be closed between listing and reading its link; it is then skipped.
        if (unreadable || !target.starts_with(directory + "/"))
            continue;
        const std::string name = target.substr(directory.size() + 1);
        if (std::find(except.begin(), except.end(), name) == except.end())
            return true;
    }
    return false;
}

bool WaitUntilWritingIn(int pid, const std::string& directory,
    const std::vector<std::string>& except, double seconds)
{
    // One check per millisecond of sleep: 0.5 seconds makes 500 checks. The time the checks take
    // comes on top.
    for (int step = 0; step < int(seconds * 1000); ++step) {
        if (IsWritingIn(pid, directory, except))
            return true;
        usleep(1000);
    }
    return false;
}
