#include "png_codec.h"

#include "held_memory.h"

#include "formats/ilbm.h" // ReadBigEndian32
#include "formats/stream.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// Memory that libpng writes into and nothing else reads first: large
// blocks come from the system as untouched pages, so that the rows of an
// image that fails early take no more than the rows it decoded.
struct FreeMemory {
    void operator()(uint8* bytes) const { std::free(bytes); }
};
using UntouchedBytes = std::unique_ptr<uint8[], FreeMemory>;

// The bytes of a zero-filled block that calloc gets from the system.
UntouchedBytes AllocateUntouched(size_t bytes)
{
    return UntouchedBytes(static_cast<uint8*>(std::calloc(std::max<size_t>(bytes, 1), 1)));
}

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

// A sample of `bitDepth` bits, the `index`th of the row.
uint32 SampleAt(const uint8* row, size_t index, int bitDepth)
{
    switch (bitDepth) {
    case 16:
        return (uint32(row[2 * index]) << 8) | row[2 * index + 1];
    case 8:
        return row[index];
    default: {
        const size_t bit = index * size_t(bitDepth);
        const unsigned shift = 8 - unsigned(bitDepth) - unsigned(bit & 7);
        return (row[bit >> 3] >> shift) & ((1u << bitDepth) - 1);
    }
    }
}

// A sample scaled to 8 bits, rounded to the nearest, as libpng scales
// 16-bit samples and widens low-depth grey.
uint8 EightBitSample(uint32 sample, int bitDepth)
{
    if (bitDepth == 8)
        return uint8(sample);
    const uint32 maximum = (uint32(1) << bitDepth) - 1;
    return uint8((sample * 255 + maximum / 2) / maximum);
}

} // namespace

// libpng reports errors by a long jump: every function that calls into it
// sets the jump point itself and keeps no object with a destructor past
// it.
struct PngReaderState {
    enum class Mode {
        kHeader,     // opened; no pixel read yet
        kRows,       // row by row, libpng making RGBA
        kStoredRows, // row by row from the image held at its own depth
        kWhole,      // whole, into the caller's buffer
        kFailed,
    };

    png_structp png = nullptr;
    png_infop info = nullptr;
    BPositionIO* source = nullptr;
    off_t start = 0; // where the PNG's signature lies in the source
    PngHeader header;
    int samplesPerPixel = 0; // of the image as stored
    PngColor palette[256] = {};
    size_t paletteEntries = 0;
    bool hasTransparentColor = false;
    png_color_16 transparentColor = {};
    Mode mode = Mode::kHeader;
    size_t imageRowBytes = 0; // the rows as the mode has libpng make them
    bool indexed = false;
    uint32 nextRow = 0;
    // kStoredRows: the image and the memory it takes from the budget
    // (released after it is freed).
    HeldMemory reservation;
    UntouchedBytes storedImage;
    std::vector<png_bytep> rowPointers;
    char message[256] = {};

    ~PngReaderState()
    {
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }

    void Note(const char* reason) { std::snprintf(message, sizeof(message), "%s", reason); }
};

namespace {

using ReadMode = PngReaderState::Mode;

void OnError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngReaderState*>(png_get_error_ptr(png));
    state->Note(message != nullptr ? message : "unknown error");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp)
{
    // Warnings concern chunks that the image does not need; they are not
    // shown.
}

void OnRead(png_structp png, png_bytep data, size_t length)
{
    auto* state = static_cast<PngReaderState*>(png_get_io_ptr(png));
    size_t delivered = 0;
    while (delivered < length) {
        const ssize_t count = state->source->Read(data + delivered, length - delivered);
        if (count < 0)
            png_error(png, "read error");
        if (count == 0)
            png_error(png, "the file ends before the image does");
        delivered += size_t(count);
    }
}

