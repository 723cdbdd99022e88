#include "batch.h"

#include "batch_plan.h"
#include "batch_report.h"
#include "batch_worker.h"
#include "cli.h"

#include <cstring>
#include <thread>

int RunBatch(const LoadedAddon& addon, const BatchRequest& request,
    const ConversionOptions& options)
{
    if (const int failed = MakeFolders(request.outputDirectory); failed != 0) {
        ReportFailure(request.outputDirectory,
            "cannot use this folder: " + std::string(std::strerror(failed))
                + "; name a folder that can be written");
        return kExitFailure;
    }
    BatchPlan plan = PlanBatch(request);
    BatchShape shape;
    shape.workers = BatchWorkerCount(request.threads, plan.jobs.size(),
        std::thread::hardware_concurrency());
    // While cores are left over, each worker stores and names its outputs
    // on a second thread.
    shape.finishElsewhere = 2 * size_t(shape.workers) <= std::thread::hardware_concurrency();
    ProgressLine progress(plan.jobs.size(), options.quiet);
    RunBatchWorkers({ addon, plan, options, shape, progress });
    progress.Clear();
    return ReportBatch(plan, options);
}
