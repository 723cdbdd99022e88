#include "batch_worker.h"

#include "output_finisher.h"
#include "host/process/interruption.h"
#include "parallel/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

ConversionOptions FinishedElsewhere(const ConversionOptions& options)
{
    ConversionOptions finished = options;
    finished.finishedElsewhere = true;
    return finished;
}

// What the workers share beside the batch.
struct Crew {
    explicit Crew(const BatchWork& batch)
        : work(batch), finishedElsewhere(FinishedElsewhere(batch.options))
    {
    }

    const BatchWork& work;
    // For a worker whose outputs its finishing thread stores and names.
    const ConversionOptions finishedElsewhere;
    std::atomic<size_t> next { 0 }; // the first file that no worker has taken
    std::mutex lock;
    // Under `lock`: the workers inside their loop, and the files put aside
    // for the second round, for which room is made before any worker
    // starts (each file is put aside at most once).
    unsigned running = 0;
    std::vector<size_t> putAside;
};

// How a file ended: on its worker's thread, or on the finishing thread.
void Record(Crew& crew, BatchOutcome& outcome, bool finished, const ConversionFailure& failure)
{
    outcome.converted = finished;
    try {
        outcome.error = failure.reason;
    } catch (const std::bad_alloc&) {
        outcome.error.clear(); // reported as out of memory
    }
    outcome.salvaged = !finished && failure.kind == FailureKind::kSalvaged;
    if (!finished && InterruptRequested())
        outcome.attempted = false; // abandoned, not failed
    crew.work.progress.Count(finished);
}

// A file refused before any work, whose outcome already says why.
void RecordSkipped(Crew& crew, size_t index)
{
    crew.work.plan.outcomes[index].attempted = true;
    crew.work.progress.Count(false);
}

// One worker: its finishing thread, when it has one, and the file that it
// claimed ahead of the one that it converts.
class Worker {
public:
    explicit Worker(Crew& crew) : crew(crew), claimedAhead(crew.work.plan.jobs.size())
    {
        if (crew.work.shape.finishElsewhere) {
            try {
                finisher = std::make_unique<OutputFinisher>();
            } catch (const std::exception&) {
                // Without the thread, or the memory for it, this worker
                // names its own outputs.
            }
        }
        options = finisher != nullptr ? &crew.finishedElsewhere : &crew.work.options;
        std::lock_guard hold(crew.lock);
        ++crew.running;
    }

    ~Worker()
    {
        // A file claimed ahead is this worker's too: should the worker stop
        // short of memory before starting it, it fails with the other.
        if (claimedAhead < crew.work.plan.jobs.size() && std::uncaught_exceptions() > 0)
            crew.work.plan.outcomes[claimedAhead].attempted = true;
        if (!stopped) {
            std::lock_guard hold(crew.lock);
            --crew.running;
        }
    }

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    Crew& crew;
    std::unique_ptr<OutputFinisher> finisher;
    const ConversionOptions* options = nullptr;
    bool preparedElsewhere = false; // the finisher prepares the file claimed ahead
    size_t claimedAhead;            // claimed, not yet started; the total when none
    bool stopped = false;           // left the crew, its files put aside
};

// Puts file `index`, which found no free descriptor, aside for the second
// round. The worker then stops, giving `following`, the file that it
// claimed after it, to the second round too, unless it is the last one
// running. Returns the file that the worker converts next: the total when
// it stops.
size_t PutAside(Worker& worker, size_t index, size_t following)
{
    Crew& crew = worker.crew;
    BatchPlan& plan = crew.work.plan;
    const size_t total = plan.jobs.size();
    std::lock_guard hold(crew.lock);
    plan.outcomes[index].attempted = false;
    crew.putAside.push_back(index);
    if (crew.running < 2)
        return following;
    --crew.running;
    worker.stopped = true;
    if (following < total)
        crew.putAside.push_back(following);
    return total;
}

