#include "ilbm_png.h"

#include "bitmap_streams.h"
#include "host_services.h"
#include "color/system_palette.h"

#include "formats/options.h"
#include "formats/be_bitmap.h"
#include "formats/ilbm.h"
#include "streams/sequential_output.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// A HAM pixel set straight from a register takes one of the registers below
// 1 << data bits; only those can be the transparent colour.
constexpr int32 kHam6Registers = 16;
constexpr int32 kHam8Registers = 64;

// Takes a Be bitmap and drops it, noting whether its header came; like
// every write-only stream it seeks only to where it stands.
class BitmapDrain final : public SequentialOutput {
public:
    ssize_t Write(const void*, size_t size) override
    {
        fPosition += off_t(size);
        return ssize_t(size);
    }

    off_t Position() const override { return fPosition; }

    bool HeaderArrived() const { return fPosition >= off_t(kBitmapHeaderBytes); }

private:
    off_t fPosition = 0;
};

// The extension message that asks the add-on for the plan's pixels; empty
// for plain B_RGB32.
void AskFor(const IlbmPngPlan& plan, BMessage& extension)
{
    if (plan.kind == IlbmPngKind::kIndexed)
        extension.AddBool(options::kIndices, true);
    else if (plan.kind == IlbmPngKind::kRgba)
        extension.AddBool(options::kAlpha, true);
}

status_t TranslateWith(const LoadedAddon& addon, BPositionIO* input, const ImageFacts& facts,
    BMessage& extension, BPositionIO* destination)
{
    input->Seek(0, SEEK_SET);
    if (facts.ilbm.display) {
        extension.RemoveName(options::kDisplay);
        extension.AddBool(options::kDisplay, true);
    }
    if (facts.ilbm.ocsColors) {
        extension.RemoveName(options::kOcsColors);
        extension.AddBool(options::kOcsColors, true);
    }
    // A palette file is an image only to an add-on asked for colour maps.
    if (facts.ilbm.colorMapOnly && !extension.HasData(options::kColorMaps, B_BOOL_TYPE))
        extension.AddBool(options::kColorMaps, true);
    // A conversion that asks for nothing passes no message, as a host
    // without options does.
    BMessage* asked = extension.IsEmpty() ? nullptr : &extension;
    return addon.translate(input, &facts.info, asked, kBitmapType, destination);
}

// The sink's kind for an indexed plan, from the palette that the add-on
// decoded with; false when it did not give one that the plan can use.
bool IndexedKind(const IlbmPngPlan& plan, const BMessage& decoded, PngSinkKind& kind)
{
    int32 colors = 0;
    const void* palette = nullptr;
    ssize_t paletteBytes = 0;
    if (decoded.FindInt32(options::kColorSpace, &colors) != B_OK || colors != B_CMAP8
        || decoded.FindData(options::kPalette, B_RAW_TYPE, &palette, &paletteBytes) != B_OK
        || paletteBytes <= 0 || paletteBytes % 3 != 0
        || size_t(paletteBytes) / 3 > (size_t(1) << plan.bitDepth))
        return false;
    const auto* bytes = static_cast<const uint8*>(palette);
    kind.palette.assign(bytes, bytes + paletteBytes);
    kind.indexBitDepth = plan.bitDepth;
    if (plan.transparentIndex.has_value()) {
        // Entries after the transparent one are opaque without a tRNS byte.
        kind.transparency.assign(size_t(*plan.transparentIndex) + 1, 0xFF);
        kind.transparency.back() = 0x00;
        kind.missingIndex = *plan.transparentIndex;
    }
    return true;
}

} // namespace

std::optional<PngPhysicalSize> PixelAspectChunk(int32 xAspect, int32 yAspect)
{
    if (xAspect <= 0 || yAspect <= 0 || xAspect == yAspect)
        return std::nullopt;
    return PngPhysicalSize { .pixelsPerUnitX = uint32(yAspect), .pixelsPerUnitY = uint32(xAspect) };
}

std::optional<PngPhysicalSize> DotsPerInchChunk(const std::optional<DotsPerInch>& dpi)
{
    if (!dpi || dpi->x == 0 || dpi->y == 0)
        return std::nullopt;
    // 0.0254 metres an inch, rounded to the nearest pixel a metre.
    const auto perMetre = [](uint16 dots) { return uint32((uint64(dots) * 10000 + 127) / 254); };
    return PngPhysicalSize { .pixelsPerUnitX = perMetre(dpi->x),
        .pixelsPerUnitY = perMetre(dpi->y), .perMetre = true };
}

