#include "image_probe.h"

#include "formats/be_bitmap.h"
#include "formats/ilbm.h"
#include "formats/stream.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32 kIlbmType = kIlbmId;
constexpr uint32 kBitmapType = B_TRANSLATOR_BITMAP;

// "Amiga IFF ILBM, 6 planes HAM": the plane count follows the comma, and a
// HAM image's name ends in " HAM".
void ReadIlbmName(const char* name, ImageFacts& facts)
{
    const char* comma = std::strrchr(name, ',');
    if (comma != nullptr)
        std::sscanf(comma + 1, "%d", &facts.planes);
    const size_t length = std::strlen(name);
    facts.ham = length >= 4 && std::strcmp(name + length - 4, " HAM") == 0;
}

// Walks the FORM's chunks from the stream's start to the BMHD and takes the
// image's size from it. Chunks are passed over by seeking; the walk ends at
// BODY, which never comes before BMHD in an image that the add-on accepts.
bool ReadIlbmSize(BPositionIO* stream, ImageFacts& facts)
{
    unsigned char form[kFormHeaderBytes];
    if (stream->Seek(0, SEEK_SET) != 0 || !ReadExactly(stream, form, sizeof(form)))
        return false;
    for (;;) {
        unsigned char chunk[kChunkHeaderBytes];
        if (!ReadExactly(stream, chunk, sizeof(chunk)))
            return false;
        const uint32 id = ReadBigEndian32(chunk);
        const int32 size = int32(ReadBigEndian32(chunk + 4));
        if (id == kBodyId || size < 0)
            return false;
        if (id == kBmhdId && size_t(size) >= kBmhdBytes) {
            unsigned char bmhd[kBmhdBytes];
            if (!ReadExactly(stream, bmhd, sizeof(bmhd)))
                return false;
            facts.width = ReadBigEndian16(bmhd);
            facts.height = ReadBigEndian16(bmhd + 2);
            return true;
        }
        const off_t skipped = off_t(size) + (size & 1);
        if (stream->Seek(skipped, SEEK_CUR) < 0)
            return false;
    }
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
    PngReader reader;
    if (stream->Seek(0, SEEK_SET) != 0 || !reader.Open(stream, reason)) {
        reason = "libpng cannot read this PNG (" + reason + "); export it again";
        return PngProbe::kDamaged;
    }
    facts.png = reader.Header();
    facts.width = facts.png.width;
    facts.height = facts.png.height;
    return PngProbe::kPng;
}

} // namespace

bool ProbeImage(const LoadedAddon& addon, BPositionIO* stream, ImageFacts& facts,
    std::string& error)
{
    facts = ImageFacts {};
    stream->Seek(0, SEEK_SET);
    if (addon.identify(stream, nullptr, nullptr, &facts.info, 0) == B_OK) {
        if (facts.info.type == kIlbmType) {
            facts.format = ImageFormat::kIlbm;
            ReadIlbmName(facts.info.name, facts);
            if (!ReadIlbmSize(stream, facts)) {
                error = "the ILBM's BMHD chunk cannot be read; the file is damaged";
                return false;
            }
            return true;
        }
        if (facts.info.type == kBitmapType) {
            facts.format = ImageFormat::kBitmap;
            if (!ReadBitmapSize(stream, facts)) {
                error = "the Be bitmap header cannot be read; the file is damaged";
                return false;
            }
            return true;
        }
    }
    std::string reason;
    switch (ReadPngHeader(stream, facts, reason)) {
    case PngProbe::kPng:
        facts.format = ImageFormat::kPng;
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
    error = "not an Amiga IFF ILBM image, a Be bitmap stream or a PNG image; check the file name";
    return false;
}

const char* ImageFormatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::kIlbm:
        return "Amiga IFF ILBM";
    case ImageFormat::kBitmap:
        return "Be bitmap";
    case ImageFormat::kPng:
        return "PNG";
    }
    return "unknown";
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
