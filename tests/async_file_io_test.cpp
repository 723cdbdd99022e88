// The host's overlapped file stream: every sequence of calls must leave the
// same results and bytes as the memory stream, whether the second thread
// runs or not, and a store that fails behind the caller must still come out.

#include "host/files/async_file_io.h"

#include "support/address_limit.h"
#include "support/stream_scripts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <pthread.h>
#include <random>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string Log(ssize_t result)
{
    return std::to_string(result);
}

struct TuningCase {
    const char* name;
    AsyncFileIO::Tuning tuning;
    bool overlaps; // whether the script must start the second thread
};

// Tiny buffers, so that a few kilobytes cross many of them.
const TuningCase kTuningCases[] = {
    { "one thread, default buffers", {}, false },
    { "overlapped from the first buffer", { 64, 3, 0 }, true },
    { "overlapped after a kilobyte", { 100, 4, 1000 }, true },
    { "two buffers, overlapped", { 7, 2, 0 }, true },
    { "stored at flush, one thread", { 100, 4, 1'000'000, false, true }, false },
    { "stored at flush, then overlapped", { 64, 3, 0, false, true }, true },
    { "overlapped, each thread polling for the other", { 64, 3, 0, false, false, 200 }, true },
    { "two buffers, own processor, polling", { 7, 2, 0, true, false, 50 }, true },
};

// Runs `script` on the file stream and on a memory stream and expects the
// same logged results and the same bytes in the end.
void ExpectSameAsMemoryStream(const TuningCase& testCase,
    const std::function<void(BPositionIO&, std::vector<std::string>&)>& script)
{
    const int fileDescriptor = MakeAnonymousFile();
    ASSERT_GE(fileDescriptor, 0);
    const int reader = dup(fileDescriptor);
    ASSERT_GE(reader, 0);
    std::vector<std::string> fileLog, memoryLog;
    MemoryIO memory;
    {
        AsyncFileIO file(fileDescriptor, testCase.tuning);
        script(file, fileLog);
        ASSERT_EQ(file.Flush(), B_OK);
        EXPECT_EQ(file.LastError(), 0);
        EXPECT_EQ(file.Overlapping(), testCase.overlaps);
    }
    script(memory, memoryLog);
    ASSERT_EQ(fileLog.size(), memoryLog.size());
    for (size_t index = 0; index < fileLog.size(); ++index)
        ASSERT_EQ(fileLog[index], memoryLog[index])
            << "result " << index << ": have the file's, want the memory stream's";
    const std::optional<std::vector<uint8>> stored = ReadWholeDescriptor(reader);
    close(reader);
    ASSERT_TRUE(stored.has_value()) << "cannot read back the file";
    ASSERT_EQ(stored->size(), memory.BufferLength());
    EXPECT_TRUE(std::equal(stored->begin(), stored->end(), memory.Buffer().begin()))
        << "the file holds other bytes than the memory stream";
}

TEST(Threads, AsyncFileIOBehavesLikeMemoryIO)
{
    std::vector<uint8> source(8192);
    std::mt19937 bytes(5);
    for (uint8& byte : source)
        byte = uint8(bytes());
    const size_t sizes[] = { 0, 1, 6, 7, 63, 64, 65, 100, 333, 1000, 4096 };
    const StreamCall mix[] = { StreamCall::kWrite, StreamCall::kWrite, StreamCall::kRead,
        StreamCall::kRead, StreamCall::kSeekSet, StreamCall::kSeekBack, StreamCall::kWriteAt };
    const RandomCalls calls { source, sizes, mix, 400, 6000, 700 };

    for (const TuningCase& testCase : kTuningCases) {
        for (uint32 seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(std::string(testCase.name) + ", seed " + std::to_string(seed));
            ExpectSameAsMemoryStream(testCase, [&](BPositionIO& stream, std::vector<std::string>& log) {
                // A long sequential write first, so that every tuning
                // passes its threshold, then anything.
                log.push_back(Log(stream.Write(source.data(), 3000)));
                MakeRandomCalls(stream, calls, seed, log);
            });
        }
    }
}

