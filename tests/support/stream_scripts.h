// Calls on a stream for tests that compare it with MemoryIO, which has no
// buffer: a script of random calls whose results both must log alike, and
// the temporary files the file streams run on.
#pragma once

#include "DataIO.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

enum class StreamCall { kWrite, kRead, kSeekSet, kSeekBack, kWriteAt };

struct RandomCalls {
    std::span<const uint8> source;    // the bytes that writes take from
    std::span<const size_t> sizes;    // of reads and writes, picked at random
    std::span<const StreamCall> mix;  // picked at random; a call named twice comes twice as often
    int steps;
    off_t seekLimit;                  // SEEK_SET and WriteAt go below this position
    off_t backLimit;                  // SEEK_CUR steps back by less than this
};

// Makes `calls.steps` calls on `stream`, drawn by a generator seeded with
// `seed`, and logs each result, the bytes each read delivered and the
// position after each call.
void MakeRandomCalls(BPositionIO& stream, const RandomCalls& calls, uint32 seed,
    std::vector<std::string>& log);

// A temporary file, unlinked at once, that lives as long as its descriptor;
// -1 when none can be made.
int MakeAnonymousFile();

// Every byte of the file, or nothing when it cannot be read back.
std::optional<std::vector<uint8>> ReadWholeDescriptor(int fileDescriptor);
