/*
 * Drives a stream through a repeatable series of random calls and logs what comes back, and
 * supplies temporary files and their contents for file streams. The random draws never depend on
 * the stream's results, so two streams given the same calls and seed get the same script even
 * after one of them differs.
 */
#include "stream_scripts.h"

#include <cstdlib>
#include <random>
#include <unistd.h>

void MakeRandomCalls(BPositionIO& stream, const RandomCalls& calls, uint32 seed,
    std::vector<std::string>& log)
{
    std::mt19937 random(seed);
    std::vector<uint8> readBytes(calls.source.size());
    for (int step = 0; step < calls.steps; ++step) {
        const size_t size = calls.sizes[random() % calls.sizes.size()];
        // No size may exceed the source, or the subtraction wraps. With 100 source bytes and size
        // 30 the offset is 0 to 70.
        const size_t sourceOffset = random() % (calls.source.size() - size + 1);
        // Drawn even for calls that do not use it. Both limits must be above zero, as they are
        // divisors.
        const off_t somewhere = off_t(random() % uint64(calls.seekLimit));
        switch (calls.mix[random() % calls.mix.size()]) {
        case StreamCall::kWrite:
            log.push_back(std::to_string(stream.Write(calls.source.data() + sourceOffset, size)));
            break;
        case StreamCall::kRead: {
            const ssize_t count = stream.Read(readBytes.data(), size);
            log.push_back(std::to_string(count));
            if (count > 0)
                log.emplace_back(readBytes.begin(), readBytes.begin() + count);
            break;
        }
        case StreamCall::kSeekSet:
            log.push_back(std::to_string(stream.Seek(somewhere, SEEK_SET)));
            break;
        case StreamCall::kSeekBack:
            log.push_back(
                std::to_string(stream.Seek(-off_t(random() % uint64(calls.backLimit)), SEEK_CUR)));
            break;
        case StreamCall::kWriteAt:
            log.push_back(std::to_string(
                stream.WriteAt(somewhere, calls.source.data() + sourceOffset, size)));
            break;
        }
        log.push_back(std::to_string(stream.Position()));
    }
}

int MakeAnonymousFile()
{
    // An array, not a pointer to a literal, because mkstemp writes the final name into it.
    char path[] = "/tmp/tarnwick-stream-XXXXXX";
    const int fileDescriptor = mkstemp(path);
    if (fileDescriptor >= 0)
        unlink(path);
    return fileDescriptor;
}

std::optional<std::vector<uint8>> ReadWholeDescriptor(int fileDescriptor)
{
    // This leaves the descriptor's offset at the end of the file; pread below neither uses nor
    // moves it. A short read counts as failure.
    const off_t end = lseek(fileDescriptor, 0, SEEK_END);
    if (end < 0)
        return std::nullopt;
    std::vector<uint8> bytes(size_t(end), 0);
    if (!bytes.empty() && pread(fileDescriptor, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
        return std::nullopt;
    return bytes;
}
