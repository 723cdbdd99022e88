#include "plane_image.h"

#include "png_module.h"

#include "Message.h"
#include "formats/be_bitmap.h"
#include "formats/options.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The ILBM that a PNG or a Be bitmap becomes, held in memory.
class MemoryOutput final : public ConversionOutput {
public:
    BPositionIO* Stream() override { return &fStream; }
    bool WriteFailed(std::string&) override { return false; }
    MemoryIO& Bytes() { return fStream; }

private:
    MemoryIO fStream;
};

// Takes a B_RGB32 Be bitmap stream of `width` pixels a row, 4 * width
// bytes a row, and keeps of each pixel only whether its alpha byte is set:
// the mask, without holding the colours.
class AlphaSink final : public BPositionIO {
public:
    explicit AlphaSink(std::vector<uint8>& opaque) : fOpaque(opaque) { }

    ssize_t Read(void*, size_t) override { return B_ERROR; }
    ssize_t Write(const void* buffer, size_t size) override
    {
        const ssize_t written = WriteAt(fPosition, buffer, size);
        if (written > 0)
            fPosition += written;
        return written;
    }
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override
    {
        if (position < 0)
            return B_ERROR;
        const auto* bytes = static_cast<const uint8*>(buffer);
        for (size_t at = 0; at < size; ++at) {
            const uint64 offset = uint64(position) + at;
            if (offset < kBitmapHeaderBytes) {
                fHeader[offset] = bytes[at];
                continue;
            }
            const uint64 pixelByte = offset - kBitmapHeaderBytes;
            if (pixelByte % 4 != 3)
                continue;
            // More than the image holds: not the bitmap asked for.
            if (pixelByte / 4 >= fOpaque.size())
                return B_ERROR;
            fOpaque[pixelByte / 4] = bytes[at] != 0;
        }
        return ssize_t(size);
    }
    off_t Seek(off_t position, uint32 seekMode) override
    {
        const off_t resolved = ResolveSeek(fPosition, fPosition, position, seekMode);
        if (resolved >= 0)
            fPosition = resolved;
        return resolved;
    }
    off_t Position() const override { return fPosition; }

    TranslatorBitmap Header() const { return DecodeBitmapHeader(fHeader); }

private:
    std::vector<uint8>& fOpaque;
    unsigned char fHeader[kBitmapHeaderBytes] = {};
    off_t fPosition = 0;
};

constexpr const char* kDecodeFailure
    = "cannot decode: the ILBM data is damaged, truncated or of a kind that Tarnwick does not read";

// The values and the registers, from a decode asked for plane values.
bool DecodeValues(BPositionIO* ilbm, const ImageFacts& facts, PlaneImage& image,
    std::string& error)
{
    const LoadedAddon& addon = *facts.addon;
    ilbm->Seek(0, SEEK_SET);
    BMessage message;
    if (message.AddBool(options::kIndices, true) != B_OK
        || message.AddBool(options::kPlaneValues, true) != B_OK
        || (facts.ilbm.display && message.AddBool(options::kDisplay, true) != B_OK)) {
        error = "out of memory";
        return false;
    }
    MemoryIO bitmap;
    translator_info info = facts.info;
    if (addon.translate(ilbm, &info, &message, B_TRANSLATOR_BITMAP, &bitmap) != B_OK) {
        error = kDecodeFailure;
        return false;
    }
    int32 colors = 0;
    const void* palette = nullptr;
    ssize_t paletteBytes = 0;
    const std::span<const uint8> bytes = bitmap.Buffer();
    if (message.FindInt32(options::kColorSpace, &colors) != B_OK || colors != int32(B_CMAP8)
        || message.FindData(options::kPalette, B_RAW_TYPE, &palette, &paletteBytes) != B_OK
        || size_t(paletteBytes) != (size_t(3) << image.planes) || bytes.size() < kBitmapHeaderBytes) {
        error = "the add-on did not give the image's plane values; it may be older than the host";
        return false;
    }
    unsigned char headerBytes[kBitmapHeaderBytes];
    std::memcpy(headerBytes, bytes.data(), sizeof(headerBytes));
    const TranslatorBitmap header = DecodeBitmapHeader(headerBytes);
    const size_t rowBytes = header.rowBytes;
    if (rowBytes < image.width || bytes.size() < kBitmapHeaderBytes + rowBytes * image.height) {
        error = kDecodeFailure;
        return false;
    }
    image.values.resize(size_t(image.width) * image.height);
    for (size_t y = 0; y < image.height; ++y)
        std::memcpy(image.values.data() + y * image.width,
            bytes.data() + kBitmapHeaderBytes + y * rowBytes, image.width);
    image.palette.resize(size_t(1) << image.planes);
    std::memcpy(image.palette.data(), palette, size_t(paletteBytes));
    return true;
}

