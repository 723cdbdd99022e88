// A batch's workers. Each takes the next file that no worker has taken,
// converts it and records how it ended, until none is left or an
// interruption stops them. A worker may hand its outputs to a finishing
// thread of its own (see OutputFinisher), which also prepares its next
// file.
//
// A file whose input or output finds no free file descriptor has not
// failed: it is put aside, and its worker stops while others still run,
// which leaves their files more room. The files put aside are converted
// again once every worker has stopped, one at a time, without finishing
// threads: what they then say is their answer.
#pragma once

#include "batch_plan.h"
#include "batch_report.h"

struct BatchWork {
    const AddonRoster& addons;
    BatchPlan& plan;
    // For a worker that finishes its own outputs.
    const ConversionOptions& options;
    BatchShape shape;
    ProgressLine& progress;
};

// Runs the workers of `work.shape`, this thread one of them, then the
// second round; returns when every file that was started has ended.
void RunBatchWorkers(const BatchWork& work);
