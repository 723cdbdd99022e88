/*
 * Checks that the file-backed and memory-backed position streams behave alike, that failed stores
 * surface, and that the fault-injecting test stream fails as planned. Most checks take the stream
 * through its base class: one routine states the shared contract, and another runs a script on
 * both streams, compares their logs entry by entry, then flushes the file and compares the stored
 * bytes. The memory stream acts as the reference, because it has no buffer whose state could go
 * wrong. The /dev/full cases put bytes in the file stream's buffer first, so the failure can only
 * appear in a later call.
 */
#include "DataIO.h"

#include "support/faulty_stream.h"
#include "support/stream_scripts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The same contract for both concrete streams, checked through the base.
void ExpectPositionableStream(BPositionIO& stream, const std::function<size_t()>& length)
{
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(stream.Write("abcd", 4), 4);
    EXPECT_EQ(stream.Position(), 4);

    // Seeking beyond the end succeeds and does not grow the stream.
    EXPECT_EQ(stream.Seek(10, SEEK_SET), 10);
    EXPECT_EQ(length(), 4u);
    char byte;
    EXPECT_EQ(stream.Read(&byte, 1), 0);

    // Writing there grows it, and the gap reads as zeros.
    EXPECT_EQ(stream.Write("z", 1), 1);
    EXPECT_EQ(length(), 11u);
    // The position is 11 after the write at 10, so going back 7 lands on 4, the old end. The read
    // asks for 8 bytes but only offsets 4 to 10 exist: six zeros and the "z".
    EXPECT_EQ(stream.Seek(-7, SEEK_CUR), 4);
    char gap[8] = {};
    EXPECT_EQ(stream.Read(gap, sizeof(gap)), 7);
    EXPECT_EQ(std::string(gap, 7), std::string(6, '\0') + "z");

    // WriteAt leaves the position alone.
    EXPECT_EQ(stream.WriteAt(1, "XY", 2), 2);
    // Still 11, where the gap read ended, although WriteAt changed offsets 1 and 2.
    EXPECT_EQ(stream.Position(), 11);
    EXPECT_EQ(stream.Seek(0, SEEK_SET), 0);
    char start[4];
    EXPECT_EQ(stream.Read(start, 4), 4);
    EXPECT_EQ(std::string(start, 4), "aXYd");

    // A seek before the start fails and keeps the position.
    EXPECT_LT(stream.Seek(-5, SEEK_SET), 0);
    EXPECT_LT(stream.Seek(-5, SEEK_CUR), 0);
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_EQ(stream.Seek(-1, SEEK_END), 10);
}

TEST(MemoryIO, PositionableStreamContract)
{
    MemoryIO stream;
    ExpectPositionableStream(stream, [&] { return stream.BufferLength(); });
}

TEST(FileIO, PositionableStreamContract)
{
    char path[] = "/tmp/tarnwick-stream-XXXXXX";
    int fileDescriptor = mkstemp(path);
    ASSERT_GE(fileDescriptor, 0);
    // With its name removed, the file lives only as long as a descriptor to it stays open, so a
    // failing test leaves nothing in /tmp.
    unlink(path);
    FileIO stream(fileDescriptor);
    // The file's own length counts the written bytes once they are stored.
    ExpectPositionableStream(stream, [&] {
        // Without the flush, bytes still in the buffer would be missing from the length. The lseek
        // also moves the descriptor's own offset to the end, so the contract checks that follow
        // hold only if the stream keeps its position independently of that offset.
        EXPECT_EQ(stream.Flush(), B_OK);
        return size_t(lseek(fileDescriptor, 0, SEEK_END));
    });
}

