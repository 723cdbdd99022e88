// What a batch tells while it runs and when it ends: a progress line on a
// terminal, then a line for each file that failed and the summary.
#pragma once

#include "batch_plan.h"

#include <cstddef>
#include <mutex>

// The progress line lives on standard error, and only when that is a
// terminal and the batch is not quiet: each update rewrites it in place.
// Any thread may count.
class ProgressLine {
public:
    ProgressLine(size_t total, bool quiet);
    void Count(bool converted);
    void Clear();

private:
    void Show();

    std::mutex fLock;
    size_t fTotal;
    size_t fConverted = 0;
    size_t fFailed = 0;
    bool fShown;
};

// Reports each file that was attempted and failed, then the summary line;
// returns the exit status, 1 when any file failed. After an interruption
// it ends the process by the signal, once the summary is out.
int ReportBatch(const BatchPlan& plan, const ConversionOptions& options);
