#include "DataIO.h"

#include "support/faulty_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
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
    EXPECT_EQ(stream.Seek(-7, SEEK_CUR), 4);
    char gap[8] = {};
    EXPECT_EQ(stream.Read(gap, sizeof(gap)), 7);
    EXPECT_EQ(std::string(gap, 7), std::string(6, '\0') + "z");

    // WriteAt leaves the position alone.
    EXPECT_EQ(stream.WriteAt(1, "XY", 2), 2);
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
    unlink(path);
    FileIO stream(fileDescriptor);
    ExpectPositionableStream(stream, [&] { return size_t(lseek(fileDescriptor, 0, SEEK_END)); });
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
    EXPECT_EQ(failing.Read(buffer, 3), 1);
    EXPECT_LT(failing.Read(buffer, 3), 0);
}

TEST(FaultyStream, WriteFaults)
{
    FaultyStream shortCount({ .writeLimit = 5, .writeFault = WriteFault::kShortCount });
    EXPECT_EQ(shortCount.Write("abc", 3), 3);
    EXPECT_EQ(shortCount.Write("defg", 4), 2);
    EXPECT_LT(shortCount.Write("h", 1), 0);
    EXPECT_EQ(std::string(shortCount.Buffer().begin(), shortCount.Buffer().end()), "abcde");

    FaultyStream refusing({ .writeLimit = 5, .writeFault = WriteFault::kError });
    EXPECT_EQ(refusing.Write("abc", 3), 3);
    EXPECT_LT(refusing.Write("defg", 4), 0);
    EXPECT_LT(refusing.WriteAt(0, "xyz", 3), 0);
    EXPECT_EQ(refusing.WriteAt(0, "xy", 2), 2);
    EXPECT_EQ(std::string(refusing.Buffer().begin(), refusing.Buffer().end()), "xyc");
}

} // namespace