// Runs `script` on a file stream and on a memory stream, which has no
// buffer, and expects the same results, logged by the script, and the same
// bytes in the end.
void ExpectSameAsMemoryStream(const std::function<void(BPositionIO&, std::vector<std::string>&)>& script)
{
    int fileDescriptor = MakeAnonymousFile();
    ASSERT_GE(fileDescriptor, 0);
    FileIO file(fileDescriptor);
    MemoryIO memory;
    std::vector<std::string> fileLog, memoryLog;
    script(file, fileLog);
    script(memory, memoryLog);
    // The loop below indexes both logs with the file log's size, so the sizes must agree first.
    ASSERT_EQ(fileLog.size(), memoryLog.size());
    for (size_t index = 0; index < fileLog.size(); ++index)
        ASSERT_EQ(fileLog[index], memoryLog[index]) << "result " << index << ": have the file's, want the memory stream's";
    ASSERT_EQ(file.Flush(), B_OK);
    const std::optional<std::vector<uint8>> stored = ReadWholeDescriptor(fileDescriptor);
    ASSERT_TRUE(stored.has_value()) << "cannot read back the file";
    // std::equal gets no end for the second range and reads as many bytes there as the file holds,
    // so the sizes must match before it runs.
    ASSERT_EQ(stored->size(), memory.BufferLength());
    EXPECT_TRUE(std::equal(stored->begin(), stored->end(), memory.Buffer().begin()))
        << "the file holds other bytes than the memory stream";
    EXPECT_EQ(file.LastError(), 0);
}

// Log(2, "XY") gives "2:XY", while a zero or negative result gives only the number, so bytes that
// a failed read never filled are not logged. Error codes are part of the entry, so both streams
// must return the same one.
std::string Log(ssize_t result, const char* bytes = nullptr)
{
    std::string entry = std::to_string(result);
    if (bytes != nullptr && result > 0)
        entry.append(":").append(bytes, size_t(result));
    return entry;
}

// Reads `size` bytes and logs the count and the bytes.
void ReadAndLog(BPositionIO& stream, size_t size, std::vector<std::string>& log)
{
    // The spare byte keeps the vector non-empty when `size` is 0, so data() still points at real
    // storage.
    std::vector<char> bytes(size + 1);
    // The two arguments may be evaluated in either order, but the pointer is the same both ways
    // and Log reads through it only after Read has returned.
    log.push_back(Log(stream.Read(bytes.data(), size), bytes.data()));
    log.push_back(Log(stream.Position()));
}

TEST(FileIO, BufferedPathsBehaveLikeMemoryIO)
{
    const std::string kilobyte(1000, 'k');
    struct Case {
        const char* name;
        std::function<void(BPositionIO&, std::vector<std::string>&)> script;
    };
    const Case cases[] = {
        { "WriteAt inside read-ahead bytes", [&](BPositionIO& stream, auto& log) {
             stream.Write(kilobyte.data(), kilobyte.size());
             stream.Seek(0, SEEK_SET);
             // Only 10 bytes are asked for, but a buffering stream may fetch more of the 1000. The
             // WriteAt to offset 20 then changes bytes already fetched, and the next read, of
             // offsets 10 to 29, must show "XY" and not the stale copy.
             ReadAndLog(stream, 10, log);
             log.push_back(Log(stream.WriteAt(20, "XY", 2)));
             ReadAndLog(stream, 20, log);
         } },
        { "Write inside read-ahead bytes", [&](BPositionIO& stream, auto& log) {
             stream.Write(kilobyte.data(), kilobyte.size());
             stream.Seek(0, SEEK_SET);
             ReadAndLog(stream, 10, log);
             // The write belongs at offset 10, where the reader stands, and not where reading
             // ahead left the descriptor.
             log.push_back(Log(stream.Write("XY", 2)));
             stream.Seek(0, SEEK_SET);
             ReadAndLog(stream, 20, log);
         } },
        { "Read right after pending bytes", [&](BPositionIO& stream, auto& log) {
             stream.Write(kilobyte.data(), kilobyte.size());
             stream.Seek(10, SEEK_SET);
             log.push_back(Log(stream.Write("XY", 2)));
             // The pending "XY" covers offsets 10 and 11, so this read starts at 12 and ends at
             // 22, where "Z" then goes. The last read covers both writes.
             ReadAndLog(stream, 10, log);
             log.push_back(Log(stream.Write("Z", 1)));
             stream.Seek(0, SEEK_SET);
             ReadAndLog(stream, 30, log);
         } },
        { "WriteAt over pending bytes", [&](BPositionIO& stream, auto& log) {
             log.push_back(Log(stream.Write("0123456789", 10)));
             // The overwrite must win over the pending digits, and "ab" must still continue at
             // offset 10. The final content is "01zz456789ab", so the read of 20 returns 12 bytes.
             log.push_back(Log(stream.WriteAt(2, "zz", 2)));
             log.push_back(Log(stream.Write("ab", 2)));
             stream.Seek(0, SEEK_SET);
             ReadAndLog(stream, 20, log);
         } },
        { "Seek from the end counts pending bytes", [&](BPositionIO& stream, auto& log) {
             log.push_back(Log(stream.Write("0123456789", 10)));
             // With all ten bytes counted the seek returns 7, and the read of 5 gets only "789".
             log.push_back(Log(stream.Seek(-3, SEEK_END)));
             ReadAndLog(stream, 5, log);
         } },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ExpectSameAsMemoryStream(testCase.script);
    }
}

