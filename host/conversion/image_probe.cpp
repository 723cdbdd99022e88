#include "image_probe.h"

#include "iff_probe.h"
#include "png_module.h"

#include "formats/options.h"
#include "formats/be_bitmap.h"
#include "formats/chunk.h"
#include "formats/ilbm.h"
#include "formats/png.h"
#include "formats/raster.h"
#include "formats/stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace {

// Takes the facts that the add-on described of an ILBM. False when they are
// not all there, from an add-on that does not describe images.
bool ReadIlbmFacts(const BMessage& description, ImageFacts& facts)
{
    namespace fact = options::described;
    int32 width = 0;
    int32 height = 0;
    IlbmFacts& ilbm = facts.ilbm;
    const bool described = description.FindInt32(fact::kWidth, &width) == B_OK
        && description.FindInt32(fact::kHeight, &height) == B_OK
        && description.FindInt32(fact::kPlanes, &ilbm.planes) == B_OK
        && description.FindBool(fact::kHam, &ilbm.ham) == B_OK
        && description.FindBool(fact::kExtraHalfBrite, &ilbm.extraHalfBrite) == B_OK
        && description.FindInt32(fact::kMasking, &ilbm.masking) == B_OK
        && description.FindInt32(fact::kTransparentColor, &ilbm.transparentColor) == B_OK
        && description.FindInt32(fact::kCompression, &ilbm.compression) == B_OK
        && description.FindInt32(fact::kXAspect, &ilbm.xAspect) == B_OK
        && description.FindInt32(fact::kYAspect, &ilbm.yAspect) == B_OK
        && description.FindInt32(fact::kColorMapEntries, &ilbm.colorMapEntries) == B_OK;
    // Only an add-on that reads by the display's rules says this.
    bool linePalette = false;
    ilbm.linePalette = description.FindBool(fact::kLinePalette, &linePalette) == B_OK
        && linePalette;
    facts.width = width;
    facts.height = height;
    // Only an add-on asked for colour maps tells of them.
    if (description.FindBool(fact::kColorMapOnly, &ilbm.colorMapOnly) != B_OK)
        ilbm.colorMapOnly = false;
    // An add-on that describes them describes them well; anything else is
    // not taken.
    if (!ReadIlbmExtras(description, fact::kExtras, ilbm.extras))
        ilbm.extras = IlbmExtras {};
    return described;
}

bool ReadBitmapSize(BPositionIO* stream, ImageFacts& facts)
{
    unsigned char bytes[kBitmapHeaderBytes];
    if (stream->Seek(0, SEEK_SET) != 0 || !ReadExactly(stream, bytes, sizeof(bytes)))
        return false;
    const TranslatorBitmap header = DecodeBitmapHeader(bytes);
    facts.width = double(header.bounds.right) - double(header.bounds.left) + 1.0;
    facts.height = double(header.bounds.bottom) - double(header.bounds.top) + 1.0;
    facts.colors = header.colors;
    return true;
}

// The signature and the IHDR chunk, which PNG requires first:
//   offset  size
//        0     8  signature
//        8     4  chunk length, 13
//       12     4  "IHDR"
//       16     4  width
//       20     4  height
//       24     1  bit depth
//       25     1  colour type
//       28     1  interlace method (26 and 27 are compression and filter)
constexpr size_t kPngHeaderBytes = 33;

enum class PngProbe { kNotPng, kDamaged, kPng };

PngProbe ReadPngHeader(BPositionIO* stream, ImageFacts& facts, std::string& reason)
{
    unsigned char bytes[kPngHeaderBytes];
    if (stream->Seek(0, SEEK_SET) != 0)
        return PngProbe::kNotPng;
    if (!ReadExactly(stream, bytes, kPngSignatureBytes)
        || !HasPngSignature(std::span<const uint8>(bytes, kPngSignatureBytes)))
        return PngProbe::kNotPng;
    if (!ReadExactly(stream, bytes + kPngSignatureBytes, kPngHeaderBytes - kPngSignatureBytes)
        || ReadBigEndian32(bytes + 8) != 13 || ReadBigEndian32(bytes + 12) != FourCharCode("IHDR")) {
        reason = "a damaged PNG: it has no valid IHDR chunk; export it again";
        return PngProbe::kDamaged;
    }
    // libpng's own rules decide what is a PNG, as they do when it is
    // converted: a zero side, a bit depth that the colour type lacks, an
    // unknown colour type or a damaged chunk before the image data.
    const PngModule* png = LoadPngModule(reason);
    if (png == nullptr)
        return PngProbe::kDamaged;
    if (stream->Seek(0, SEEK_SET) != 0 || !png->readHeader(stream, facts.png, reason)) {
        reason = UnreadablePngMessage(reason);
        return PngProbe::kDamaged;
    }
    facts.width = facts.png.width;
    facts.height = facts.png.height;
    return PngProbe::kPng;
}

