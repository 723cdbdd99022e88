#include "output_finisher.h"

#include <cassert>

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

bool OutputFinisher::TryHand(std::unique_ptr<UnnamedOutput>& output, bool converted,
    ConversionFailure& failure, Done& done)
{
    std::unique_lock lock(fLock);
    if (fJob.has_value())
        return false;
    fJob.emplace(Job { std::move(output), converted, std::move(failure), std::move(done) });
    lock.unlock();
    fChanged.notify_all();
    return true;
}

void OutputFinisher::Prepare(const ConversionTask& task)
{
    std::unique_lock lock(fLock);
    assert(!fPreparation.has_value());
    fPreparation.emplace(task);
    lock.unlock();
    fChanged.notify_all();
}

bool OutputFinisher::TakePrepared(PreparedConversion& prepared, ConversionFailure& failure)
{
    std::unique_lock lock(fLock);
    assert(fPreparation.has_value());
    if (!fPreparation->started) {
        // The thread has outputs to store before it: the worker, which
        // would only wait, prepares its file itself.
        const ConversionTask task = fPreparation->task;
        fPreparation.reset();
        lock.unlock();
        return PrepareConversion(task, prepared, failure);
    }
    fChanged.wait(lock, [&] { return fPreparation->done; });
    Preparation& preparation = *fPreparation;
    prepared = std::move(preparation.result);
    failure = std::move(preparation.failure);
    const bool succeeded = preparation.prepared;
    fPreparation.reset();
    return succeeded;
}

void OutputFinisher::Run()
{
    std::unique_lock lock(fLock);
    for (;;) {
        // Outputs first; a preparation only when none waits, so that the
        // thread takes it on only while it would otherwise be idle. Once
        // stopping, a preparation not started is dropped.
        const auto pendingPreparation
            = [&] { return fPreparation.has_value() && !fPreparation->started; };
        fChanged.wait(lock, [&] { return fJob.has_value() || pendingPreparation() || fStopping; });
        if (fJob.has_value()) {
            Job job = std::move(*fJob);
            fJob.reset();
            lock.unlock();
            const bool finished
                = FinishConversion(std::move(job.output), job.converted, job.failure);
            job.done(finished, job.failure);
            lock.lock();
        } else if (pendingPreparation() && !fStopping) {
            Preparation& preparation = *fPreparation;
            preparation.started = true;
            lock.unlock();
            // Only this thread touches the record until `done` is set.
            preparation.prepared
                = PrepareConversion(preparation.task, preparation.result, preparation.failure);
            lock.lock();
            preparation.done = true;
        } else {
            return;
        }
        fChanged.notify_all();
    }
}