// Random reads, writes and seeks that fall inside, across and beyond the
// buffer's length.
TEST(FileIO, RandomOperationsBehaveLikeMemoryIO)
{
    constexpr size_t kBuffer = FileIO::kFileBufferBytes;
    // The sizes step around the buffer's length by one byte on either side. The longest, 3 *
    // kBuffer + 5, fits in the 4 * kBuffer bytes of `source` as long as the buffer holds at least
    // 5 bytes.
    const size_t sizes[] = { 0, 1, 2, 7, 100, 4096, kBuffer - 1, kBuffer, kBuffer + 1, 3 * kBuffer + 5 };
    std::vector<uint8> source(4 * kBuffer);
    // A fixed seed gives the same source bytes on every run, so a failure can be repeated from the
    // seed in its trace.
    std::mt19937 bytes(3);
    for (uint8& byte : source)
        byte = uint8(bytes());
    const StreamCall mix[] = { StreamCall::kWrite, StreamCall::kWrite, StreamCall::kRead,
        StreamCall::kSeekSet, StreamCall::kSeekBack, StreamCall::kWriteAt };
    const RandomCalls calls { source, sizes, mix, 300, off_t(2 * kBuffer), 4096 };

    for (uint32 seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The script runs once for each stream, so one seed has to produce the same sequence of
        // calls both times; otherwise the logs would differ without any fault in the streams.
        ExpectSameAsMemoryStream([&](BPositionIO& stream, std::vector<std::string>& log) {
            MakeRandomCalls(stream, calls, seed, log);
        });
    }
}

TEST(FileIO, DestructorStoresPendingBytes)
{
    int fileDescriptor = MakeAnonymousFile();
    ASSERT_GE(fileDescriptor, 0);
    // The duplicate refers to the same open file and stays usable after the stream is gone,
    // whatever happens to the descriptor it was given.
    int reader = dup(fileDescriptor);
    ASSERT_GE(reader, 0);
    {
        // The block ends the stream's life before the file is read back. Nothing calls Flush, so
        // the destructor alone must store the twelve bytes.
        FileIO stream(fileDescriptor);
        ASSERT_EQ(stream.Write("row 1;", 6), 6);
        ASSERT_EQ(stream.Write("row 2.", 6), 6);
    }
    const std::optional<std::vector<uint8>> stored = ReadWholeDescriptor(reader);
    close(reader);
    ASSERT_TRUE(stored.has_value()) << "cannot read back the file";
    EXPECT_EQ(std::string(stored->begin(), stored->end()), "row 1;row 2.");
}

