#include "png_deflate.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kWindowBytes = 32 * 1024;

// The bytes that each ISA-L level asks for its hash tables and its queue
// of matches, its default ("large") sizes.
size_t IsalLevelBufferBytes(int level)
{
    switch (level) {
    case 1:
        return ISAL_DEF_LVL1_DEFAULT;
    case 2:
        return ISAL_DEF_LVL2_DEFAULT;
    case 3:
        return ISAL_DEF_LVL3_DEFAULT;
    default:
        return 0;
    }
}

} // namespace

size_t BandDeflateBound(size_t inputBytes)
{
    // Incompressible input goes into stored blocks of at most 64 KiB, five
    // bytes of header each, in either library; a Huffman block that ISA-L
    // ends before it finds it larger than stored takes at most its header
    // (ISAL_DEF_MAX_HDR_SIZE) beyond. The flush adds an empty stored block.
    return std::max<size_t>(compressBound(uLong(inputBytes)),
               inputBytes + 5 * (inputBytes / 16384 + 1))
        + 2 * ISAL_DEF_MAX_HDR_SIZE + 64;
}

// zlib at memLevel 8: its window, hash chains and pending buffer.
constexpr size_t kZlibStateBytes = 300 * 1024;

size_t BandDeflaterBytes(const DeflateSettings& settings, size_t largestInputBytes)
{
    size_t bytes = sizeof(isal_zstream) + IsalLevelBufferBytes(settings.isalLevel);
    if (settings.zlibLevel != 0)
        bytes += kZlibStateBytes + BandDeflateBound(largestInputBytes);
    return bytes;
}

struct BandDeflater::State {
    DeflateSettings settings;
    isal_zstream isal;
    std::unique_ptr<uint8[]> levelBuffer;
    size_t levelBufferBytes = 0;
    z_stream zlib = {};
    bool zlibReady = false;
    std::unique_ptr<uint8[]> zlibOutput; // zlib's bytes, until they prove smaller
    size_t zlibOutputBytes = 0;

    ~State()
    {
        if (zlibReady)
            deflateEnd(&zlib);
    }

    size_t DeflateIsal(std::span<const uint8> dictionary, std::span<const uint8> input, bool last,
        std::span<uint8> output);
    size_t DeflateZlib(std::span<const uint8> dictionary, std::span<const uint8> input, bool last,
        std::span<uint8> output);
};

BandDeflater::BandDeflater() = default;

BandDeflater::~BandDeflater() = default;

bool BandDeflater::Init(const DeflateSettings& settings, size_t largestInputBytes)
{
    fState = std::make_unique<State>();
    State& state = *fState;
    state.settings = settings;
    if (settings.isalLevel < 1 || settings.isalLevel > ISAL_DEF_MAX_LEVEL
        || settings.zlibLevel < 0 || settings.zlibLevel > 9)
        return false;
    state.levelBufferBytes = IsalLevelBufferBytes(settings.isalLevel);
    state.levelBuffer.reset(new uint8[state.levelBufferBytes]);
    if (settings.zlibLevel == 0)
        return true;
    state.zlibOutputBytes = BandDeflateBound(largestInputBytes);
    state.zlibOutput.reset(new uint8[state.zlibOutputBytes]);
    // Raw deflate: the zlib stream's header and trailer are the writer's.
    state.zlibReady = deflateInit2(&state.zlib, settings.zlibLevel, Z_DEFLATED, -15, 8,
                          settings.filteredStrategy ? Z_FILTERED : Z_DEFAULT_STRATEGY)
        == Z_OK;
    return state.zlibReady;
}

size_t BandDeflater::Deflate(std::span<const uint8> dictionary, std::span<const uint8> input,
    bool last, std::span<uint8> output)
{
    if (fState == nullptr || dictionary.size() > kWindowBytes || input.size() > UINT32_MAX
        || output.size() < BandDeflateBound(input.size()))
        return 0;
    State& state = *fState;
    const size_t isalBytes = state.DeflateIsal(dictionary, input, last, output);
    if (isalBytes == 0 || state.settings.zlibLevel == 0
        || double(isalBytes) >= state.settings.zlibBelow * double(input.size())
        || BandDeflateBound(input.size()) > state.zlibOutputBytes)
        return isalBytes;
    const size_t zlibBytes = state.DeflateZlib(dictionary, input, last,
        std::span<uint8>(state.zlibOutput.get(), state.zlibOutputBytes));
    if (zlibBytes == 0 || zlibBytes >= isalBytes)
        return isalBytes;
    std::memcpy(output.data(), state.zlibOutput.get(), zlibBytes);
    return zlibBytes;
}

size_t BandDeflater::State::DeflateIsal(std::span<const uint8> dictionary,
    std::span<const uint8> input, bool last, std::span<uint8> output)
{
    isal_zstream& stream = isal;
    isal_deflate_init(&stream);
    stream.level = uint32(settings.isalLevel);
    stream.level_buf = levelBuffer.get();
    stream.level_buf_size = uint32(levelBufferBytes);
    stream.gzip_flag = IGZIP_DEFLATE;
    if (!dictionary.empty()
        && isal_deflate_set_dict(&stream, const_cast<uint8*>(dictionary.data()),
               uint32(dictionary.size()))
            != COMP_OK)
        return 0;
    stream.next_in = const_cast<uint8*>(input.data());
    stream.avail_in = uint32(input.size());
    stream.next_out = output.data();
    stream.avail_out = uint32(std::min<size_t>(output.size(), UINT32_MAX));
    stream.end_of_stream = last ? 1 : 0;
    stream.flush = SYNC_FLUSH;
    // The output has room for the whole band, so the calls end only when
    // it is deflated and flushed; a call that makes no progress would
    // repeat forever, and fails instead.
    for (;;) {
        const uint32 before = stream.avail_in + stream.avail_out;
        if (isal_deflate(&stream) != COMP_OK)
            return 0;
        const bool finished = last ? stream.internal_state.state == ZSTATE_END
                                   : stream.avail_in == 0
                && stream.internal_state.state == ZSTATE_NEW_HDR;
        if (finished)
            return output.size() - stream.avail_out;
        if (stream.avail_in + stream.avail_out == before || stream.avail_out == 0)
            return 0;
    }
}

size_t BandDeflater::State::DeflateZlib(std::span<const uint8> dictionary,
    std::span<const uint8> input, bool last, std::span<uint8> output)
{
    z_stream& stream = zlib;
    if (deflateReset(&stream) != Z_OK)
        return 0;
    if (!dictionary.empty()
        && deflateSetDictionary(&stream, dictionary.data(), uInt(dictionary.size())) != Z_OK)
        return 0;
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = uInt(input.size());
    stream.next_out = output.data();
    stream.avail_out = uInt(std::min<size_t>(output.size(), UINT32_MAX));
    // The last band ends the deflate stream; the others end on a byte
    // border with an empty stored block.
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    // The output room is above compressBound's, so one call takes it all.
    const bool done = last ? result == Z_STREAM_END
                           : (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0);
    return done ? output.size() - stream.avail_out : 0;
}

uint32 UpdateAdler32(uint32 adler, std::span<const uint8> bytes)
{
    return bytes.empty() ? adler : isal_adler32(adler, bytes.data(), bytes.size());
}

uint32 CombineAdler32(uint32 first, uint32 second, uint64 secondBytes)
{
    return uint32(adler32_combine64(first, second, z_off64_t(secondBytes)));
}

uint32 UpdateCrc32(uint32 crc, std::span<const uint8> bytes)
{
    return bytes.empty() ? crc : crc32_gzip_refl(crc, bytes.data(), bytes.size());
}
