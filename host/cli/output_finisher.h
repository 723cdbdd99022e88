// Stores and names a batch worker's outputs on a thread of its own, one at
// a time, while the worker converts its next file. For a small image most
// of a conversion's system time is storing its output and naming it
// (writing 320 KiB into the page cache costs about what decoding it does),
// so a worker that only converts gets through files about twice as fast.
//
// The thread also prepares the worker's next file (PrepareConversion: its
// input opened and probed, the checks made) while the worker converts, when
// no output waits for it; a preparation that it has not begun when the
// worker needs it is made by the worker. So the preparing goes to whichever
// thread would otherwise wait.
//
// One output may wait here while the one before it is being finished, and
// while one waits the worker finishes its next output itself: the two
// threads then rarely wait for each other, whose work on a file is about
// equal but varies from file to file. At most two outputs are held besides
// the worker's current one, so memory stays three outputs' buffers.
#pragma once

#include "host/conversion/conversion.h"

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
    using Done = std::function<void(bool finished, const ConversionFailure& failure)>;

    // Starts the thread; throws std::system_error when the system will not
    // start one.
    OutputFinisher();
    // Finishes what it was handed, then ends the thread.
    ~OutputFinisher();
    OutputFinisher(const OutputFinisher&) = delete;
    OutputFinisher& operator=(const OutputFinisher&) = delete;

    // When no output waits (the one handed before, if any, is being
    // finished or done), takes this one over: FinishConversion(output,
    // converted, failure), then `done`, outputs in the order handed, and
    // returns true. When one waits, leaves the four as they were and returns
    // false: the caller finishes this output itself rather than wait, so
    // that neither thread waits while the other has work. It allocates
    // nothing (the job waits in a member; a `done` of a couple of references
    // is held inside std::function), so it cannot fail.
    [[nodiscard]] bool TryHand(std::unique_ptr<UnnamedOutput>& output, bool converted,
        ConversionFailure& failure, Done& done);

    // Asks for PrepareConversion(task) on the thread, once no output waits;
    // what the task borrows must stay until TakePrepared. It allocates
    // nothing, and at most one preparation is asked for at a time. A
    // preparation not yet begun when the finisher ends is dropped.
    void Prepare(const ConversionTask& task);
    // Gives what the preparation asked for made and said: PrepareConversion's
    // result, `prepared` and `failure`; waits for it when the thread has
    // begun it, and otherwise makes it on the calling thread.
    [[nodiscard]] bool TakePrepared(PreparedConversion& prepared, ConversionFailure& failure);

private:
    struct Job {
        std::unique_ptr<UnnamedOutput> output;
        bool converted = false;
        ConversionFailure failure;
        Done done;
    };

    struct Preparation {
        explicit Preparation(const ConversionTask& asked) : task(asked) { }

        const ConversionTask task;
        bool started = false;
        bool done = false;
        bool prepared = false; // what PrepareConversion returned
        PreparedConversion result;
        ConversionFailure failure;
    };

    void Run();

    std::mutex fLock;
    std::condition_variable fChanged;
    std::optional<Job> fJob; // handed, not yet taken
    std::optional<Preparation> fPreparation; // asked for, not yet taken
    bool fStopping = false;
    // A thread of its own, not a parallel/WorkerPool's: it lives as long as
    // its batch worker and waits for whatever that worker hands it next,
    // where a pool's job is a known count of items that all end together.
    std::thread fThread;
};
