/*
 * Passes jobs from the converting thread to the finishing thread through the single slot fJob,
 * where one condition variable serves both directions: Hand fills the slot, and Run empties it but
 * keeps fBusy set until the job's callback has returned.
 */
#include "output_finisher.h"

OutputFinisher::OutputFinisher()
    : fThread(&OutputFinisher::Run, this)
{
}

OutputFinisher::~OutputFinisher()
{
    {
        std::lock_guard lock(fLock);
        fStopping = true;
    }
    fChanged.notify_all();
    fThread.join();
}

void OutputFinisher::Hand(std::unique_ptr<UnnamedOutput> output, bool converted,
    std::string error, FailureKind kind, Done done)
{
    std::unique_lock lock(fLock);
    fChanged.wait(lock, [&] { return !fJob.has_value() && !fBusy; });
    fJob.emplace(Job { std::move(output), converted, std::move(error), kind, std::move(done) });
    lock.unlock();
    fChanged.notify_all();
}

void OutputFinisher::Run()
{
    std::unique_lock lock(fLock);
    for (;;) {
        fChanged.wait(lock, [&] { return fJob.has_value() || fStopping; });
        // The slot is looked at before stopping counts, so a job still waiting at destruction is
        // finished first.
        if (!fJob.has_value())
            return;
        Job job = std::move(*fJob);
        fJob.reset();
        fBusy = true;
        lock.unlock();
        const bool finished
            = FinishConversion(std::move(job.output), job.converted, job.error, job.kind);
        job.done(finished, job.error, job.kind);
        lock.lock();
        fBusy = false;
        fChanged.notify_all();
    }
}