std::vector<PngAncillaryChunk> IlbmExtrasChunks(const IlbmExtras& extras)
{
    std::vector<PngAncillaryChunk> chunks;
    for (size_t kind = 0; kind < kIlbmTextKinds; ++kind) {
        const std::optional<std::string>& text = extras.texts[kind];
        if (!text)
            continue;
        chunks.push_back(IsUtf8BeyondLatin1(*text)
                ? PngInternationalTextChunk(kPngTextKeywords[kind], *text)
                : PngTextChunk(kPngTextKeywords[kind], *text));
    }
    if (std::vector<uint8> amiga = EncodeIlbmPngChunk(extras); !amiga.empty()) {
        PngAncillaryChunk chunk;
        std::memcpy(chunk.type, kIlbmPngChunkType, sizeof(chunk.type));
        chunk.data = std::move(amiga);
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

IlbmPngPlan PlanIlbmPng(const IlbmFacts& ilbm)
{
    IlbmPngPlan plan;
    plan.physicalSize = PixelAspectChunk(ilbm.xAspect, ilbm.yAspect);
    if (!plan.physicalSize)
        plan.physicalSize = DotsPerInchChunk(ilbm.extras.dpi);
    plan.ancillary = IlbmExtrasChunks(ilbm.extras);
    const bool transparentColor = ilbm.masking == kMaskingHasTransparentColor;
    if (ilbm.planes >= 1 && ilbm.planes <= kMaxPalettePlanes && !ilbm.ham
        && ilbm.masking != kMaskingHasMask && !ilbm.linePalette) {
        plan.kind = IlbmPngKind::kIndexed;
        plan.bitDepth = ilbm.planes == 1 ? 1 : ilbm.planes == 2 ? 2 : ilbm.planes <= 4 ? 4 : 8;
        if (transparentColor && ilbm.transparentColor < (int32(1) << ilbm.planes))
            plan.transparentIndex = uint8(ilbm.transparentColor);
        return plan;
    }
    // Which registers a transparent colour can name: the code-0 ones of
    // HAM (HAM8's also with 7 planes), the one black entry of a planeless
    // image, none of 24 planes. A line palette's image names them as a
    // palette image does.
    const int32 registers = ilbm.ham ? (ilbm.planes >= 7 ? kHam8Registers : kHam6Registers)
        : ilbm.linePalette           ? (int32(1) << ilbm.planes)
        : ilbm.planes == 0           ? 1
                                     : 0;
    // 32 planes carry their own alpha.
    if (ilbm.masking == kMaskingHasMask || (ilbm.display && ilbm.planes == kTrueColorAlphaPlanes)
        || (transparentColor && ilbm.transparentColor < registers))
        plan.kind = IlbmPngKind::kRgba;
    return plan;
}

IlbmPngOutcome ConvertIlbmToPng(const LoadedAddon& addon, BPositionIO* input,
    const ImageFacts& facts, const IlbmPngRequest& request, BPositionIO* output,
    std::string& message)
{
    // A colour map's row is true colour, as its registers are.
    IlbmPngPlan plan
        = request.opaque || facts.ilbm.colorMapOnly ? IlbmPngPlan {} : PlanIlbmPng(facts.ilbm);
    const auto holdsMissingRows = [&] {
        return request.opaque || plan.kind == IlbmPngKind::kRgba
            || (plan.kind == IlbmPngKind::kIndexed && plan.transparentIndex.has_value());
    };

    // The PNG's kind is fixed before its first row: a salvage that would
    // have no transparent pixel for the missing rows learns first whether
    // the ILBM is damaged, and makes it RGBA if so.
    if (request.salvage && !holdsMissingRows()) {
        BMessage decoded;
        AskFor(plan, decoded);
        BitmapDrain drain;
        if (TranslateWith(addon, input, facts, decoded, &drain) != B_OK && drain.HeaderArrived()
            && !HostInterruptRequested()) {
            plan.kind = IlbmPngKind::kRgba;
            plan.transparentIndex.reset();
        }
    }
    PngSinkKind kind;
    kind.physicalSize = plan.physicalSize;
    kind.ancillary = std::move(plan.ancillary);
    kind.keepAlpha = plan.kind == IlbmPngKind::kRgba;
    BMessage extension;
    AskFor(plan, extension);
    // The palette comes with the header: the add-on puts it into the
    // message just before it writes the header, when it reaches the BODY.
    bool paletteMissing = false;
    if (plan.kind == IlbmPngKind::kIndexed) {
        kind.completeAtHeader = [&](const TranslatorBitmap&, PngSinkKind& completed,
                                    std::string&) {
            paletteMissing = !IndexedKind(plan, extension, completed);
            return !paletteMissing;
        };
    }

    PngBitmapSink sink(output, SystemPalette(), request.png, kind);
    if (TranslateWith(addon, input, facts, extension, &sink) == B_OK) {
        if (sink.Finish(message))
            return IlbmPngOutcome::kConverted;
        message = "cannot write the PNG: " + message;
        return IlbmPngOutcome::kFailed;
    }
    if (paletteMissing) {
        message.clear();
        return IlbmPngOutcome::kFailed;
    }
    if (!sink.Error().empty()) {
        message = "cannot write the PNG: " + sink.Error();
        return IlbmPngOutcome::kFailed;
    }
    message.clear();
    if (!request.salvage || HostInterruptRequested() || !sink.Started() || !holdsMissingRows())
        return IlbmPngOutcome::kFailed;
    const uint32 rows = sink.RowsWritten();
    if (!sink.FinishWithMissingRows(message)) {
        message = "cannot write the PNG: " + message;
        return IlbmPngOutcome::kFailed;
    }
    // The decoder clips every run to its row and refuses no BODY data; a
    // conversion whose header was read fails in the BODY only where its
    // data runs out.
    message = "salvaged " + std::to_string(rows) + " of " + std::to_string(sink.Height())
        + " rows: the BODY ends early";
    return IlbmPngOutcome::kSalvaged;
}

namespace {

// The text of a tEXt or iTXt chunk, as an ILBM holds it; none for a
// keyword that is not one of ours, compressed text or bytes that are not
// text.
std::optional<std::string> TextOfPngChunk(const PngChunkFound& chunk, size_t& kind)
{
    const std::vector<uint8>& data = chunk.data;
    const auto keywordEnd = std::find(data.begin(), data.end(), uint8(0));
    if (keywordEnd == data.end())
        return std::nullopt;
    const std::string keyword(data.begin(), keywordEnd);
    kind = 0;
    while (kind < kIlbmTextKinds && keyword != kPngTextKeywords[kind])
        ++kind;
    if (kind == kIlbmTextKinds)
        return std::nullopt;
    auto text = keywordEnd + 1;
    std::string value;
    if (std::strcmp(chunk.type, "tEXt") == 0) {
        value.assign(text, data.end());
    } else {
        // Compression flag and method, language tag, translated keyword.
        if (data.end() - text < 2 || text[0] != 0)
            return std::nullopt;
        text += 2;
        for (int field = 0; field < 2; ++field) {
            text = std::find(text, data.end(), uint8(0));
            if (text == data.end())
                return std::nullopt;
            ++text;
        }
        const std::optional<std::string> ilbm
            = IlbmTextFromUtf8(std::string_view(reinterpret_cast<const char*>(&*text),
                size_t(data.end() - text)));
        if (!ilbm)
            return std::nullopt;
        value = *ilbm;
    }
    // An ILBM text ends at a NUL, and holds at most kMaxIlbmTextBytes; UTF-8
    // is cut before a character, not inside one.
    value.resize(std::min(value.find('\0'), value.size()));
    if (value.size() > kMaxIlbmTextBytes) {
        size_t cut = kMaxIlbmTextBytes;
        if (IsUtf8BeyondLatin1(value)) {
            while (cut > 0 && (uint8(value[cut]) & 0xC0) == 0x80)
                --cut;
        }
        value.resize(cut);
    }
    return value;
}

} // namespace

bool ReadIlbmExtrasOfPng(BPositionIO* input, IlbmExtras& extras, std::string& error)
{
    // A text chunk: the keyword, its NUL, the iTXt fields and the text, of
    // which a UTF-8 text may take up to twice kMaxIlbmTextBytes before it
    // is made Latin-1; longer ones are passed over.
    constexpr size_t kMaxTextChunkBytes = 80 + 5 + 2 * kMaxIlbmTextBytes;
    constexpr size_t kMaxTextChunks = 16;
    static constexpr PngChunkWanted kWanted[] = {
        { "tEXt", kMaxTextChunkBytes, kMaxTextChunks },
        { "iTXt", kMaxTextChunkBytes, kMaxTextChunks },
        { "ilBm", kMaxIlbmPngChunkBytes, 1 },
    };
    std::vector<PngChunkFound> found;
    if (!ReadChunksBeforeImage(input, kWanted, found, error))
        return false;
    extras = IlbmExtras {};
    for (const PngChunkFound& chunk : found) {
        if (std::strcmp(chunk.type, kIlbmPngChunkType) == 0) {
            if (!DecodeIlbmPngChunk(chunk.data, extras)) {
                error = "the PNG's ilBm chunk of Amiga facts is damaged";
                return false;
            }
            continue;
        }
        size_t kind = 0;
        if (std::optional<std::string> text = TextOfPngChunk(chunk, kind);
            text && !extras.texts[kind])
            extras.texts[kind] = std::move(*text);
    }
    return true;
}

bool AddIlbmExtrasOptions(const IlbmExtras& extras, BMessage& message)
{
    return AddIlbmExtras(message, options::extras::kFields, extras);
}