// Which pixels are there, from a decode asked for alpha: the add-on's own
// reading of the mask plane or the transparent colour.
bool DecodeMask(BPositionIO* ilbm, const ImageFacts& facts, PlaneImage& image,
    std::string& error)
{
    const LoadedAddon& addon = *facts.addon;
    ilbm->Seek(0, SEEK_SET);
    BMessage message;
    if (message.AddBool(options::kAlpha, true) != B_OK
        || (facts.ilbm.display && message.AddBool(options::kDisplay, true) != B_OK)) {
        error = "out of memory";
        return false;
    }
    image.opaque.assign(size_t(image.width) * image.height, 1);
    AlphaSink sink(image.opaque);
    translator_info info = facts.info;
    if (addon.translate(ilbm, &info, &message, B_TRANSLATOR_BITMAP, &sink) != B_OK
        || sink.Header().colors != B_RGB32 || sink.Header().rowBytes != 4 * image.width) {
        error = kDecodeFailure;
        return false;
    }
    return true;
}

// The facts of the ILBM that is decoded, and the refusal of one whose
// planes are not palette planes.
bool TakeFacts(const ImageFacts& facts, PlaneImage& image, std::string& error)
{
    const IlbmFacts& ilbm = facts.ilbm;
    if (ilbm.planes < 1 || ilbm.planes > 8) {
        char reason[160];
        std::snprintf(reason, sizeof(reason),
            "has %" PRId32 " planes, and only images of 1 to 8 planes export as bitplanes%s",
            ilbm.planes,
            facts.format == ImageFormat::kIlbm ? "" : "; choose --colors palette, ehb, ham6, ham8, cmap8 or gray1");
        error = reason;
        return false;
    }
    image.width = uint32(facts.width);
    image.height = uint32(facts.height);
    image.planes = uint8(ilbm.planes);
    image.ham = ilbm.ham;
    image.extraHalfBrite = ilbm.extraHalfBrite;
    image.masking = uint8(ilbm.masking);
    image.transparentColor = uint16(ilbm.transparentColor);
    return true;
}

// The add-on that identified the ILBM decodes it.
bool DecodePlaneImage(BPositionIO* ilbm, const ImageFacts& facts, PlaneImage& image,
    std::string& error)
{
    if (!TakeFacts(facts, image, error) || !DecodeValues(ilbm, facts, image, error))
        return false;
    image.opaque.clear();
    if (image.masking == kMaskingHasMask || image.masking == kMaskingHasTransparentColor)
        return DecodeMask(ilbm, facts, image, error);
    return true;
}

} // namespace

size_t OwnRegisters(const PlaneImage& image)
{
    if (image.ham)
        return image.planes >= 7 ? 64 : 16;
    if (image.extraHalfBrite)
        return 32;
    return size_t(1) << image.planes;
}

bool ReadPlaneImage(const ConversionTask& task, PlaneImage& image, ConversionFailure& failure)
try {
    std::string& error = failure.reason;
    // Without an output format, an ILBM is prepared for a Be bitmap and
    // anything else for an ILBM: the checks of convert for that input.
    ConversionJob job = task.job;
    job.outputFormat.reset();
    job.outputPath.clear();
    const ConversionTask prepareTask { task.addons, job, task.options };
    PreparedConversion prepared;
    if (!PrepareConversion(prepareTask, prepared, failure)) {
        // Prepared for a Be bitmap, an ILBM refuses the options of a PNG's
        // conversion in words about that output.
        if (failure.kind == FailureKind::kUsage && prepared.facts.format == ImageFormat::kIlbm
            && !task.options.restricted.empty())
            error = task.options.restricted.front().name
                + " applies only to a PNG; an ILBM exports its own planes and palette";
        return false;
    }
    failure.kind = FailureKind::kFile;
    image.source = prepared.facts.format;
    // A PNG kept in true colour becomes 24 planes: refused before the work.
    if (prepared.facts.format == ImageFormat::kPng && task.options.colors == ColorMode::kRgb
        && task.options.amiga.colors == AmigaColors::kNone) {
        error = "would become 24 planes, and only images of 1 to 8 planes export as bitplanes; "
                "choose --colors palette, ehb, ham6, ham8, cmap8 or gray1";
        return false;
    }
    if (prepared.facts.format == ImageFormat::kIlbm)
        return DecodePlaneImage(prepared.input.Stream(), prepared.facts, image, error);
    if (prepared.facts.format != ImageFormat::kPng && prepared.facts.format != ImageFormat::kBitmap) {
        error = std::string("is ") + FormatWithArticle(prepared.facts.format)
            + "; export reads ILBM, PNG and Be bitmap images";
        return false;
    }

    const PngModule* png = nullptr;
    if (prepared.facts.format == ImageFormat::kPng && (png = LoadPngModule(error)) == nullptr)
        return false;
    MemoryOutput ilbm;
    if (!TranslatePrepared(prepareTask, prepared, png, ilbm, failure))
        return false;
    ImageFacts facts;
    if (!ProbeImage(task.addons, ilbm.Stream(), facts, error, true)
        || facts.format != ImageFormat::kIlbm || facts.addon == nullptr) {
        error = kDecodeFailure;
        return false;
    }
    return DecodePlaneImage(ilbm.Stream(), facts, image, error);
} catch (const std::bad_alloc&) {
    NoteOutOfMemory(failure.reason);
    return false;
}