// Why the image data cannot make the image, or empty when it may: data
// far too short to unpack to it, or a stream whose first bytes do not
// inflate. The source's position is kept.
std::string WeighImageData(const PngReaderState& state)
{
    const PngHeader& header = state.header;
    BPositionIO* source = state.source;
    const off_t resume = source->Position();
    const off_t end = source->Seek(0, SEEK_END);
    std::string reason;
    const uint64 unpackedBytes = UnpackedBytes(header, state.samplesPerPixel);
    if (end < 0) {
        reason = "cannot read the input";
    } else if (!ImageDataCouldHold(source, state.start, end,
                   FilteredBytes(header.width, header.height,
                       uint64(state.samplesPerPixel) * uint64(header.bitDepth)))) {
        char text[96];
        std::snprintf(text, sizeof(text), "the image data is far too short for a %u x %u image",
            unsigned(header.width), unsigned(header.height));
        reason = text;
    } else {
        reason = InflateFirstImageData(source, state.start, end, unpackedBytes);
    }
    source->Seek(resume, SEEK_SET);
    return reason;
}

// Every kind of PNG becomes 8-bit RGBA: palettes and low bit depths are
// expanded, transparency chunks become alpha, grey becomes RGB, 16-bit
// samples are scaled, and an image without alpha gets an opaque one.
void ExpandToRgba(png_structp png)
{
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
}

// Weighs the image data, then sets the transforms of `mode` and has libpng
// apply them: the rows are then `imageRowBytes` long.
bool StartReading(PngReaderState& state, ReadMode mode, PngLayout layout,
    std::string& error)
{
    if (state.mode != ReadMode::kHeader) {
        error = state.mode == ReadMode::kFailed ? "the PNG could not be read" : "the image was started";
        state.mode = ReadMode::kFailed;
        return false;
    }
    state.mode = ReadMode::kFailed;
    error = WeighImageData(state);
    if (!error.empty())
        return false;
    if (setjmp(png_jmpbuf(state.png))) {
        error = state.message;
        return false;
    }
    const png_uint_32 width = state.header.width;
    size_t wantedRowBytes = 0;
    if (mode == ReadMode::kStoredRows) {
        // Held whole at its own depth: only the passes are undone here, and
        // WidenRow does for each row what ExpandToRgba does.
        png_set_interlace_handling(state.png);
    } else {
        state.indexed = layout == PngLayout::kIndicesOrRgba
            && state.header.colorType == PNG_COLOR_TYPE_PALETTE;
        if (state.indexed)
            png_set_packing(state.png);
        else
            ExpandToRgba(state.png);
        if (mode == ReadMode::kWhole && state.header.interlaced)
            png_set_interlace_handling(state.png);
        wantedRowBytes = size_t(width) * (state.indexed ? 1 : 4);
    }
    png_read_update_info(state.png, state.info);
    state.imageRowBytes = png_get_rowbytes(state.png, state.info);
    if (wantedRowBytes != 0 && state.imageRowBytes != wantedRowBytes) {
        error = "unexpected row layout";
        return false;
    }
    state.mode = mode;
    return true;
}

// Reads every row of the image into the rows that `state.rowPointers`
// names.
bool ReadAllRows(PngReaderState& state, std::string& error)
{
    if (setjmp(png_jmpbuf(state.png))) {
        error = state.message;
        state.mode = ReadMode::kFailed;
        return false;
    }
    png_read_image(state.png, state.rowPointers.data());
    return true;
}

// Reads an interlaced image whole, at its own depth, into memory taken
// from the budget.
bool ReadStoredImage(PngReaderState& state, std::string& error)
{
    // Callers have bounded width x height; the rows are sized once, and
    // wait for memory that other conversions hold whole.
    const uint64 imageBytes = uint64(state.imageRowBytes) * state.header.height;
    if (!state.reservation.Reserve(imageBytes)) {
        error = "interrupted";
        return false;
    }
    state.storedImage = AllocateUntouched(size_t(imageBytes));
    if (state.storedImage == nullptr) {
        error = "out of memory";
        return false;
    }
    state.rowPointers.resize(state.header.height);
    for (uint32 y = 0; y < state.header.height; ++y)
        state.rowPointers[y] = state.storedImage.get() + state.imageRowBytes * y;
    return ReadAllRows(state, error);
}

