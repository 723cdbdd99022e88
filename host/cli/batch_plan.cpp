#include "batch_plan.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/resource.h>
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

// Whether a conversion of this input may read a PNG. A PNG named as
// another format is found only when it is probed, and the module is then
// loaded by the worker that probed it.
bool MayBePng(const std::string& inputPath)
{
    const std::optional<ImageFormat> named = FormatFromExtension(inputPath);
    return !named.has_value() || *named == ImageFormat::kPng;
}

// What a worker holds open at most besides its output: the input that it
// converts (a regular file; standard input is read through a duplicate of
// its descriptor or from a scratch copy, one either way), and one for a
// moment: the next folder of the output's path as it is walked, or the
// file that the C++ library reads to count the processors as a conversion
// sizes its threads.
constexpr size_t kWorkerDescriptorsBesideOutput = 2;
// A finishing thread holds the input of the worker's next file, which it
// prepares, and up to two outputs: one that it stores and names, and one
// waiting for it.
constexpr size_t kFinisherInputs = 1;
constexpr size_t kFinisherOutputs = 2;
// Kept free beside the workers' own: a PNG found only by its probe makes
// its worker load the PNG module, one library file after the other.
constexpr size_t kSpareDescriptors = 1;

// Without /proc the descriptors are asked one by one, up to this many: a
// limit above it leaves room for any batch.
constexpr size_t kAskedDescriptors = 65536;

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
    plan.mayNeedPng = request.outputFormat == ImageFormat::kPng;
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
    bool writesDevices = false;
    for (size_t index = 0; index < total; ++index) {
        ConversionJob& job = plan.jobs[index];
        BatchOutcome& outcome = plan.outcomes[index];
        job.inputPath = request.inputPaths[index];
        job.outputPath
            = BatchOutputPath(job.inputPath, request.outputDirectory, request.outputFormat);
        job.outputFormat = request.outputFormat;
        // A CAT or LIST of ILBMs gives NAME-1, NAME-2, ...
        job.everyImage = true;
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
        } else {
            plan.mayNeedPng = plan.mayNeedPng || MayBePng(job.inputPath);
            writesDevices = writesDevices
                || (exists && (S_ISCHR(output.st_mode) || S_ISFIFO(output.st_mode)));
        }
    }
    plan.descriptorsPerOutput
        = writesDevices && IsWrittenIffImage(request.outputFormat) ? 3 : 2;
    return plan;
}

DescriptorRoom RoomForDescriptors()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return {};
    DescriptorRoom room;
    room.limit = size_t(limit.rlim_cur);
    // Open takes the lowest free number, and fails once none below the
    // limit is free: descriptors numbered above it take no room.
    size_t opened = 0;
    if (DIR* folder = opendir("/proc/self/fd"); folder != nullptr) {
        const int own = dirfd(folder);
        while (const dirent* entry = readdir(folder)) {
            char* end = nullptr;
            const unsigned long number = std::strtoul(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && long(number) != own
                && number < room.limit)
                ++opened;
        }
        closedir(folder);
    } else if (errno == EMFILE) {
        room.free = 0;
        return room;
    } else {
        const int asked = int(std::min(room.limit, kAskedDescriptors));
        for (int number = 0; number < asked; ++number)
            opened += fcntl(number, F_GETFD) != -1 ? 1 : 0;
    }
    room.free = room.limit > opened ? room.limit - opened : 0;
    return room;
}

BatchShape ShapeBatch(unsigned workers, unsigned cores, size_t freeDescriptors,
    size_t descriptorsPerOutput)
{
    if (freeDescriptors < kConversionDescriptors)
        return {};
    const size_t perWorker = kWorkerDescriptorsBesideOutput + descriptorsPerOutput;
    const size_t perFinisher = kFinisherInputs + kFinisherOutputs * descriptorsPerOutput;
    const size_t shared = freeDescriptors - std::min(freeDescriptors, kSpareDescriptors);
    BatchShape shape;
    shape.workers
        = unsigned(std::clamp<size_t>(shared / perWorker, 1, std::max(workers, 1u)));
    shape.finishElsewhere = 2 * size_t(shape.workers) <= cores
        && shape.workers * (perWorker + perFinisher) <= shared;
    return shape;
}
