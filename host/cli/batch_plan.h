// A batch before its workers start: the output folder, and what each input
// becomes and which inputs are refused before any work.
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
};

// Makes the folder `path` and any missing folders above it, as mkdir -p
// does: 0 when it is a folder afterwards, else the errno of what failed
// (ENOTDIR when it, or a folder above it, is another kind of file).
int MakeFolders(const std::string& path);

BatchPlan PlanBatch(const BatchRequest& request);

struct BatchShape {
    unsigned workers = 1;
    // Each worker stores and names its outputs on a second thread.
    bool finishElsewhere = false;
};
