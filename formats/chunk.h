// The framing of IFF chunks: an 8-byte header (id, size) before the data and
// a pad byte after data of odd size (see ilbm.h).
#pragma once

#include "formats/ilbm.h"
#include "formats/stream.h"

// IFF groups of several FORMs: a CAT is a plain collection, a LIST one whose
// PROP chunks give properties that its FORMs share. Each is framed as a
// chunk whose data starts with a content type, then holds whole chunks.
constexpr uint32 kCatId = FourCharCode("CAT ");
constexpr uint32 kListId = FourCharCode("LIST");
constexpr uint32 kPropId = FourCharCode("PROP");

// A chunk header in host order. The size is taken as signed: a negative one
// frames nothing and is refused by every reader of chunks.
struct ChunkHeader {
    uint32 id;
    int32 size;
};

constexpr ChunkHeader DecodeChunkHeader(const unsigned char (&bytes)[kChunkHeaderBytes])
{
    return { ReadBigEndian32(bytes), int32(ReadBigEndian32(bytes + 4)) };
}

// The pad byte that keeps the next chunk at an even offset.
constexpr int64 ChunkPadBytes(int32 size)
{
    return size > 0 && (size & 1) != 0 ? 1 : 0;
}

// Reads the chunk header at the stream's position: the id, then the size,
// each in a read of its own. False when the stream ends before or inside
// it, or fails.
[[nodiscard]] inline bool ReadChunkHeader(BPositionIO* stream, ChunkHeader& header)
{
    constexpr size_t kIdBytes = 4;
    unsigned char bytes[kChunkHeaderBytes];
    if (!ReadExactly(stream, bytes, kIdBytes)
        || !ReadExactly(stream, bytes + kIdBytes, sizeof(bytes) - kIdBytes))
        return false;
    header = DecodeChunkHeader(bytes);
    return true;
}

// How a chunk header read ended: read whole; the stream ended right before
// it, where the last chunk ended; or the stream failed or ended inside it.
enum class ChunkHeaderRead { kRead, kEnded, kFailed };

// Reads the chunk header as ReadChunkHeader does, with the same reads, and
// tells a stream that ends before its first byte from one cut inside it.
[[nodiscard]] inline ChunkHeaderRead ReadChunkHeaderOrEnd(BPositionIO* stream,
    ChunkHeader& header)
{
    constexpr size_t kIdBytes = 4;
    unsigned char bytes[kChunkHeaderBytes];
    const ssize_t first = stream->Read(bytes, kIdBytes);
    if (first == 0)
        return ChunkHeaderRead::kEnded;
    if (first < 0 || !ReadExactly(stream, bytes + first, kIdBytes - size_t(first))
        || !ReadExactly(stream, bytes + kIdBytes, sizeof(bytes) - kIdBytes))
        return ChunkHeaderRead::kFailed;
    header = DecodeChunkHeader(bytes);
    return ChunkHeaderRead::kRead;
}