// Widens a row held at its own depth to 8-bit RGBA, as ExpandToRgba has
// libpng do.
void WidenRow(const PngReaderState& state, const uint8* row, std::span<uint8> rgba)
{
    const int depth = state.header.bitDepth;
    const int samples = state.samplesPerPixel;
    const png_color_16& transparent = state.transparentColor;
    uint8* out = rgba.data();
    for (uint32 x = 0; x < state.header.width; ++x, out += 4) {
        const size_t first = size_t(x) * size_t(samples);
        switch (state.header.colorType) {
        case PNG_COLOR_TYPE_PALETTE: {
            // An index past the palette's end is black, as libpng's own
            // zero-filled palette gives it.
            const uint32 index = SampleAt(row, first, depth);
            const PngColor color = index < state.paletteEntries ? state.palette[index] : PngColor {};
            out[0] = color.red;
            out[1] = color.green;
            out[2] = color.blue;
            out[3] = color.alpha;
            break;
        }
        case PNG_COLOR_TYPE_GRAY: {
            const uint32 grey = SampleAt(row, first, depth);
            out[0] = out[1] = out[2] = EightBitSample(grey, depth);
            out[3] = state.hasTransparentColor && grey == transparent.gray ? 0x00 : 0xFF;
            break;
        }
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            out[0] = out[1] = out[2] = EightBitSample(SampleAt(row, first, depth), depth);
            out[3] = EightBitSample(SampleAt(row, first + 1, depth), depth);
            break;
        case PNG_COLOR_TYPE_RGB: {
            const uint32 red = SampleAt(row, first, depth);
            const uint32 green = SampleAt(row, first + 1, depth);
            const uint32 blue = SampleAt(row, first + 2, depth);
            out[0] = EightBitSample(red, depth);
            out[1] = EightBitSample(green, depth);
            out[2] = EightBitSample(blue, depth);
            out[3] = state.hasTransparentColor && red == transparent.red
                    && green == transparent.green && blue == transparent.blue
                ? 0x00
                : 0xFF;
            break;
        }
        default: // RGB with alpha
            for (int sample = 0; sample < 4; ++sample)
                out[sample] = EightBitSample(SampleAt(row, first + size_t(sample), depth), depth);
            break;
        }
    }
}

// Reads the next row as libpng makes it.
bool ReadNextRow(PngReaderState& state, std::span<uint8> rgba, std::string& error)
{
    if (setjmp(png_jmpbuf(state.png))) {
        error = state.message;
        state.mode = ReadMode::kFailed;
        return false;
    }
    png_read_row(state.png, rgba.data(), nullptr);
    return true;
}

} // namespace

PngReader::PngReader()
    : fState(std::make_unique<PngReaderState>())
{
}

PngReader::~PngReader() = default;

const PngHeader& PngReader::Header() const
{
    return fState->header;
}

std::span<const PngColor> PngReader::Palette() const
{
    return std::span<const PngColor>(fState->palette, fState->paletteEntries);
}

bool PngReader::Indexed() const
{
    return fState->indexed;
}

size_t PngReader::ImageRowBytes() const
{
    return fState->imageRowBytes;
}

