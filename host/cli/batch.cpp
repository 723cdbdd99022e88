/*
 * Runs a batch from folder to summary. PlanBatch settles the jobs and the descriptors an output
 * needs, ShapeBatch fits the workers to the free descriptors, and ReportBatch turns the plan, once
 * the workers have run, into the exit status.
 */
#include "batch.h"

#include "batch_plan.h"
#include "batch_report.h"
#include "batch_worker.h"
#include "cli.h"
#include "host/conversion/png_module.h"

#include <cstring>
#include <thread>

int RunBatch(const AddonRoster& addons, const BatchRequest& request,
    const ConversionOptions& options)
{
    if (const int failed = MakeFolders(request.outputDirectory); failed != 0) {
        ReportFailure(request.outputDirectory,
            "cannot use this folder: " + std::string(std::strerror(failed))
                + "; name a folder that can be written");
        return kExitFailure;
    }
    BatchPlan plan = PlanBatch(request);
    // Loaded once before the workers take their descriptors, which could
    // leave none for the module's files; a module that cannot be loaded is
    // reported for each file that needs it.
    if (plan.mayNeedPng) {
        std::string unused;
        (void)LoadPngModule(unused);
    }
    // May be 0 when unknown: BatchWorkerCount then reckons with one core, and ShapeBatch leaves
    // finishElsewhere false.
    const unsigned cores = std::thread::hardware_concurrency();
    // Counted after the PNG module is loaded, so that descriptors still open by then are not
    // promised to workers.
    const DescriptorRoom room = RoomForDescriptors();
    const BatchShape shape
        = ShapeBatch(BatchWorkerCount(request.threads, plan.jobs.size(), cores), cores,
            room.free, plan.descriptorsPerOutput);
    if (shape.workers == 0) {
        ReportProblem("cannot convert: the limit of " + std::to_string(room.limit)
            + " open files leaves " + std::to_string(room.free) + " free, and a conversion needs "
            + std::to_string(kConversionDescriptors) + "; raise it with ulimit -n");
        return kExitFailure;
    }
    ProgressLine progress(plan.jobs.size(), options.quiet);
    RunBatchWorkers({ addons, plan, options, shape, progress });
    progress.Clear();
    return ReportBatch(plan, options);
}