// Converts file `index`, which the finishing thread prepares when the
// worker asked it to, and hands its output on. With a finishing thread, the
// file after this one is claimed as this one starts, and that thread
// prepares it (opens and probes its input) while this one converts;
// standard input is read only here. Returns the file that the worker
// converts next: the total when none is left or the worker stops.
size_t ConvertClaimed(Worker& worker, size_t index)
{
    Crew& crew = worker.crew;
    BatchPlan& plan = crew.work.plan;
    const size_t total = plan.jobs.size();
    BatchOutcome& outcome = plan.outcomes[index];
    outcome.attempted = true;
    const ConversionTask task { crew.work.addons, plan.jobs[index], *worker.options };
    ConversionFailure failure;
    PreparedConversion prepared;
    const bool ready = worker.preparedElsewhere
        ? worker.finisher->TakePrepared(prepared, failure)
        : PrepareConversion(task, prepared, failure);
    const size_t following = worker.claimedAhead = crew.next++;
    worker.preparedElsewhere = worker.finisher != nullptr && following < total
        && !plan.skipped[following] && plan.jobs[following].inputPath != "-";
    if (worker.preparedElsewhere)
        worker.finisher->Prepare({ crew.work.addons, plan.jobs[following], *worker.options });
    std::unique_ptr<UnnamedOutput> output;
    const bool converted = ready && ConvertPrepared(task, prepared, output, failure);
    size_t next = following;
    if (output == nullptr && failure.kind == FailureKind::kNoDescriptor) {
        next = PutAside(worker, index, following);
    } else {
        OutputFinisher::Done done = [&crew, &outcome](bool finished,
                                        const ConversionFailure& how) {
            Record(crew, outcome, finished, how);
        };
        // The finishing thread takes the output unless one already waits
        // for it; then this thread finishes its own.
        if (worker.finisher == nullptr || output == nullptr
            || !worker.finisher->TryHand(output, converted, failure, done)) {
            const bool finished = FinishConversion(std::move(output), converted, failure);
            Record(crew, outcome, finished, failure);
        }
    }
    worker.claimedAhead = total;
    return next;
}

void Work(Crew& crew)
{
    Worker worker(crew);
    const BatchPlan& plan = crew.work.plan;
    const size_t total = plan.jobs.size();
    size_t index = crew.next++;
    // After an interruption no new file starts.
    while (index < total && !InterruptRequested()) {
        if (plan.skipped[index]) {
            RecordSkipped(crew, index);
            index = crew.next++;
            continue;
        }
        index = ConvertClaimed(worker, index);
    }
}

// A worker that runs out of memory between conversions stops; the others
// take its files, and its own is reported as out of memory.
void WorkOn(Crew& crew)
{
    try {
        Work(crew);
    } catch (const std::bad_alloc&) {
    }
}

// The second round: the files put aside, in their order, on this thread
// alone, once the workers have closed every file of theirs.
void ConvertPutAside(Crew& crew)
{
    BatchPlan& plan = crew.work.plan;
    std::sort(crew.putAside.begin(), crew.putAside.end());
    for (const size_t index : crew.putAside) {
        if (InterruptRequested())
            return;
        if (plan.skipped[index]) {
            RecordSkipped(crew, index);
            continue;
        }
        plan.outcomes[index].attempted = true;
        ConversionFailure failure;
        const bool finished
            = ConvertImage({ crew.work.addons, plan.jobs[index], crew.work.options }, failure);
        Record(crew, plan.outcomes[index], finished, failure);
    }
}

} // namespace

void RunBatchWorkers(const BatchWork& work)
{
    Crew crew(work);
    crew.putAside.reserve(work.plan.jobs.size());
    // Each worker is one item of the pool, which claims files until none
    // are left; a thread that the system will not start is one worker
    // fewer, and the caller's thread then runs the items that none took.
    WorkerPool pool(work.shape.workers);
    pool.Start([](void* context, size_t) { WorkOn(*static_cast<Crew*>(context)); }, &crew,
        work.shape.workers);
    pool.Wait();
    ConvertPutAside(crew);
}
