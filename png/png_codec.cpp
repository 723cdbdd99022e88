#include "png_codec.h"

#include "held_memory.h"
#include "png_image_data.h"
#include "png_image_rows.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The rows of an image held whole. calloc takes a large block straight
// from the system as pages that read as zero and take no memory until
// written, instead of filling it: an image that fails early holds no more
// than the rows it decoded.
struct FreeMemory {
    void operator()(uint8* bytes) const { std::free(bytes); }
};
using UntouchedBytes = std::unique_ptr<uint8[], FreeMemory>;

UntouchedBytes AllocateUntouched(size_t bytes)
{
    return UntouchedBytes(static_cast<uint8*>(std::calloc(std::max<size_t>(bytes, 1), 1)));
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
        kImageRows,  // row by row, each inflated and unfiltered here, then widened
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
    // An image that is not interlaced is inflated and unfiltered here,
    // rows of `storedRowBytes` at its own depth, which WidenRow widens.
    bool ownImageData = false;
    PngImageRows imageRows;
    size_t storedRowBytes = 0;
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

// An image that is not interlaced has its image data read here rather
// than by libpng (png_image_rows.h), and each row widened by WidenRow as
// libpng's transforms would: row by row, `mode` kRows becomes kImageRows.
bool StartOwnImageData(PngReaderState& state, ReadMode mode, PngLayout layout,
    std::string& error)
{
    const uint64 bitsPerPixel = uint64(state.samplesPerPixel) * uint64(state.header.bitDepth);
    state.storedRowBytes = size_t((uint64(state.header.width) * bitsPerPixel + 7) / 8);
    const size_t pixelBytes = size_t(std::max<uint64>(1, bitsPerPixel / 8));
    // libpng has read the first IDAT chunk's header, and nothing past it.
    const off_t firstChunk = state.source->Position() - 8;
    if (!state.imageRows.Start(state.source, firstChunk, state.storedRowBytes, pixelBytes, error))
        return false;
    state.indexed = mode == ReadMode::kWhole && layout == PngLayout::kIndicesOrRgba
        && state.header.colorType == PNG_COLOR_TYPE_PALETTE;
    state.imageRowBytes = size_t(state.header.width) * (state.indexed ? 1 : 4);
    state.ownImageData = true;
    state.mode = mode == ReadMode::kRows ? ReadMode::kImageRows : mode;
    return true;
}

bool StartLibpngTransforms(PngReaderState& state, ReadMode mode, PngLayout layout,
    std::string& error);

// Weighs the image data, then reads it here or sets the transforms of
// `mode` and has libpng apply them: the rows are then `imageRowBytes` long.
bool StartReading(PngReaderState& state, ReadMode mode, PngLayout layout,
    std::string& error)
{
    if (state.mode != ReadMode::kHeader) {
        error = state.mode == ReadMode::kFailed ? "the PNG could not be read" : "the image is being read already";
        state.mode = ReadMode::kFailed;
        return false;
    }
    state.mode = ReadMode::kFailed;
    error = WeighImageData(state.source, state.start, state.header, state.samplesPerPixel);
    if (!error.empty())
        return false;
    if (!state.header.interlaced)
        return StartOwnImageData(state, mode, layout, error);
    return StartLibpngTransforms(state, mode, layout, error);
}

// Sets the transforms of `mode` for an interlaced image and has libpng
// apply them.
bool StartLibpngTransforms(PngReaderState& state, ReadMode mode, PngLayout layout,
    std::string& error)
{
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
// names; for an image that is not interlaced, as ReadOwnRows does.
bool ReadOwnRows(PngReaderState& state, std::string& error);

bool ReadAllRows(PngReaderState& state, std::string& error)
{
    if (state.ownImageData)
        return ReadOwnRows(state, error);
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
    // The common kinds at 8 bits in plain loops, without a sample's
    // arithmetic.
    if (depth == 8 && state.header.colorType == PNG_COLOR_TYPE_RGB_ALPHA) {
        std::memcpy(out, row, size_t(state.header.width) * 4);
        return;
    }
    const bool opaqueRgb
        = state.header.colorType == PNG_COLOR_TYPE_RGB && !state.hasTransparentColor;
    if (depth == 8 && opaqueRgb) {
        // Four bytes at a time, the fourth made opaque; the last pixel,
        // whose fourth byte lies past the row, alone.
        const uint32 width = state.header.width;
        for (uint32 x = 0; x + 1 < width; ++x) {
            uint32 pixel;
            std::memcpy(&pixel, row + 3 * size_t(x), 4);
            pixel = (pixel & 0x00FFFFFFu) | 0xFF000000u;
            std::memcpy(out + 4 * size_t(x), &pixel, 4);
        }
        const size_t last = size_t(width) - 1;
        std::memcpy(out + 4 * last, row + 3 * last, 3);
        out[4 * last + 3] = 0xFF;
        return;
    }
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

// A palette image's row of indices at its own depth, one byte an index.
void UnpackIndices(const PngReaderState& state, const uint8* row, uint8* indices)
{
    if (state.header.bitDepth == 8) {
        std::memcpy(indices, row, state.header.width);
        return;
    }
    for (uint32 x = 0; x < state.header.width; ++x)
        indices[x] = uint8(SampleAt(row, x, state.header.bitDepth));
}

bool ReadOwnRows(PngReaderState& state, std::string& error)
{
    for (uint32 y = 0; y < state.header.height; ++y) {
        const uint8* row = state.imageRows.NextRow(error);
        if (row == nullptr) {
            state.mode = ReadMode::kFailed;
            return false;
        }
        if (state.indexed)
            UnpackIndices(state, row, state.rowPointers[y]);
        else
            WidenRow(state, row, std::span<uint8>(state.rowPointers[y], state.imageRowBytes));
    }
    return true;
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
    const bool rowMode = state.mode == ReadMode::kRows || state.mode == ReadMode::kStoredRows
        || state.mode == ReadMode::kImageRows;
    if (!rowMode || state.nextRow >= state.header.height || rgba.size() < rowBytes) {
        error = "no more rows";
        return false;
    }
    if (state.mode == ReadMode::kStoredRows) {
        WidenRow(state, state.storedImage.get() + state.imageRowBytes * state.nextRow, rgba);
    } else if (state.mode == ReadMode::kImageRows) {
        const uint8* row = state.imageRows.NextRow(error);
        if (row == nullptr) {
            state.mode = ReadMode::kFailed;
            return false;
        }
        WidenRow(state, row, rgba);
    } else if (!ReadNextRow(state, rgba, error)) {
        return false;
    }
    ++state.nextRow;
    return true;
}

namespace {

// Reads in pieces of this size, so that a chunk that announces more than
// the file holds takes no more memory than the file gave.
constexpr size_t kChunkPieceBytes = 4096;

bool ReadFully(BPositionIO* source, uint8* bytes, size_t count, bool& ended)
{
    while (count > 0) {
        const ssize_t read = source->Read(bytes, count);
        if (read < 0)
            return false;
        if (read == 0) {
            ended = true;
            return true;
        }
        bytes += read;
        count -= size_t(read);
    }
    return true;
}

uint32 BigEndian32(const uint8* bytes)
{
    return (uint32(bytes[0]) << 24) | (uint32(bytes[1]) << 16) | (uint32(bytes[2]) << 8)
        | uint32(bytes[3]);
}

} // namespace

bool ReadChunksBeforeImage(BPositionIO* source, std::span<const PngChunkWanted> wanted,
    std::vector<PngChunkFound>& found, std::string& error)
{
    found.clear();
    const off_t start = source->Position();
    if (start < 0) {
        error = "cannot tell where the PNG starts";
        return false;
    }
    std::vector<size_t> taken(wanted.size(), 0);
    bool ended = false;
    uint8 signature[kPngSignatureBytes];
    if (!ReadFully(source, signature, sizeof(signature), ended)) {
        error = "read error";
        return false;
    }
    bool readable = !ended && HasPngSignature(signature);
    while (readable) {
        uint8 header[8];
        if (!ReadFully(source, header, sizeof(header), ended)) {
            error = "read error";
            return false;
        }
        if (ended)
            break;
        const uint32 length = BigEndian32(header);
        const char type[5] = { char(header[4]), char(header[5]), char(header[6]),
            char(header[7]), '\0' };
        if (length > 0x7FFFFFFF || std::strcmp(type, "IDAT") == 0 || std::strcmp(type, "IEND") == 0)
            break;
        size_t kind = 0;
        while (kind < wanted.size() && std::strcmp(wanted[kind].type, type) != 0)
            ++kind;
        const bool take = kind < wanted.size() && length <= wanted[kind].maxBytes
            && taken[kind] < wanted[kind].maxCount;
        if (!take) {
            if (source->Seek(off_t(length) + 4, SEEK_CUR) < 0) {
                error = "cannot seek in the PNG";
                return false;
            }
            continue;
        }
        PngChunkFound chunk;
        std::memcpy(chunk.type, type, sizeof(chunk.type));
        while (chunk.data.size() < length && !ended) {
            const size_t piece = std::min<size_t>(kChunkPieceBytes, length - chunk.data.size());
            const size_t before = chunk.data.size();
            chunk.data.resize(before + piece);
            if (!ReadFully(source, chunk.data.data() + before, piece, ended)) {
                error = "read error";
                return false;
            }
        }
        uint8 crcBytes[4];
        if (ended || !ReadFully(source, crcBytes, sizeof(crcBytes), ended)) {
            if (!ended) {
                error = "read error";
                return false;
            }
            break;
        }
        if (ended)
            break;
        uLong crc = crc32(0, header + 4, 4);
        if (!chunk.data.empty())
            crc = crc32(crc, chunk.data.data(), uInt(chunk.data.size()));
        if (uint32(crc) == BigEndian32(crcBytes)) {
            ++taken[kind];
            found.push_back(std::move(chunk));
        }
    }
    if (source->Seek(start, SEEK_SET) != start) {
        error = "cannot seek in the PNG";
        return false;
    }
    return true;
}
