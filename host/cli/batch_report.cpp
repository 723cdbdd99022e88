/*
 * Keeps a running count on the terminal while a batch converts, then turns the recorded outcomes
 * into failure lines, a summary and an exit status. Workers count from their own threads, so one
 * mutex covers both counters and the terminal writes. ReportBatch reads the plan's outcomes, not
 * those counters, and so belongs after the workers have ended.
 */
#include "batch_report.h"

#include "cli.h"
#include "host/process/interruption.h"

#include <cstdio>
#include <unistd.h>

ProgressLine::ProgressLine(size_t total, bool quiet)
    : fTotal(total), fShown(!quiet && isatty(STDERR_FILENO) == 1)
{
    // Drawn without the lock, as no other thread can know the object yet; Count calls Show with
    // fLock held.
    Show();
}

void ProgressLine::Count(bool converted)
{
    std::lock_guard lock(fLock);
    ++(converted ? fConverted : fFailed);
    Show();
}

void ProgressLine::Clear()
{
    std::lock_guard lock(fLock);
    if (fShown)
        std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

void ProgressLine::Show()
{
    if (!fShown)
        return;
    std::fprintf(stderr, "\r\033[Kconverting: %zu of %zu done, %zu failed",
        fConverted + fFailed, fTotal, fFailed);
    std::fflush(stderr);
}

int ReportBatch(const BatchPlan& plan, const ConversionOptions& options)
{
    const size_t total = plan.jobs.size();
    size_t converted = 0;
    size_t salvaged = 0;
    size_t failed = 0;
    for (size_t index = 0; index < total; ++index) {
        const BatchOutcome& outcome = plan.outcomes[index];
        if (outcome.converted) {
            ++converted;
            continue;
        }
        if (!outcome.attempted)
            continue;
        // A salvaged file is still reported and keeps the exit status at 1, since it does not add
        // to converted.
        ++(outcome.salvaged ? salvaged : failed);
        ReportFailure(plan.jobs[index].inputPath,
            outcome.error.empty() ? kOutOfMemory : outcome.error);
    }
    // Salvaged files are counted apart when salvage was asked for; other
    // summaries keep their form.
    const std::string salvagedText
        = options.salvage ? ", salvaged " + std::to_string(salvaged) : std::string();
    // Flushed, and its failure reported, on the way out of main; an
    // interrupted batch flushes before it ends by the signal.
    if (InterruptRequested()) {
        // Of 10 files with 6 converted, 1 salvaged and 1 failed, 2 were not finished.
        std::printf("converted %zu%s, failed %zu, interrupted before %zu\n", converted,
            salvagedText.c_str(), failed, total - converted - salvaged - failed);
        std::fflush(stdout);
        EndIfInterrupted();
    }
    std::printf("converted %zu%s, failed %zu\n", converted, salvagedText.c_str(), failed);
    return converted == total ? kExitSuccess : kExitFailure;
}
