#include "png_image_data.h"

#include "formats/ilbm.h" // ReadBigEndian32
#include "formats/stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Deflate turns one byte into at most 1032: so much can image data of n
// bytes grow to, and no more.
constexpr uint64 kDeflateMaxExpansion = 1032;
// How much of the image data is inflated before any memory is held for
// the image: enough for zlib's header and the first blocks, where data
// that is not a zlib stream at all fails.
constexpr size_t kProbeInputBytes = 64 * 1024;
constexpr size_t kProbeOutputBytes = 1024 * 1024;
constexpr size_t kProbeBlockBytes = 16 * 1024;

// The filtered rows of one image or pass: a filter-type byte and the
// packed samples of each row.
uint64 FilteredBytes(uint64 width, uint64 height, uint64 bitsPerPixel)
{
    if (width == 0 || height == 0)
        return 0;
    return height * (1 + (width * bitsPerPixel + 7) / 8);
}

// What the image data of `header` inflates to: the filtered rows of the
// image, or of each of the seven passes of an interlaced one.
uint64 UnpackedBytes(const PngHeader& header, int samplesPerPixel)
{
    const uint64 bitsPerPixel = uint64(samplesPerPixel) * uint64(header.bitDepth);
    if (!header.interlaced)
        return FilteredBytes(header.width, header.height, bitsPerPixel);
    // Adam7: each pass's first column and row, and its steps.
    constexpr uint32 kStart[7][2] = { { 0, 0 }, { 4, 0 }, { 0, 4 }, { 2, 0 }, { 0, 2 }, { 1, 0 },
        { 0, 1 } };
    constexpr uint32 kStep[7][2] = { { 8, 8 }, { 8, 8 }, { 4, 8 }, { 4, 4 }, { 2, 4 }, { 2, 2 },
        { 1, 2 } };
    uint64 total = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const uint64 width = (uint64(header.width) + kStep[pass][0] - 1 - kStart[pass][0])
            / kStep[pass][0];
        const uint64 height = (uint64(header.height) + kStep[pass][1] - 1 - kStart[pass][1])
            / kStep[pass][1];
        total += FilteredBytes(width, height, bitsPerPixel);
    }
    return total;
}

// One chunk header of a walk over a PNG's chunks.
struct ChunkWalk {
    BPositionIO* source;
    off_t end;        // of the file
    off_t next;       // the next chunk's header
    uint32 length = 0;
    bool isImageData = false;
    bool isEnd = false;
    off_t data = 0;   // the chunk's data
    uint64 present = 0; // of its length, the bytes that the file holds

    // Reads the next chunk's header; false at the end of the file.
    bool Step()
    {
        unsigned char header[8];
        if (next + off_t(sizeof(header)) > end || source->Seek(next, SEEK_SET) != next
            || !ReadExactly(source, header, sizeof(header)))
            return false;
        length = ReadBigEndian32(header);
        isImageData = std::memcmp(header + 4, "IDAT", 4) == 0;
        isEnd = std::memcmp(header + 4, "IEND", 4) == 0;
        data = next + off_t(sizeof(header));
        present = uint64(std::clamp<off_t>(end - data, 0, off_t(length)));
        next = data + off_t(length) + 4; // data and CRC
        return true;
    }
};

// Whether the IDAT data present, at its best expansion, could unpack to
// `leastBytes`: a chunk that the file ends inside counts only with the
// bytes that are there, and the walk ends once enough were counted.
bool ImageDataCouldHold(BPositionIO* source, off_t start, off_t end, uint64 leastBytes)
{
    ChunkWalk walk { source, end, start + off_t(kPngSignatureBytes) };
    uint64 present = 0;
    while ((present + 1) * kDeflateMaxExpansion < leastBytes && walk.Step() && !walk.isEnd) {
        if (walk.isImageData)
            present += walk.present;
    }
    return (present + 1) * kDeflateMaxExpansion >= leastBytes;
}

// Inflates the first bytes of a zlib stream as they are handed over,
// keeping no output, to find an error in them: at most kProbeInputBytes of
// input and `unpackedBytes` of output, which is all that libpng asks of
// the stream, so that an error found is one that libpng would meet too.
class InflateProbe {
public:
    explicit InflateProbe(uint64 unpackedBytes)
        : fWantedBytes(std::min<uint64>(unpackedBytes, kProbeOutputBytes))
        , fOutput(new uint8[kProbeBlockBytes])
    {
        fReady = inflateInit(&fStream) == Z_OK;
        if (!fReady)
            fFailure = "out of memory";
        // libpng reads the image whatever the stream's check value says
        // once every row arrived; here only the data counts.
        else
            inflateValidate(&fStream, 0);
    }
    ~InflateProbe()
    {
        if (fReady)
            inflateEnd(&fStream);
    }
    InflateProbe(const InflateProbe&) = delete;
    InflateProbe& operator=(const InflateProbe&) = delete;