// WriteAt patches bytes that earlier Writes put in buffers still on their
// way to the file: those must land first, or they would overwrite the patch.
// Reads after writes must see every written byte.
TEST(AsyncFileIO, WriteAtAndReadsAfterBufferedWrites)
{
    for (const TuningCase& testCase : kTuningCases) {
        SCOPED_TRACE(testCase.name);
        ExpectSameAsMemoryStream(testCase, [](BPositionIO& stream, std::vector<std::string>& log) {
            std::string rows;
            for (int row = 0; row < 300; ++row)
                rows += "row " + std::to_string(row) + ";";
            log.push_back(Log(stream.Write(rows.data(), rows.size())));
            log.push_back(Log(stream.WriteAt(4, "PATCHED", 7)));
            log.push_back(Log(stream.Write("tail", 4)));
            log.push_back(Log(stream.WriteAt(off_t(rows.size()) + 2, "AT END", 6)));
            // Reading straight after writing: at the end, nothing.
            char byte = 0;
            log.push_back(Log(stream.Read(&byte, 1)));
            log.push_back(Log(stream.Seek(0, SEEK_SET)));
            std::string back(rows.size() + 8, '\0');
            ssize_t total = 0;
            for (ssize_t count; (count = stream.Read(back.data() + total, 37)) > 0;)
                total += count;
            log.push_back(Log(total));
            log.push_back(back.substr(0, size_t(std::max<ssize_t>(total, 0))));
            log.push_back(Log(stream.Seek(0, SEEK_END)));
        });
    }
}

// /dev/full takes no byte: every store fails with ENOSPC. Writes that only
// filled buffers succeed; the failure must come out at the latest at Flush,
// also when the second thread met it, and keep coming out.
TEST(AsyncFileIO, FailedStoreSurfaces)
{
    struct Case {
        const char* name;
        AsyncFileIO::Tuning tuning;
        size_t writtenBytes;
        std::function<bool(AsyncFileIO&)> storeFails; // true when the call reported the failure
    };
    const AsyncFileIO::Tuning overlapped { 64, 3, 0 };
    const Case cases[] = {
        { "Flush, one thread", {}, 7, [](AsyncFileIO& stream) { return stream.Flush() == B_IO_ERROR; } },
        { "Flush, overlapped", overlapped, 1000,
            [](AsyncFileIO& stream) { return stream.Flush() == B_IO_ERROR; } },
        { "Seek, overlapped", overlapped, 1000,
            [](AsyncFileIO& stream) { return stream.Seek(0, SEEK_SET) < 0; } },
        { "WriteAt, overlapped", overlapped, 1000,
            [](AsyncFileIO& stream) { return stream.WriteAt(0, "x", 1) < 0; } },
        { "Read, overlapped", overlapped, 1000, [](AsyncFileIO& stream) {
             char byte;
             return stream.Read(&byte, 1) < 0;
         } },
        { "Flush of part of a buffer, overlapped", overlapped, 30,
            [](AsyncFileIO& stream) { return stream.Flush() == B_IO_ERROR; } },
    };
    const std::vector<char> bytes(1000, 'p');
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const int fileDescriptor = open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (fileDescriptor < 0)
            GTEST_SKIP() << "no /dev/full here";
        AsyncFileIO stream(fileDescriptor, testCase.tuning);
        // Each write may already meet an earlier buffer's failure; none may
        // claim more than it was given.
        for (size_t written = 0; written < testCase.writtenBytes; written += 10) {
            const ssize_t accepted = stream.Write(bytes.data(), 10);
            EXPECT_TRUE(accepted == 10 || accepted == B_IO_ERROR) << "have " << accepted;
        }
        EXPECT_TRUE(testCase.storeFails(stream)) << "have success, want a failure";
        EXPECT_EQ(stream.LastError(), ENOSPC);
        EXPECT_EQ(stream.Flush(), B_IO_ERROR) << "a later Flush must fail too";
        EXPECT_LT(stream.Write("more", 4), 0) << "a later Write must fail too";
    }
}

