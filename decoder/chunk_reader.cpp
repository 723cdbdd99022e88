#include "decoder.h"

#include "bitmap_body.h"
#include "chunk_rules.h"
#include "formats/line_palette.h"
#include "pixel_conversion.h"

#include "formats/be_bitmap.h"
#include "formats/chunk.h"
#include "formats/ilbm_extras.h"
#include "formats/stream.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

namespace {

constexpr size_t kBitmapPixelBytes = 4; // B_RGB32

// Everything the chunk loop learns on its way to the BODY chunk.
struct ChunkState {
    BitmapHeader header {};
    bool haveHeader = false;
    bool haveColorMap = false;
    bool ham = false;
    // The last CMAP's whole registers, and whether they were completed to an
    // Extra-Half-Brite palette.
    size_t colorMapEntries = 0;
    bool halfBrite = false;
    // A CMAP or CAMG chunk before the BMHD: the rules that depend on the
    // plane count are applied once the BMHD is accepted, to the last of each.
    std::optional<size_t> earlyColorMapEntries;
    std::optional<uint32> earlyDisplayMode;
    // Registers that no CMAP sets stay black.
    Palette palette {};

    // Read only for the display's rules. The last CAMG mode word; the last
    // CMYK chunk's registers; the last line palette chunk after the BMHD,
    // read at the BODY, when the palette it changes is complete.
    std::optional<uint32> displayMode;
    std::array<uint8, kMaxCmykBytes> cmyk {};
    std::optional<size_t> cmykEntries;
    uint32 linePaletteId = 0;
    std::vector<uint8> linePaletteData;
    LinePalette linePalette;
    bool haveLinePalette = false;
    // Where the facts beyond the pixels go when a description is asked
    // for; null otherwise, and then their chunks are passed over unread.
    IlbmExtras* extras = nullptr;
};

bool SkipBytes(BPositionIO* source, int64 count)
{
    return source->Seek(off_t(count), SEEK_CUR) >= 0;
}

// Up to 8 planes index the palette, 24 are true colour (and, by the
// display's rules, 32: true colour and alpha); the pixel data must fit the
// Be bitmap's 32-bit dataSize.
bool IsAcceptedHeader(const BitmapHeader& header, bool display)
{
    if (header.nPlanes > kMaxPalettePlanes && header.nPlanes != kTrueColorPlanes
        && !(display && header.nPlanes == kTrueColorAlphaPlanes))
        return false;
    if (header.compression != kCompressionNone && header.compression != kCompressionByteRun1)
        return false;
    const uint64 dataBytes = uint64(header.w) * header.h * kBitmapPixelBytes;
    return dataBytes <= UINT32_MAX;
}

// Conversion mode: the header of the output, after `image` (when given) has
// been filled and the caller told what the header will say.
bool WriteOutputHeader(BPositionIO* destination, const ChunkState& state, color_space colors,
    size_t paletteEntries, DecodedImage* image, const HeaderNotice& notice)
{
    return WriteBeBitmapHeader(destination, state.header, colors, state.palette, paletteEntries,
        image, notice);
}

// BMHD: the chunk is framed by its size; 20 bytes are the header and any
// more are passed over. Only one BMHD is taken, so the output never gets a
// second Be bitmap header. `output` is null in information mode. Asked for
// indices, the header waits for the BODY: a CAMG chunk after this one may
// still make the image HAM, and so B_RGB32.
bool HandleBitmapHeader(BPositionIO* source, BPositionIO* output, int32 size, ChunkState& state,
    const DecodeOptions& options, DecodedImage* image, const HeaderNotice& notice)
{
    if (state.haveHeader)
        return false;
    state.haveHeader = true;
    if (size < int32(kBmhdBytes))
        return false;
    unsigned char bytes[kBmhdBytes];
    if (!ReadExactly(source, bytes, sizeof(bytes)))
        return false;
    state.header = DecodeIlbmHeader(bytes);
    if (!IsAcceptedHeader(state.header, options.display))
        return false;
    if (size > int32(kBmhdBytes) && !SkipBytes(source, int64(size) - int64(kBmhdBytes)))
        return false;

    if (state.earlyColorMapEntries.has_value())
        state.halfBrite
            = ExpandHalfBrite(state.palette, *state.earlyColorMapEntries, state.header.nPlanes);
    if (state.earlyDisplayMode.has_value())
        state.ham = IsHam(*state.earlyDisplayMode, state.header.nPlanes, options.display);
    if (output == nullptr || options.indices || options.colorMap)
        return true;
    return WriteOutputHeader(output, state, B_RGB32, 0, image, notice);
}

// CMAP: up to 256 registers from entry 0; the bytes of an incomplete last
// register are stored but do not count.
bool HandleColorMap(BPositionIO* source, int32 size, ChunkState& state)
{
    if (size < 0 || size_t(size) > kMaxCmapBytes)
        return false;
    if (!ReadExactly(source, state.palette.data(), size_t(size)))
        return false;
    const size_t entries = size_t(size) / kColorRegisterBytes;
    state.haveColorMap = true;
    state.colorMapEntries = entries;
    ScaleFourBitPalette(state.palette, entries);
    if (state.haveHeader)
        state.halfBrite = ExpandHalfBrite(state.palette, entries, state.header.nPlanes);
    else
        state.earlyColorMapEntries = entries;
    return true;
}

// CAMG: a display mode word, of which only the HAM bit matters. A chunk of
// any other size is not a mode word and is passed over.
bool HandleDisplayMode(BPositionIO* source, int32 size, ChunkState& state, bool display)
{
    if (size != int32(kCamgBytes))
        return size >= 0 && SkipBytes(source, size);
    unsigned char bytes[kCamgBytes];
    if (!ReadExactly(source, bytes, sizeof(bytes)))
        return false;
    const uint32 displayMode = ReadBigEndian32(bytes);
    state.displayMode = displayMode;
    if (state.extras != nullptr)
        state.extras->displayMode = displayMode;
    if (state.haveHeader)
        state.ham = IsHam(displayMode, state.header.nPlanes, display);
    else
        state.earlyDisplayMode = displayMode;
    return true;
}

// CMYK, read by the display's rules: up to 256 registers of cyan, magenta,
// yellow and black, the palette of an image without a CMAP.
bool HandleCmyk(BPositionIO* source, int32 size, ChunkState& state)
{
    if (size < 0 || size_t(size) > kMaxCmykBytes)
        return false;
    if (!ReadExactly(source, state.cmyk.data(), size_t(size)))
        return false;
    state.cmykEntries = size_t(size) / kCmykRegisterBytes;
    return true;
}

// A line palette, read by the display's rules: kept until the BODY. Before
// the BMHD the image's height, which its layout depends on, is not known,
// and the chunk is passed over.
bool HandleLinePalette(BPositionIO* source, uint32 id, int32 size, ChunkState& state)
{
    if (size < 0)
        return false;
    if (!state.haveHeader)
        return SkipBytes(source, size);
    if (size_t(size) > MaxLinePaletteBytes(state.header.h))
        return false;
    // Converters answer with false, never an exception.
    try {
        state.linePaletteData.resize(size_t(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ReadExactly(source, state.linePaletteData.data(), size_t(size)))
        return false;
    state.linePaletteId = id;
    return true;
}

// Ink to light: each of red, green and blue is what cyan, magenta or yellow
// and black leave of full brightness, (255 - ink) * (255 - black) / 255,
// rounded up.
ColorRegister FromCmyk(const uint8* ink)
{
    const auto left = [&](uint8 colorInk) {
        return uint8(((255 - colorInk) * (255 - ink[3]) + 254) / 255);
    };
    return { left(ink[0]), left(ink[1]), left(ink[2]) };
}

// The display's rules on the palette, once every chunk before the BODY is
// read: a CMYK palette where no CMAP gave one, Extra-Half-Brite by the CAMG
// bit, and the line palette. False for a damaged line palette.
bool ApplyDisplayRules(ChunkState& state)
{
    const uint8 planes = state.header.nPlanes;
    if (!state.haveColorMap && state.cmykEntries.has_value()) {
        for (size_t index = 0; index < *state.cmykEntries; ++index)
            state.palette[index] = FromCmyk(state.cmyk.data() + kCmykRegisterBytes * index);
        state.haveColorMap = true;
        state.halfBrite = ExpandHalfBrite(state.palette, *state.cmykEntries, planes);
    }
    if (state.displayMode.has_value() && (*state.displayMode & kCamgHalfBriteFlag) != 0
        && planes == kHalfBritePlanes && !state.ham)
        state.halfBrite = ExpandHalfBrite(state.palette, kHalfBriteRegisters, planes);
    if (state.linePaletteId == 0 || planes > kMaxPalettePlanes)
        return true;
    switch (ReadLinePalette(state.linePaletteId, state.linePaletteData, state.header.h,
        state.palette, state.linePalette)) {
    case LinePaletteRead::kRead:
        state.haveLinePalette = true;
        break;
    case LinePaletteRead::kUnknown:
        break;
    case LinePaletteRead::kDamaged:
        return false;
    }
    // The changes are all the body needs.
    state.linePaletteData = {};
    if (state.haveLinePalette && state.halfBrite && !state.ham)
        ExpandHalfBrite(state.palette, kHalfBriteRegisters, planes);
    return true;
}

// A text, DPI, GRAB or colour range chunk, described: at most the first
// kMaxIlbmTextBytes bytes of a text are read, a chunk of another kind only
// when its size is one that the kind can have; the rest is passed over.
bool HandleExtra(BPositionIO* source, uint32 id, int32 size, IlbmExtras& extras)
{
    if (size < 0)
        return false;
    const auto text = std::find(std::begin(kIlbmTextIds), std::end(kIlbmTextIds), id);
    const bool isText = text != std::end(kIlbmTextIds);
    const size_t kind = size_t(text - std::begin(kIlbmTextIds));
    size_t wanted = 0;
    if (isText)
        wanted = extras.texts[kind] ? 0 : std::min(size_t(size), kMaxIlbmTextBytes);
    else if ((id == kCrngId && extras.colorRanges.size() < kMaxRangesOfAKind)
        || (id == kCcrtId && extras.cycleRanges.size() < kMaxRangesOfAKind)
        || (id == kDrngId && extras.drngRanges.size() < kMaxRangesOfAKind) || id == kDpiId
        || id == kGrabId)
        wanted = size_t(size) <= kMaxDrngBytes ? size_t(size) : 0;
    std::array<uint8, std::max(kMaxIlbmTextBytes, kMaxDrngBytes)> bytes;
    if (wanted > 0 && !ReadExactly(source, bytes.data(), wanted))
        return false;
    if (size_t(size) > wanted && !SkipBytes(source, int64(size) - int64(wanted)))
        return false;
    const std::span<const uint8> data(bytes.data(), wanted);
    if (isText) {
        if (!extras.texts[kind])
            extras.texts[kind] = TextOfChunk(data);
        return true;
    }
    if (wanted != size_t(size))
        return true;
    switch (id) {
    case kDpiId:
        if (const auto dpi = ParseDpi(data))
            extras.dpi = dpi;
        break;
    case kGrabId:
        if (const auto grab = ParseGrab(data))
            extras.grab = grab;
        break;
    case kCrngId:
        if (const auto range = ParseColorRange(data))
            extras.colorRanges.push_back(*range);
        break;
    case kCcrtId:
        if (const auto range = ParseCycleRange(data))
            extras.cycleRanges.push_back(*range);
        break;
    case kDrngId:
        if (auto range = ParseDrngRange(data))
            extras.drngRanges.push_back(std::move(*range));
        break;
    default:
        break;
    }
    return true;
}

bool IsExtraChunk(uint32 id)
{
    return id == kDpiId || id == kGrabId || id == kCrngId || id == kCcrtId || id == kDrngId
        || std::find(std::begin(kIlbmTextIds), std::end(kIlbmTextIds), id)
        != std::end(kIlbmTextIds);
}

// The registers and the line palette's changes as the original chipset
// shows them, the twins of an Extra-Half-Brite palette made again from the
// 4-bit values.
void ShowAsOriginalChipset(ChunkState& state, bool halfBrite)
{
    for (ColorRegister& entry : state.palette)
        entry = OcsRegister(entry);
    if (halfBrite)
        SetHalfBriteTwins(state.palette, HalfBriteTwins::kOcs);
    for (RegisterChange& change : state.linePalette.changes)
        change.color = OcsRegister(change.color);
}

// BODY: the last chunk read. Its size is not used: the rows take what the
// header says they need. `output` is null in information mode.
bool HandleBody(BPositionIO* source, BPositionIO* output, ChunkState& state,
    const DecodeOptions& options, DecodedImage* image, const HeaderNotice& notice)
{
    if (!state.haveHeader)
        return false;
    if (options.display && !ApplyDisplayRules(state))
        return false;
    if (output == nullptr)
        return true;
    if (!state.haveColorMap)
        FillGreyRamp(state.palette, state.header.nPlanes, state.ham);
    const bool halfBrite = state.halfBrite && !state.ham;
    if (options.ocsColors)
        ShowAsOriginalChipset(state, halfBrite);
    BodyOutput bodyOutput = options.alpha ? BodyOutput::kRgb32WithAlpha : BodyOutput::kRgb32;
    if (options.indices) {
        const uint8 planes = state.header.nPlanes;
        const bool indexed = planes >= 1 && planes <= kMaxPalettePlanes
            && (options.planeValues
                || (!state.ham && state.header.masking != kMaskingHasMask
                    && !state.haveLinePalette));
        if (!WriteOutputHeader(output, state, indexed ? B_CMAP8 : B_RGB32,
                indexed ? size_t(1) << planes : 0, image, notice))
            return false;
        if (indexed)
            bodyOutput = BodyOutput::kColorIndices;
    } else if (options.colorMap
        && !WriteOutputHeader(output, state, B_RGB32, 0, image, notice)) {
        return false;
    }
    const LinePalette* linePalette
        = state.haveLinePalette && bodyOutput != BodyOutput::kColorIndices ? &state.linePalette
                                                                           : nullptr;
    return WriteBitmapBody(source, output, state.header, state.palette, state.ham, bodyOutput,
        options.threads, linePalette, halfBrite,
        options.ocsColors ? HalfBriteTwins::kOcs : HalfBriteTwins::kEightBit);
}

// A stream that ended after a CMAP without reaching a BODY, taken as its
// colour map: one row of the last CMAP's registers, each a B_RGB32 pixel.
// The stream must hold the whole FORM, as its size gives it (`formBytes`,
// from the FORM's first byte at `formStart`): one that ends sooner is an
// image cut short. Chunks are passed over by seeks, which go past the end
// of a stream as easily as within it, so the stream must also end where the
// last chunk does. Either may lack the last chunk's pad byte.
bool IsColorMapOnly(BPositionIO* source, const ChunkState& state, const DecodeOptions& options,
    off_t formStart, uint64 formBytes, int64 lastPadBytes)
{
    if (!options.colorMap || !state.haveColorMap || state.colorMapEntries == 0)
        return false;
    const off_t position = source->Position();
    const off_t end = source->Seek(0, SEEK_END);
    if (formStart < 0 || position < 0 || end < 0 || position < end || position - end > lastPadBytes)
        return false;
    return uint64(end - formStart) + uint64(lastPadBytes) >= formBytes;
}

bool WriteColorMapImage(BPositionIO* output, ChunkState& state, const DecodeOptions& options,
    DecodedImage* image, const HeaderNotice& notice)
{
    state.header.w = uint16(state.colorMapEntries);
    state.header.h = 1;
    if (options.ocsColors)
        ShowAsOriginalChipset(state, false);
    if (!WriteOutputHeader(output, state, B_RGB32, 0, image, notice))
        return false;
    std::array<uint8, kMaxColorRegisters> values;
    for (size_t index = 0; index < values.size(); ++index)
        values[index] = uint8(index);
    std::array<uint8, kMaxColorRegisters * kBitmapPixelBytes> row;
    const size_t entries = state.colorMapEntries;
    LookUpIndexedValues(std::span<const uint8>(values.data(), entries), MakePixelTable(state.palette),
        row.data());
    return WriteExactly(output, row.data(), entries * kBitmapPixelBytes);
}

// Both modes: `output` is null in information mode, and then `info` and
// `description`, where given, are filled on success.
bool ReadChunks(BPositionIO* source, BPositionIO* output, IffInfo* info,
    IlbmDescription* description, const DecodeOptions& options, DecodedImage* image,
    const HeaderNotice& notice)
{
    // Where the FORM starts matters only to a colour map, whose end is the
    // FORM's; a stream is asked only when colour maps are.
    const off_t formStart = options.colorMap ? source->Position() : 0;
    unsigned char formHeader[kFormHeaderBytes];
    if (!ReadExactly(source, formHeader, sizeof(formHeader)))
        return false;
    const uint64 formBytes = kChunkHeaderBytes + uint64(ReadBigEndian32(formHeader + 4));
    // The FORM size is not used for images: chunks are read up to the BODY,
    // whatever the FORM claims to hold.
    if (ReadBigEndian32(formHeader) != kFormId || ReadBigEndian32(formHeader + 8) != kIlbmId)
        return false;

    ChunkState state;
    if (description != nullptr && output == nullptr) {
        description->extras = IlbmExtras {};
        state.extras = &description->extras;
    }
    bool colorMapOnly = false;
    int64 lastPadBytes = 0;

    for (;;) {
        // A stream that ends before a chunk header, or inside one, holds no
        // BODY.
        ChunkHeader chunk;
        const ChunkHeaderRead read = ReadChunkHeaderOrEnd(source, chunk);
        if (read == ChunkHeaderRead::kEnded
            && IsColorMapOnly(source, state, options, formStart, formBytes, lastPadBytes)) {
            if (output != nullptr && !WriteColorMapImage(output, state, options, image, notice))
                return false;
            colorMapOnly = true;
            break;
        }
        if (read != ChunkHeaderRead::kRead)
            return false;
        const auto [id, size] = chunk;
        bool succeeded;
        switch (id) {
        case kBmhdId:
            succeeded = HandleBitmapHeader(source, output, size, state, options, image, notice);
            break;
        case kCmapId:
            succeeded = HandleColorMap(source, size, state);
            break;
        case kCamgId:
            succeeded = HandleDisplayMode(source, size, state, options.display);
            break;
        case kCmykId:
            succeeded = options.display ? HandleCmyk(source, size, state)
                                        : size >= 0 && SkipBytes(source, size);
            break;
        case kShamId:
        case kCtblId:
        case kBeamId:
        case kPchgId:
            succeeded = options.display ? HandleLinePalette(source, id, size, state)
                                        : size >= 0 && SkipBytes(source, size);
            break;
        case kBodyId:
            succeeded = HandleBody(source, output, state, options, image, notice);
            break;
        default:
            if (state.extras != nullptr && IsExtraChunk(id))
                succeeded = HandleExtra(source, id, size, *state.extras);
            else
                succeeded = size >= 0 && SkipBytes(source, size);
            break;
        }
        lastPadBytes = ChunkPadBytes(size);
        if (succeeded && lastPadBytes != 0)
            succeeded = SkipBytes(source, lastPadBytes);
        if (!succeeded)
            return false;
        if (id == kBodyId)
            break;
    }
    if (info != nullptr) {
        info->planes = state.header.nPlanes;
        info->ham = state.ham;
    }
    if (description != nullptr && output == nullptr) {
        description->header = state.header;
        description->ham = state.ham;
        description->extraHalfBrite = state.halfBrite && !state.ham;
        description->colorMapEntries = int32(state.colorMapEntries);
        description->linePalette = state.haveLinePalette;
        description->colorMapOnly = colorMapOnly;
    }
    return true;
}

} // namespace

bool ProcessChunks(BPositionIO* source, BPositionIO* destination, IffInfo* info)
{
    return ReadChunks(source, info == nullptr ? destination : nullptr, info, nullptr,
        DecodeOptions {}, nullptr, HeaderNotice {});
}

bool ProcessChunks(BPositionIO* source, IffInfo* info, IlbmDescription* description)
{
    return ReadChunks(source, nullptr, info, description, DecodeOptions {}, nullptr,
        HeaderNotice {});
}

bool ProcessChunks(BPositionIO* source, IffInfo* info, IlbmDescription* description,
    const DecodeOptions& options)
{
    return ReadChunks(source, nullptr, info, description, options, nullptr, HeaderNotice {});
}

bool ProcessChunks(BPositionIO* source, BPositionIO* destination, const DecodeOptions& options,
    DecodedImage* image, HeaderNotice notice)
{
    return ReadChunks(source, destination, nullptr, nullptr, options, image, notice);
}

bool ReadExtraChunk(BPositionIO* source, uint32 id, int32 size, IlbmExtras& extras)
{
    return HandleExtra(source, id, size, extras);
}

bool IsExtraChunkId(uint32 id)
{
    return IsExtraChunk(id);
}