// How many first bytes the signatures of other formats are told by: an
// ISO base media file's ftyp box up to its fourth compatible brand.
constexpr size_t kSignatureBytes = 32;

bool HasBytesAt(std::span<const uint8> head, size_t offset, std::string_view bytes)
{
    return head.size() >= offset + bytes.size()
        && std::memcmp(head.data() + offset, bytes.data(), bytes.size()) == 0;
}

// An ISO base media file (HEIF, AVIF, MP4) opens with its ftyp box:
//   offset  size
//        0     4  box size, big-endian, at least 16
//        4     4  "ftyp"
//        8     4  major brand
//       12     4  minor version
//       16   4 n  compatible brands, to the end of the box
// Whether the major brand or a compatible brand within `head` is one of
// `brands`.
bool HasFileTypeBrand(std::span<const uint8> head, std::span<const std::string_view> brands)
{
    if (!HasBytesAt(head, 4, "ftyp"))
        return false;
    const uint32 boxBytes = ReadBigEndian32(head.data());
    if (boxBytes < 16)
        return false;
    const auto isOneOf = [&](size_t offset) {
        for (std::string_view brand : brands) {
            if (HasBytesAt(head, offset, brand))
                return true;
        }
        return false;
    };
    if (isOneOf(8))
        return true;
    const size_t end = std::min<size_t>(boxBytes, head.size());
    for (size_t offset = 16; offset + 4 <= end; offset += 4) {
        if (isOneOf(offset))
            return true;
    }
    return false;
}

constexpr std::string_view kAvifBrands[] = { "avif", "avis" };
constexpr std::string_view kHeifBrands[]
    = { "heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1" };

// An image format that Tarnwick does not read, told by its first bytes.
struct ForeignSignature {
    const char* what; // "a TIFF image"
    bool (*matches)(std::span<const uint8> head);
};

using namespace std::string_view_literals;

// The first that matches names the file; AVIF comes before HEIF, whose
// brands an AVIF file lists too.
constexpr ForeignSignature kForeignSignatures[] = {
    { "a JPEG XL image",
        [](std::span<const uint8> head) {
            return HasBytesAt(head, 0, "\xFF\x0A")
                || HasBytesAt(head, 0, "\0\0\0\x0CJXL \r\n\x87\n"sv);
        } },
    { "a TIFF image",
        [](std::span<const uint8> head) {
            // Classic TIFF (42) and BigTIFF (43), in either byte order.
            return HasBytesAt(head, 0, "II*\0"sv) || HasBytesAt(head, 0, "MM\0*"sv)
                || HasBytesAt(head, 0, "II+\0"sv) || HasBytesAt(head, 0, "MM\0+"sv);
        } },
    { "a BMP image",
        [](std::span<const uint8> head) {
            // "BM" alone begins many a text; the size of the information
            // header at offset 14 is one of the few that BMP versions use.
            if (!HasBytesAt(head, 0, "BM") || head.size() < 18)
                return false;
            const uint32 infoBytes = uint32(head[14]) | uint32(head[15]) << 8
                | uint32(head[16]) << 16 | uint32(head[17]) << 24;
            for (uint32 known : { 12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u }) {
                if (infoBytes == known)
                    return true;
            }
            return false;
        } },
    { "a QOI image", [](std::span<const uint8> head) { return HasBytesAt(head, 0, "qoif"); } },
    { "an AVIF image",
        [](std::span<const uint8> head) { return HasFileTypeBrand(head, kAvifBrands); } },
    { "a HEIF image",
        [](std::span<const uint8> head) { return HasFileTypeBrand(head, kHeifBrands); } },
    { "a Photoshop PSD image",
        [](std::span<const uint8> head) { return HasBytesAt(head, 0, "8BPS\0\x01"sv); } },
    { "a Photoshop PSB image",
        [](std::span<const uint8> head) { return HasBytesAt(head, 0, "8BPS\0\x02"sv); } },
};

// What a file of an image format that Tarnwick does not read is, by its
// first bytes; null for anything else.
const char* DescribeForeignImage(BPositionIO* stream)
{
    uint8 bytes[kSignatureBytes];
    size_t delivered = 0;
    if (stream->Seek(0, SEEK_SET) != 0)
        return nullptr;
    while (delivered < sizeof(bytes)) {
        const ssize_t count = stream->Read(bytes + delivered, sizeof(bytes) - delivered);
        if (count <= 0)
            break;
        delivered += size_t(count);
    }
    const std::span<const uint8> head(bytes, delivered);
    for (const ForeignSignature& signature : kForeignSignatures) {
        if (signature.matches(head))
            return signature.what;
    }
    return nullptr;
}