// A stream with a processor of its own: while it stores, its thread has one
// processor and the caller every other one; the caller gets its set back
// when the stream ends. Without it, the caller's set is never touched.
TEST(Threads, AsyncFileIOOwnProcessorKeepsTheCallerApart)
{
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
    if (CPU_COUNT(&before) < 2)
        GTEST_SKIP() << "one processor: nothing to keep apart";
    const std::vector<char> bytes(1000, 'o');
    for (const bool ownProcessor : { true, false }) {
        SCOPED_TRACE(ownProcessor ? "own processor" : "shared processors");
        {
            AsyncFileIO::Tuning tuning { 64, 3, 0, ownProcessor };
            AsyncFileIO stream(MakeAnonymousFile(), tuning);
            ASSERT_EQ(stream.Write(bytes.data(), bytes.size()), ssize_t(bytes.size()));
            // Stores run on the second thread only after it has moved.
            ASSERT_EQ(stream.Flush(), B_OK);
            ASSERT_TRUE(stream.Overlapping());
            cpu_set_t during;
            ASSERT_EQ(sched_getaffinity(0, sizeof(during), &during), 0);
            cpu_set_t common;
            CPU_AND(&common, &during, &before);
            EXPECT_TRUE(CPU_EQUAL(&common, &during)) << "the caller may only lose processors";
            EXPECT_EQ(CPU_COUNT(&during), CPU_COUNT(&before) - (ownProcessor ? 1 : 0));
        }
        cpu_set_t after;
        ASSERT_EQ(sched_getaffinity(0, sizeof(after), &after), 0);
        EXPECT_TRUE(CPU_EQUAL(&after, &before)) << "the caller's processors did not come back";
    }
}

// Stored at flush: bytes up to a ring reach the file only when the stream is
// flushed, and the thread that flushes and closes it need not be the one
// that wrote (a batch names its outputs on a thread of its own). Past a
// ring, the oldest buffers are stored as before.
TEST(Threads, AsyncFileIOStoresAtFlushOnAnyThread)
{
    const std::vector<char> bytes(100, 'f');
    for (const size_t writes : { size_t(2), size_t(9) }) {
        SCOPED_TRACE(std::to_string(writes) + " writes of 100 bytes, buffers of 64");
        const int fileDescriptor = MakeAnonymousFile();
        ASSERT_GE(fileDescriptor, 0);
        const int reader = dup(fileDescriptor);
        ASSERT_GE(reader, 0);
        auto stream = std::make_unique<AsyncFileIO>(
            fileDescriptor, AsyncFileIO::Tuning { 64, 4, 1'000'000, false, true });
        for (size_t write = 0; write < writes; ++write)
            ASSERT_EQ(stream->Write(bytes.data(), bytes.size()), ssize_t(bytes.size()));
        struct stat status;
        ASSERT_EQ(fstat(reader, &status), 0);
        // Three full buffers wait beside the one being filled: two writes
        // leave the file empty; nine have stored three rings of four.
        EXPECT_EQ(status.st_size, writes == 2 ? 0 : 768);
        status_t flushed = B_ERROR;
        std::thread([&] {
            flushed = stream->Flush();
            stream.reset();
        }).join();
        EXPECT_EQ(flushed, B_OK);
        ASSERT_EQ(fstat(reader, &status), 0);
        EXPECT_EQ(status.st_size, off_t(writes * bytes.size()));
        close(reader);
    }
}

