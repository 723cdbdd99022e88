#include "batch_plan.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace {

// Why an input that is not a regular file is not converted in a batch: a
// FIFO or a device would hold a worker for as long as its writer pleases.
// Found by stat, which, unlike open, never waits.
std::optional<std::string> RefusalOfInput(mode_t mode)
{
    if (S_ISREG(mode) || S_ISDIR(mode))
        return std::nullopt; // the conversion says what is wrong
    const char* kind = S_ISFIFO(mode) ? "a FIFO"
        : S_ISCHR(mode)               ? "a character device"
        : S_ISBLK(mode)               ? "a block device"
                                      : "not a regular file";
    return std::string("is ") + kind
        + "; a batch converts regular files: convert it on its own with tarnwick convert";
}

// The last component of a path, and of that the part before its last dot:
// what std::filesystem calls the stem. A name that starts with its only dot
// (".iff"), "." and ".." are stems whole. These few lines stand in for
// std::filesystem, which brings the C++ library's locales and streams into
// the executable: a megabyte of code and thousands of relocations that every
// start-up pays for.
std::string StemOfPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..")
        return name;
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool IsFolder(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

unsigned BatchWorkerCount(unsigned requested, size_t files, unsigned cores)
{
    cores = std::max(cores, 1u);
    const unsigned cap = std::max(kMinWorkerCap, 4 * cores);
    const size_t wanted = requested != 0 ? requested : cores;
    return unsigned(std::clamp<size_t>(std::min<size_t>(wanted, cap), 1, std::max<size_t>(files, 1)));
}

std::string BatchOutputPath(const std::string& inputPath, const std::string& directory,
    ImageFormat format)
{
    // A separator goes between them unless the folder ends in one, or is
    // empty.
    const bool separated = directory.empty() || directory.back() == '/';
    return directory + (separated ? "" : "/") + StemOfPath(inputPath) + ExtensionOfFormat(format);
}

int MakeFolders(const std::string& path)
{
    if (path.empty())
        return EINVAL;
    struct stat status;
    if (stat(path.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT && errno != ENOTDIR)
        return errno;
    const size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return ENOENT; // "/" itself, which stat found missing
    const size_t slash = path.rfind('/', end);
    if (slash != std::string::npos) {
        const size_t parentEnd = path.find_last_not_of('/', slash);
        if (parentEnd != std::string::npos) {
            if (const int failed = MakeFolders(path.substr(0, parentEnd + 1)); failed != 0)
                return failed;
        }
    }
    if (mkdir(path.c_str(), 0777) == 0)
        return 0;
    const int failed = errno;
    return failed == EEXIST && IsFolder(path) ? 0 : failed;
}

BatchPlan PlanBatch(const BatchRequest& request)
{
    const size_t total = request.inputPaths.size();
    BatchPlan plan;
    plan.jobs.resize(total);
    plan.outcomes.resize(total);
    plan.skipped.assign(total, false);
    // Two inputs of the same name would write the same output; only the
    // first does. No output may replace any of the inputs either.
    std::set<std::string> outputs;
    std::set<FileIdentity> inputs;
    // One stat an input gives both its identity and its kind.
    std::vector<std::optional<std::string>> refusals(total);
    for (size_t index = 0; index < total; ++index) {
        const std::string& inputPath = request.inputPaths[index];
        struct stat status;
        if (stat(inputPath.c_str(), &status) != 0)
            continue; // the conversion says what is wrong
        if (inputPath != "-")
            inputs.insert(FileIdentity { status.st_dev, status.st_ino });
        refusals[index] = RefusalOfInput(status.st_mode);
    }
    for (size_t index = 0; index < total; ++index) {
        ConversionJob& job = plan.jobs[index];
        BatchOutcome& outcome = plan.outcomes[index];
        job.inputPath = request.inputPaths[index];
        job.outputPath
            = BatchOutputPath(job.inputPath, request.outputDirectory, request.outputFormat);
        job.outputFormat = request.outputFormat;
        struct stat output;
        const bool exists = stat(job.outputPath.c_str(), &output) == 0;
        if (exists && inputs.contains(FileIdentity { output.st_dev, output.st_ino })) {
            plan.skipped[index] = true;
            outcome.error = "the output " + job.outputPath
                + " is one of the input files; choose another folder with -t";
        } else if (refusals[index].has_value()) {
            plan.skipped[index] = true;
            outcome.error = *refusals[index];
        } else if (!outputs.insert(job.outputPath).second) {
            plan.skipped[index] = true;
            outcome.error = "another input is also converted to " + job.outputPath
                + "; convert this one separately";
        }
    }
    return plan;
}