// /dev/full takes no byte: every store fails with ENOSPC. The writes that
// only filled the buffer succeed; the failure must come out when the buffer
// is stored, and keep coming out.
TEST(FileIO, FailedStoreOfBufferedBytesSurfaces)
{
    struct Case {
        const char* name;
        std::function<bool(FileIO&)> storeFails; // true when the call reported the failure
    };
    const Case cases[] = {
        { "Flush", [](FileIO& stream) { return stream.Flush() == B_IO_ERROR; } },
        { "Seek", [](FileIO& stream) { return stream.Seek(0, SEEK_SET) < 0; } },
        { "WriteAt", [](FileIO& stream) { return stream.WriteAt(0, "x", 1) < 0; } },
        { "Read", [](FileIO& stream) {
             char byte;
             return stream.Read(&byte, 1) < 0;
         } },
        { "Write that does not continue", [](FileIO& stream) {
             // The seek's result is ignored because it may already report the failed store; this
             // case asks only that the write fails.
             stream.Seek(100, SEEK_SET);
             return stream.Write("x", 1) < 0;
         } },
        { "Write that overflows the buffer", [](FileIO& stream) {
             // A full buffer's worth on top of the 7 pending bytes cannot fit, so the stream has
             // to store something during this call.
             std::vector<char> bytes(FileIO::kFileBufferBytes);
             return stream.Write(bytes.data(), bytes.size()) < 0;
         } },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        int fileDescriptor = open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (fileDescriptor < 0)
            GTEST_SKIP() << "no /dev/full here";
        FileIO stream(fileDescriptor);
        ASSERT_EQ(stream.Write("pending", 7), 7);
        EXPECT_TRUE(testCase.storeFails(stream)) << "have success, want a failure";
        // The descriptor is write-only, so reading from it would fail with EBADF. Expecting ENOSPC
        // in the "Read" case too shows that the pending bytes were stored first and that their
        // error was kept.
        EXPECT_EQ(stream.LastError(), ENOSPC);
        EXPECT_EQ(stream.Flush(), B_IO_ERROR) << "a later Flush must fail too";
        EXPECT_LT(stream.Write("more", 4), 0) << "a later Write must fail too";
    }
}

TEST(FaultyStream, ShortReadsAndReadFaults)
{
    const std::vector<uint8> bytes = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    FaultyStream capped({ .maxBytesPerRead = 3 }, bytes);
    uint8 buffer[10];
    EXPECT_EQ(capped.Read(buffer, 10), 3);
    EXPECT_EQ(capped.Read(buffer, 10), 3);
    EXPECT_EQ(buffer[0], 4);

    FaultyStream ending({ .readLimit = 4 }, bytes);
    EXPECT_EQ(ending.Read(buffer, 10), 4);
    EXPECT_EQ(ending.Read(buffer, 10), 0);

    FaultyStream failing({ .readLimit = 4, .readFault = ReadFault::kError }, bytes);
    EXPECT_EQ(failing.Read(buffer, 3), 3);
    // Three bytes are consumed and the limit is offset 4, so one byte is left; the error comes
    // only on the read that starts at the limit.
    EXPECT_EQ(failing.Read(buffer, 3), 1);
    EXPECT_LT(failing.Read(buffer, 3), 0);
}

TEST(FaultyStream, WriteFaults)
{
    FaultyStream shortCount({ .writeLimit = 5, .writeFault = WriteFault::kShortCount });
    EXPECT_EQ(shortCount.Write("abc", 3), 3);
    // Three of the five bytes are used, so two of "defg" fit. Once no room is left even
    // kShortCount returns an error, not a count of 0.
    EXPECT_EQ(shortCount.Write("defg", 4), 2);
    EXPECT_LT(shortCount.Write("h", 1), 0);
    EXPECT_EQ(std::string(shortCount.Buffer().begin(), shortCount.Buffer().end()), "abcde");

    FaultyStream refusing({ .writeLimit = 5, .writeFault = WriteFault::kError });
    EXPECT_EQ(refusing.Write("abc", 3), 3);
    EXPECT_LT(refusing.Write("defg", 4), 0);
    EXPECT_LT(refusing.WriteAt(0, "xyz", 3), 0);
    // The refused writes used up no room, so two bytes are still allowed. Overwriting counts
    // against the limit like appending does.
    EXPECT_EQ(refusing.WriteAt(0, "xy", 2), 2);
    EXPECT_EQ(std::string(refusing.Buffer().begin(), refusing.Buffer().end()), "xyc");
}

} // namespace
