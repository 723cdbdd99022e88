// A batch worker's finishing thread: it finishes the outputs handed to it,
// and prepares the worker's next file when it has none to store; a
// preparation it has not begun when the worker needs it is made by the
// worker. Either way the worker gets what PrepareConversion gives.

#include "host/cli/output_finisher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Lets a test hold the finishing thread inside an output's Commit.
class Gate {
public:
    void EnterAndWait()
    {
        std::unique_lock lock(fLock);
        fEntered = true;
        fChanged.notify_all();
        fChanged.wait(lock, [&] { return fReleased; });
    }
    void WaitUntilEntered()
    {
        std::unique_lock lock(fLock);
        fChanged.wait(lock, [&] { return fEntered; });
    }
    void Release()
    {
        std::lock_guard lock(fLock);
        fReleased = true;
        fChanged.notify_all();
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    bool fEntered = false;
    bool fReleased = false;
};

class HeldOutput final : public UnnamedOutput {
public:
    explicit HeldOutput(Gate& gate) : fGate(gate) { }
    bool Commit(std::string&) override
    {
        fGate.EnterAndWait();
        return true;
    }

private:
    Gate& fGate;
};

// A job whose input is missing fails in PrepareConversion before the add-on
// is asked anything, so an empty roster serves.
struct MissingInput {
    AddonRoster addons;
    ConversionJob job { "/nonexistent-folder/input.iff", "/nonexistent-folder/output.bits", {} };
    ConversionOptions options;
    ConversionTask task { addons, job, options };
    ConversionFailure want;

    MissingInput()
    {
        PreparedConversion prepared;
        EXPECT_FALSE(PrepareConversion(task, prepared, want));
        EXPECT_FALSE(want.reason.empty());
    }

    // What the finisher gives for this job, once asked to prepare it.
    void ExpectTakenFrom(OutputFinisher& finisher) const
    {
        PreparedConversion prepared;
        ConversionFailure failure { "", FailureKind::kSalvaged };
        EXPECT_FALSE(finisher.TakePrepared(prepared, failure));
        EXPECT_EQ(failure.reason, want.reason);
        EXPECT_EQ(failure.kind, want.kind);
    }
};

TEST(Threads, OutputFinisherLeavesAPreparationToTheWorkerWhileItStores)
{
    MissingInput missing;
    Gate gate;
    bool finished = false;
    {
        OutputFinisher finisher;
        std::unique_ptr<UnnamedOutput> output = std::make_unique<HeldOutput>(gate);
        ConversionFailure failure;
        OutputFinisher::Done done
            = [&finished](bool succeeded, const ConversionFailure&) { finished = succeeded; };
        ASSERT_TRUE(finisher.TryHand(output, true, failure, done));
        // The thread is inside Commit, so it cannot begin the preparation:
        // TakePrepared makes it here.
        gate.WaitUntilEntered();
        finisher.Prepare(missing.task);
        missing.ExpectTakenFrom(finisher);
        gate.Release();
    } // the finisher finishes the held output before it ends
    EXPECT_TRUE(finished);
}

// One output may wait while the thread finishes another; a third is left
// to the worker, untouched, and the two taken are finished in order.
TEST(Threads, OutputFinisherTakesOneWaitingOutputAndLeavesTheNext)
{
    // The gates outlive the finisher, whose thread waits at them.
    Gate gate, open;
    open.Release();
    std::vector<int> finishedInOrder;
    {
        OutputFinisher finisher;
        const auto handed = [&finishedInOrder](int number) {
            return OutputFinisher::Done([&finishedInOrder, number](bool done,
                                            const ConversionFailure&) {
                if (done)
                    finishedInOrder.push_back(number);
            });
        };
        std::unique_ptr<UnnamedOutput> first = std::make_unique<HeldOutput>(gate);
        ConversionFailure failure;
        OutputFinisher::Done done = handed(1);
        ASSERT_TRUE(finisher.TryHand(first, true, failure, done));
        gate.WaitUntilEntered(); // the thread holds the first inside Commit

        std::unique_ptr<UnnamedOutput> second = std::make_unique<HeldOutput>(open);
        done = handed(2);
        ASSERT_TRUE(finisher.TryHand(second, true, failure, done));

        std::unique_ptr<UnnamedOutput> third = std::make_unique<HeldOutput>(open);
        UnnamedOutput* const thirdOutput = third.get();
        failure = { "the worker's own reason", FailureKind::kSalvaged };
        done = handed(3);
        EXPECT_FALSE(finisher.TryHand(third, true, failure, done));
        EXPECT_EQ(third.get(), thirdOutput);
        EXPECT_EQ(failure.reason, "the worker's own reason");
        EXPECT_EQ(failure.kind, FailureKind::kSalvaged);
        ASSERT_TRUE(done != nullptr);
        gate.Release();
    }
    EXPECT_EQ(finishedInOrder, (std::vector<int> { 1, 2 }));
}

TEST(Threads, OutputFinisherPreparesTheNextFileWhenIdle)
{
    MissingInput missing;
    OutputFinisher finisher;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        finisher.Prepare(missing.task);
        // Time for the idle thread to take the preparation up; should it not
        // have, the worker makes it, with the same result.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        missing.ExpectTakenFrom(finisher);
    }
}

} // namespace