// Reads over a file of many buffers: odd sizes on both sides of the size
// that goes straight to the caller, skips forward and back (into and out of
// the buffered bytes), and a read that runs into the end.
TEST(AsyncFileIO, ReadsDeliverTheFile)
{
    const int fileDescriptor = MakeAnonymousFile();
    ASSERT_GE(fileDescriptor, 0);
    std::vector<uint8> contents(100'000);
    std::mt19937 random(9);
    for (uint8& byte : contents)
        byte = uint8(random());
    ASSERT_EQ(pwrite(fileDescriptor, contents.data(), contents.size(), 0), ssize_t(contents.size()));

    AsyncFileIO stream(fileDescriptor, { 1000, 4, 5000 });
    std::vector<uint8> buffer(20'000);
    off_t position = 0;
    auto expectRead = [&](size_t size) {
        const size_t want = std::min(size, contents.size() - size_t(position));
        ASSERT_EQ(stream.Read(buffer.data(), size), ssize_t(want)) << "at " << position;
        ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + ptrdiff_t(want),
            contents.begin() + position))
            << "other bytes at " << position;
        position += off_t(want);
    };
    for (int step = 0; step < 200 && position < off_t(contents.size()); ++step) {
        expectRead(size_t(random() % 1500));
        if (step % 17 == 0) {
            position = std::max<off_t>(0, position + off_t(random() % 9000) - 3000);
            ASSERT_EQ(stream.Seek(position, SEEK_SET), position);
        }
    }
    EXPECT_FALSE(stream.Overlapping()) << "reads never start the second thread";
    position = off_t(contents.size()) - 10;
    ASSERT_EQ(stream.Seek(position, SEEK_SET), position);
    expectRead(20'000);
    EXPECT_EQ(stream.Read(buffer.data(), 1), 0);
}

// Short of memory (an address-space limit, in a child process) the stream
// still stores every byte in order: without memory for its buffers it
// writes straight through, and without a second thread the caller stores
// what the thread would have.
TEST(AsyncFileIO, StoresEveryByteWithoutMemoryForBuffersOrAThread)
{
    if (!kAddressLimitsWork)
        GTEST_SKIP() << kNoAddressLimits;
    struct Case {
        const char* name;
        AsyncFileIO::Tuning tuning;
    };
    const Case cases[] = {
        { "no memory for a buffer", { 64 * 1024 * 1024, 3, 0 } },
        // Buffers that fit, and a thread whose stack does not.
        { "no thread", { 64 * 1024, 3, 0 } },
    };
    std::vector<uint8> contents(600'000);
    std::mt19937 random(3);
    for (uint8& byte : contents)
        byte = uint8(random());
    const size_t pieces[] = { 1, 4096, 100'000, 7, 250'000, 65'536, 3 };
    const uint8 patch[3] = { 'a', 'b', 'c' };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const int fileDescriptor = MakeAnonymousFile();
        ASSERT_GE(fileDescriptor, 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // New threads' stacks larger than any that earlier tests' threads
            // left for the C library to hand out again: each needs fresh
            // memory. Then 2 MiB more than the child has mapped now.
            pthread_attr_t attributes;
            if (pthread_attr_init(&attributes) != 0
                || pthread_attr_setstacksize(&attributes, 64 << 20) != 0
                || pthread_setattr_default_np(&attributes) != 0 || !LimitAddressSpace(2 << 20))
                _exit(10);
            // The child never returns into the test runner.
            try {
                AsyncFileIO stream(dup(fileDescriptor), test.tuning);
                size_t written = 0;
                for (size_t step = 0; written < contents.size(); ++step) {
                    const size_t size = std::min(pieces[step % std::size(pieces)],
                        contents.size() - written);
                    if (stream.Write(contents.data() + written, size) != ssize_t(size))
                        _exit(11);
                    written += size;
                }
                if (stream.WriteAt(10, patch, sizeof(patch)) != ssize_t(sizeof(patch)))
                    _exit(12);
                if (stream.Flush() != B_OK || stream.LastError() != 0)
                    _exit(13);
                _exit(stream.Overlapping() ? 14 : 0);
            } catch (...) {
                _exit(15);
            }
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit, 11: a write, 12: WriteAt, "
                                             "13: Flush, 14: a thread started, 15: an exception";
        std::vector<uint8> want = contents;
        std::copy(std::begin(patch), std::end(patch), want.begin() + 10);
        const std::optional<std::vector<uint8>> stored = ReadWholeDescriptor(fileDescriptor);
        close(fileDescriptor);
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(*stored == want) << "the file holds other bytes";
    }
}

} // namespace