bool PngReader::Open(BPositionIO* source, std::string& error)
{
    PngReaderState& state = *fState;
    state.source = source;
    state.start = source->Position();
    state.mode = ReadMode::kFailed;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, &OnError, &OnWarning);
    state.info = state.png != nullptr ? png_create_info_struct(state.png) : nullptr;
    if (state.info == nullptr) {
        error = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(state.png))) {
        error = state.message;
        return false;
    }
    png_set_read_fn(state.png, &state, &OnRead);
    // Only the chunks that the pixels need are read: libpng would keep a
    // text or profile chunk whole, and allocate the length that its header
    // announces before it found the file shorter. Every other ancillary
    // chunk is skipped unread, in small pieces.
    png_set_keep_unknown_chunks(state.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static constexpr png_byte kReadChunks[] = { 't', 'R', 'N', 'S', '\0', 'p', 'H', 'Y', 's', '\0' };
    png_set_keep_unknown_chunks(state.png, PNG_HANDLE_CHUNK_AS_DEFAULT, kReadChunks, 2);
    // The host bounds the pixel count itself before reading; libpng's own
    // limit on each side stays in place.
    png_read_info(state.png, state.info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(state.png, state.info, &width, &height, &bitDepth, &colorType, &interlace,
        nullptr, nullptr);
    state.header = PngHeader { width, height, bitDepth, colorType, interlace != PNG_INTERLACE_NONE };
    state.samplesPerPixel = png_get_channels(state.png, state.info);
    png_uint_32 pixelsPerUnitX = 0;
    png_uint_32 pixelsPerUnitY = 0;
    if (png_get_pHYs(state.png, state.info, &pixelsPerUnitX, &pixelsPerUnitY, nullptr)
        == PNG_INFO_pHYs) {
        state.header.pixelsPerUnitX = pixelsPerUnitX;
        state.header.pixelsPerUnitY = pixelsPerUnitY;
    }
    png_colorp entries = nullptr;
    int entryCount = 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE
        && png_get_PLTE(state.png, state.info, &entries, &entryCount) == PNG_INFO_PLTE) {
        state.paletteEntries = size_t(std::clamp(entryCount, 0, 256));
        for (size_t index = 0; index < state.paletteEntries; ++index)
            state.palette[index] = { entries[index].red, entries[index].green, entries[index].blue,
                255 };
    }
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    png_color_16p color = nullptr;
    if (png_get_tRNS(state.png, state.info, &alpha, &alphaCount, &color) == PNG_INFO_tRNS) {
        if (colorType == PNG_COLOR_TYPE_PALETTE && alpha != nullptr) {
            const size_t count = std::min(size_t(std::max(alphaCount, 0)), state.paletteEntries);
            for (size_t index = 0; index < count; ++index)
                state.palette[index].alpha = alpha[index];
        } else if (color != nullptr) {
            state.hasTransparentColor = true;
            state.transparentColor = *color;
        }
    }
    state.mode = ReadMode::kHeader;
    return true;
}

bool PngReader::StartImage(PngLayout layout, std::string& error)
{
    return StartReading(*fState, ReadMode::kWhole, layout, error);
}

bool PngReader::ReadImage(std::span<uint8> pixels, std::string& error)
{
    PngReaderState& state = *fState;
    const uint64 imageBytes = uint64(state.imageRowBytes) * state.header.height;
    if (state.mode != ReadMode::kWhole || pixels.size() < imageBytes) {
        error = "no room for the image";
        state.mode = ReadMode::kFailed;
        return false;
    }
    state.rowPointers.resize(state.header.height);
    for (uint32 y = 0; y < state.header.height; ++y)
        state.rowPointers[y] = pixels.data() + state.imageRowBytes * y;
    const bool read = ReadAllRows(state, error);
    state.rowPointers = {};
    state.mode = ReadMode::kFailed; // the image is read once
    return read;
}

bool PngReader::ReadRow(std::span<uint8> rgba, std::string& error)
{
    PngReaderState& state = *fState;
    if (state.mode == ReadMode::kHeader) {
        const ReadMode mode = state.header.interlaced ? ReadMode::kStoredRows
                                                          : ReadMode::kRows;
        if (!StartReading(state, mode, PngLayout::kRgba, error))
            return false;
        if (mode == ReadMode::kStoredRows && !ReadStoredImage(state, error)) {
            state.mode = ReadMode::kFailed;
            return false;
        }
    }
    const size_t rowBytes = size_t(state.header.width) * 4;
    const bool rowMode = state.mode == ReadMode::kRows || state.mode == ReadMode::kStoredRows;
    if (!rowMode || state.nextRow >= state.header.height || rgba.size() < rowBytes) {
        error = "no more rows";
        return false;
    }
    if (state.mode == ReadMode::kStoredRows)
        WidenRow(state, state.storedImage.get() + state.imageRowBytes * state.nextRow, rgba);
    else if (!ReadNextRow(state, rgba, error))
        return false;
    ++state.nextRow;
    return true;
}
