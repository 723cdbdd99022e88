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
    auto job = std::make_unique<Job>(
        Job { std::move(output), converted, std::move(error), kind, std::move(done) });
    std::unique_lock lock(fLock);
    fChanged.wait(lock, [&] { return fJob == nullptr && !fBusy; });
    fJob = std::move(job);
    lock.unlock();
    fChanged.notify_all();
}

void OutputFinisher::Run()
{
    std::unique_lock lock(fLock);
    for (;;) {
        fChanged.wait(lock, [&] { return fJob != nullptr || fStopping; });
        if (fJob == nullptr)
            return;
        std::unique_ptr<Job> job = std::move(fJob);
        fBusy = true;
        lock.unlock();
        const bool finished
            = FinishConversion(std::move(job->output), job->converted, job->error, job->kind);
        job->done(finished, job->error, job->kind);
        job.reset();
        lock.lock();
        fBusy = false;
        fChanged.notify_all();
    }
}