    // Takes the next bytes of the stream; false once the probe has seen
    // enough: the stream ended or failed, or a limit was reached.
    bool Feed(const uint8* bytes, size_t count)
    {
        if (!fFailure.empty())
            return false;
        // libpng refuses a window larger than deflate's 32 KiB before zlib
        // sees it.
        if (fConsumed == 0 && count > 0 && (bytes[0] >> 4) > 7) {
            fFailure = "IDAT: invalid window size (libpng)";
            return false;
        }
        fConsumed += count;
        fStream.next_in = const_cast<Bytef*>(bytes);
        fStream.avail_in = uInt(count);
        while (fStream.avail_in > 0 && fProduced < fWantedBytes) {
            // No output past what libpng asks for: an error beyond it is
            // one that libpng never meets.
            const size_t room = size_t(std::min<uint64>(kProbeBlockBytes, fWantedBytes - fProduced));
            fStream.next_out = fOutput.get();
            fStream.avail_out = uInt(room);
            const int result = inflate(&fStream, Z_NO_FLUSH);
            fProduced += room - fStream.avail_out;
            if (result == Z_STREAM_END)
                return false;
            if (result != Z_OK && result != Z_BUF_ERROR) {
                fFailure = Failure(result);
                return false;
            }
        }
        return fConsumed < kProbeInputBytes && fProduced < fWantedBytes;
    }

    // libpng's reason for the stream, as it words it; empty when none was
    // found.
    const std::string& Failure() const { return fFailure; }

private:
    std::string Failure(int result) const
    {
        if (fStream.msg != nullptr)
            return std::string("IDAT: ") + fStream.msg;
        if (result == Z_NEED_DICT)
            return "IDAT: missing LZ dictionary";
        if (result == Z_MEM_ERROR)
            return "out of memory";
        return "IDAT: damaged LZ stream";
    }

    z_stream fStream = {};
    bool fReady = false;
    uint64 fWantedBytes;
    uint64 fConsumed = 0;
    uint64 fProduced = 0;
    std::unique_ptr<uint8[]> fOutput;
    std::string fFailure;
};

// Inflates the first bytes of the image data, which the consecutive IDAT
// chunks hold; see InflateProbe. Empty when no error was found.
std::string InflateFirstImageData(BPositionIO* source, off_t start, off_t end,
    uint64 unpackedBytes)
{
    InflateProbe probe(unpackedBytes);
    std::unique_ptr<uint8[]> input(new uint8[kProbeBlockBytes]);
    ChunkWalk walk { source, end, start + off_t(kPngSignatureBytes) };
    bool afterImageData = false; // the image data are consecutive chunks
    bool wanted = probe.Failure().empty();
    while (wanted && walk.Step() && !walk.isEnd && (walk.isImageData || !afterImageData)) {
        afterImageData = walk.isImageData;
        for (uint64 taken = 0; wanted && walk.isImageData && taken < walk.present;) {
            const size_t blockBytes = size_t(std::min<uint64>(kProbeBlockBytes, walk.present - taken));
            const off_t at = walk.data + off_t(taken);
            wanted = source->Seek(at, SEEK_SET) == at && ReadExactly(source, input.get(), blockBytes)
                && probe.Feed(input.get(), blockBytes);
            taken += blockBytes;
        }
    }
    return probe.Failure();
}

} // namespace

std::string WeighImageData(BPositionIO* source, off_t start, const PngHeader& header,
    int samplesPerPixel)
{
    const off_t resume = source->Position();
    const off_t end = source->Seek(0, SEEK_END);
    std::string reason;
    const uint64 unpackedBytes = UnpackedBytes(header, samplesPerPixel);
    if (end < 0) {
        reason = "cannot read the input";
    } else if (!ImageDataCouldHold(source, start, end,
                   FilteredBytes(header.width, header.height,
                       uint64(samplesPerPixel) * uint64(header.bitDepth)))) {
        char text[96];
        std::snprintf(text, sizeof(text), "the image data is far too short for a %u x %u image",
            unsigned(header.width), unsigned(header.height));
        reason = text;
    } else {
        reason = InflateFirstImageData(source, start, end, unpackedBytes);
    }
    source->Seek(resume, SEEK_SET);
    return reason;
}