// The format, name and MIME type of each kind of image of pixels.
struct RasterFormatFacts {
    ImageFormat format;
    const char* name;
    const char* mime;
};

RasterFormatFacts FactsOfRaster(const RasterHeader& header)
{
    switch (header.kind) {
    case RasterKind::kJpeg:
        return { ImageFormat::kJpeg, "JPEG image", "image/jpeg" };
    case RasterKind::kGif:
        return { ImageFormat::kGif, "GIF image", "image/gif" };
    case RasterKind::kWebp:
        return { ImageFormat::kWebp, "WebP image", "image/webp" };
    case RasterKind::kNetpbm:
        break;
    }
    switch (header.netpbmMagic) {
    case '1':
    case '4':
        return { ImageFormat::kPnm, "netpbm PBM image", "image/x-portable-bitmap" };
    case '2':
    case '5':
        return { ImageFormat::kPnm, "netpbm PGM image", "image/x-portable-graymap" };
    case '7':
        return { ImageFormat::kPam, "netpbm PAM image", "image/x-portable-arbitrarymap" };
    default:
        return { ImageFormat::kPnm, "netpbm PPM image", "image/x-portable-pixmap" };
    }
}

enum class RasterProbe { kNotRaster, kDamaged, kRaster };

// A JPEG, GIF, WebP or netpbm image, known by its first bytes and read by
// the image module's reader for it, as its conversion will be.
RasterProbe ReadRasterHeader(BPositionIO* stream, ImageFacts& facts, std::string& reason)
{
    uint8 head[kRasterSignatureBytes];
    if (stream->Seek(0, SEEK_SET) != 0)
        return RasterProbe::kNotRaster;
    // As many of the first bytes as there are: a netpbm image may be
    // shorter than the longest signature.
    size_t count = 0;
    while (count < sizeof(head)) {
        const ssize_t read = stream->Read(head + count, sizeof(head) - count);
        if (read <= 0)
            break;
        count += size_t(read);
    }
    const std::optional<RasterKind> kind
        = RasterKindOfSignature(std::span<const uint8>(head, count));
    if (!kind.has_value())
        return RasterProbe::kNotRaster;
    const PngModule* module = LoadPngModule(reason);
    if (module == nullptr)
        return RasterProbe::kDamaged;
    if (stream->Seek(0, SEEK_SET) != 0
        || !module->readRasterHeader(*kind, stream, facts.raster, reason))
        return RasterProbe::kDamaged;
    const RasterFormatFacts raster = FactsOfRaster(facts.raster);
    facts.format = raster.format;
    facts.info = {};
    facts.info.type = TypeOfFormat(raster.format);
    std::snprintf(facts.info.name, sizeof(facts.info.name), "%s", raster.name);
    std::snprintf(facts.info.MIME, sizeof(facts.info.MIME), "%s", raster.mime);
    facts.width = facts.raster.width;
    facts.height = facts.raster.height;
    return RasterProbe::kRaster;
}

// The rank that the platform's roster gives an answer.
float RankOf(const translator_info& info)
{
    return info.quality * info.capability;
}

std::optional<ImageFormat> FormatOfType(uint32 type)
{
    for (ImageFormat format :
        { ImageFormat::kIlbm, ImageFormat::kPbm, ImageFormat::kAcbm, ImageFormat::kBitmap }) {
        if (TypeOfFormat(format) == type)
            return format;
    }
    return std::nullopt;
}

const char* ShortName(ImageFormat format)
{
    return format == ImageFormat::kPbm ? "PBM" : format == ImageFormat::kAcbm ? "ACBM" : "ILBM";
}

enum class AddonAnswer { kRefused, kIdentified, kFailed };

// What the roster makes of the stream from its start: each add-on is asked
// with a message of its own, and the one that ranks highest keeps its
// answer, the first of equals; an IFF image is described. kFailed, with
// `error` set, when an add-on identified the stream but the host cannot
// take what it said.
AddonAnswer IdentifyWithRoster(const AddonRoster& roster, BPositionIO* stream,
    ImageFacts& facts, std::string& error, bool display)
{
    BMessage description;
    std::optional<ImageFormat> answered;
    for (const std::unique_ptr<LoadedAddon>& addon : roster.addons) {
        stream->Seek(0, SEEK_SET);
        BMessage asked;
        asked.AddBool(options::kDescribe, true);
        if (display)
            asked.AddBool(options::kDisplay, true);
        asked.AddBool(options::kColorMaps, true);
        translator_info info = {};
        if (addon->identify(stream, nullptr, &asked, &info, 0) != B_OK)
            continue;
        const std::optional<ImageFormat> format = FormatOfType(info.type);
        if (!format.has_value() || (answered.has_value() && RankOf(info) <= RankOf(facts.info)))
            continue;
        answered = format;
        facts.info = info;
        facts.addon = addon.get();
        description = std::move(asked);
    }
    if (!answered.has_value())
        return AddonAnswer::kRefused;
    facts.format = *answered;
    if (IsIffImage(facts.format)) {
        facts.ilbm.display = display && facts.format == ImageFormat::kIlbm;
        if (!ReadIlbmFacts(description, facts)) {
            error = "the add-on " + facts.addon->path + " does not describe "
                + ShortName(facts.format) + " images; use the add-on that came with tarnwick";
            return AddonAnswer::kFailed;
        }
        return AddonAnswer::kIdentified;
    }
    if (!ReadBitmapSize(stream, facts)) {
        error = "the Be bitmap header cannot be read; the file is damaged";
        return AddonAnswer::kFailed;
    }
    return AddonAnswer::kIdentified;
}

} // namespace

