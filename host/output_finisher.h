// Stores and names a batch worker's outputs on a thread of its own, one at
// a time, while the worker converts its next file. For a small image most
// of a conversion's system time is storing its output and naming it
// (writing 320 KiB into the page cache costs about what decoding it does),
// so a worker that only converts gets through files about twice as fast.
//
// An output waits here until the one before it is finished: at most one
// output is held besides the worker's current one, so memory stays two
// outputs' buffers.
#pragma once

#include "conversion.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class OutputFinisher {
public:
    // Told, on the finishing thread, what FinishConversion said.
    using Done = std::function<void(bool finished, const std::string& error, FailureKind kind)>;

    // Starts the thread; throws std::system_error when the system will not
    // start one.
    OutputFinisher();
    // Finishes what it was handed, then ends the thread.
    ~OutputFinisher();
    OutputFinisher(const OutputFinisher&) = delete;
    OutputFinisher& operator=(const OutputFinisher&) = delete;

    // Waits until the output handed before is finished, then hands this one
    // over: FinishConversion(output, converted, error, kind), then `done`.
    // It allocates nothing (the job waits in a member; a `done` of a couple
    // of references is held inside std::function), so it cannot fail.
    void Hand(std::unique_ptr<UnnamedOutput> output, bool converted, std::string error,
        FailureKind kind, Done done);

private:
    struct Job {
        std::unique_ptr<UnnamedOutput> output;
        bool converted = false;
        std::string error;
        FailureKind kind = FailureKind::kFile;
        Done done;
    };

    void Run();

    std::mutex fLock;
    std::condition_variable fChanged;
    std::optional<Job> fJob; // handed, not yet taken
    bool fBusy = false;        // a job is being finished
    bool fStopping = false;
    std::thread fThread;
};
