// A batch before its workers start: the output folder, what each input
// becomes and which inputs are refused before any work, and how many
// workers the processors and the process's file descriptors allow.
#pragma once

#include "batch.h"

#include <cstddef>
#include <string>
#include <vector>

// How one file of a batch ended.
struct BatchOutcome {
    bool attempted = false; // started, and not abandoned by an interruption
    bool converted = false;
    bool salvaged = false;  // written from a damaged ILBM, and still failed
    std::string error;
};

struct BatchPlan {
    std::vector<ConversionJob> jobs;
    std::vector<BatchOutcome> outcomes;
    // Refused before any work; the outcome's error says why.
    std::vector<bool> skipped;
    // Some conversion may read or write a PNG: every output is one, or an
    // input is not named as an ILBM or a Be bitmap.
    bool mayNeedPng = false;
    // The descriptors that one output holds open (see OutputFile): the
    // folder that it is made in and the file without a name that becomes
    // it; 3 when an ILBM goes to an existing device or FIFO, which is
    // written through a descriptor of its own from a scratch file.
    size_t descriptorsPerOutput = 2;
};

// Makes the folder `path` and any missing folders above it, as mkdir -p
// does: 0 when it is a folder afterwards, else the errno of what failed
// (ENOTDIR when it, or a folder above it, is another kind of file).
int MakeFolders(const std::string& path);

BatchPlan PlanBatch(const BatchRequest& request);

// The file descriptors that the process may still open: those below its
// limit (RLIMIT_NOFILE) that are not open. SIZE_MAX without a limit.
struct DescriptorRoom {
    size_t limit = SIZE_MAX;
    size_t free = SIZE_MAX;
};
DescriptorRoom RoomForDescriptors();

// One conversion needs at least its input, its output and the output's
// folder open; while the output's path is walked, the folder and the next
// one on the way instead of the output.
constexpr size_t kConversionDescriptors = 3;

struct BatchShape {
    unsigned workers = 0; // 0: too few descriptors for even one conversion
    // Each worker stores and names its outputs on a second thread.
    bool finishElsewhere = false;
};

// The workers of a batch that wants `workers` (see BatchWorkerCount) on
// `cores` processors, with `freeDescriptors` to share: as many as the
// descriptors hold at most, each with a finishing thread while processors
// are left over and the descriptors hold those too, and one alone,
// finishing its own outputs, as long as a conversion fits at all.
BatchShape ShapeBatch(unsigned workers, unsigned cores, size_t freeDescriptors,
    size_t descriptorsPerOutput);