const LoadedAddon* AddonWriting(const AddonRoster& roster, ImageFormat output)
{
    if (roster.addons.size() == 1)
        return roster.addons.front().get();
    const LoadedAddon* best = nullptr;
    float bestRank = 0.0f;
    const uint32 type = TypeOfFormat(output);
    for (const std::unique_ptr<LoadedAddon>& addon : roster.addons) {
        for (const translation_format* format = addon->outputFormats; format->type != 0;
             ++format) {
            const float rank = format->quality * format->capability;
            if (format->type == type && (best == nullptr || rank > bestRank)) {
                best = addon.get();
                bestRank = rank;
            }
        }
    }
    return best;
}

bool ProbeImage(const AddonRoster& roster, BPositionIO* stream, ImageFacts& facts,
    std::string& error, bool display, ImageCollection* collection)
{
    constexpr const char* kFormatsRead = "Tarnwick reads Amiga IFF ILBM images, Be bitmap "
                                         "streams, PNG, JPEG, GIF, WebP and netpbm images";
    facts = ImageFacts {};
    ImageCollection unused;
    ImageCollection& images = collection != nullptr ? *collection : unused;
    images = ImageCollection {};
    switch (IdentifyWithRoster(roster, stream, facts, error, display)) {
    case AddonAnswer::kIdentified:
        return true;
    case AddonAnswer::kFailed:
        return false;
    case AddonAnswer::kRefused:
        break;
    }
    facts = ImageFacts {};
    std::string reason;
    switch (ReadPngHeader(stream, facts, reason)) {
    case PngProbe::kPng:
        facts.format = ImageFormat::kPng;
        facts.addon = nullptr;
        facts.info = {};
        std::snprintf(facts.info.name, sizeof(facts.info.name), "PNG image");
        std::snprintf(facts.info.MIME, sizeof(facts.info.MIME), "image/png");
        return true;
    case PngProbe::kDamaged:
        error = reason;
        return false;
    case PngProbe::kNotPng:
        break;
    }
    switch (ReadRasterHeader(stream, facts, reason)) {
    case RasterProbe::kRaster:
        return true;
    case RasterProbe::kDamaged:
        error = reason;
        return false;
    case RasterProbe::kNotRaster:
        break;
    }
    // An empty file was refused when it was opened.
    const off_t end = stream->Seek(0, SEEK_END);
    if (end > 0 && IsIffGroup(stream)) {
        const IdentifyForm identify = [&roster, display](BPositionIO* form, ImageFacts& formFacts,
                                          std::string& formError) {
            return IdentifyWithRoster(roster, form, formFacts, formError, display)
                == AddonAnswer::kIdentified
                && IsIffImage(formFacts.format);
        };
        if (!CollectIffGroup(stream, end, display, identify, images, error))
            return false;
        facts = images.images.front().facts;
        return true;
    }
    if (const char* what = DescribeForeignImage(stream); what != nullptr) {
        error = std::string("this is ") + what + "; " + kFormatsRead + "; convert it to PNG first";
        return false;
    }
    if (end > 0) {
        if (std::string what = DescribeRefusedIff(stream, end, 0, display); !what.empty()) {
            error = std::move(what);
            return false;
        }
    }
    error = "not an Amiga IFF ILBM image, a Be bitmap stream, a PNG, JPEG, GIF, WebP or netpbm "
            "image; check the file name";
    return false;
}

const char* ColorSpaceName(color_space colors)
{
    switch (colors) {
    case B_GRAY1:
        return "B_GRAY1 (1 bit a pixel, black and white)";
    case B_CMAP8:
        return "B_CMAP8 (8 bits a pixel, system colour map)";
    case B_RGB32:
        return "B_RGB32 (32 bits a pixel)";
    default:
        return "unknown colour space";
    }
}
