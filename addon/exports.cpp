#include "exports.h"

#include "config_view.h"
#include "decoder/decoder.h"
#include "encoder/encoder.h"
#include "formats/be_bitmap.h"
#include "formats/ilbm.h"
#include "formats/stream.h"
#include "setting.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32 kIlbmType = kIlbmId;
constexpr uint32 kBitmapType = B_TRANSLATOR_BITMAP;

constexpr translation_format kIlbmFormat = {
    kIlbmType, kBitmapType, 0.8f, 0.9f, "image/x-iff-ilbm", "Amiga IFF ILBM"
};
constexpr translation_format kBitmapFormat = {
    kBitmapType, kBitmapType, 0.9f, 0.7f, "image/x-be-bitmap", "Be bitmap"
};
constexpr translation_format kEndOfFormats = {};

void FillInfo(translator_info& info, const translation_format& format, const char* name)
{
    info.type = format.type;
    info.group = format.group;
    info.quality = format.quality;
    info.capability = format.capability;
    std::memset(info.name, 0, sizeof(info.name));
    std::snprintf(info.name, sizeof(info.name), "%s", name);
    std::memcpy(info.MIME, format.MIME, sizeof(info.MIME));
}

status_t IdentifyStream(BPositionIO* source, translator_info* info, uint32 requestedType)
{
    if (requestedType != 0 && requestedType != kBitmapType && requestedType != kIlbmType)
        return B_NO_TRANSLATOR;

    IffInfo iffInfo;
    if (ProcessChunks(source, source, &iffInfo)) {
        char name[B_MIME_STRING_LENGTH];
        std::snprintf(name, sizeof(name), "%s, %d %s%s", inputFormats[0].name,
            int(iffInfo.planes), iffInfo.planes == 1 ? "plane" : "planes",
            iffInfo.ham ? " HAM" : "");
        FillInfo(*info, inputFormats[0], name);
        return B_OK;
    }

    // Not ILBM: a Be bitmap header is looked for at the start of the stream,
    // wherever the stream stood when we were called.
    source->Seek(0, SEEK_SET);
    unsigned char headerBytes[kBitmapHeaderBytes];
    if (!ReadExactly(source, headerBytes, sizeof(headerBytes)))
        return B_NO_TRANSLATOR;
    if (!IsValidBitmapHeader(DecodeBitmapHeader(headerBytes), SizeEquation::kRowsTimesRowBytes))
        return B_NO_TRANSLATOR;
    FillInfo(*info, inputFormats[1], inputFormats[1].name);
    return B_OK;
}

status_t TranslateStream(BPositionIO* source, const translator_info* info, uint32 requestedType,
    BPositionIO* destination)
{
    if (requestedType == 0)
        requestedType = kBitmapType;
    if (info->type == kIlbmType && requestedType == kBitmapType)
        return ProcessChunks(source, destination, nullptr) ? B_OK : B_NO_TRANSLATOR;
    if (info->type == kBitmapType && requestedType == kIlbmType) {
        // Read once: a change during the conversion applies to the next one.
        const Compression compression = compression_setting.load(std::memory_order_relaxed) == 1
            ? Compression::kByteRun1
            : Compression::kNone;
        return WriteIff(source, destination, compression) ? B_OK : B_NO_TRANSLATOR;
    }
    return B_NO_TRANSLATOR;
}

} // namespace

extern "C" {

const char translatorName[] = "Tarnwick";
const char translatorInfo[] = "Tarnwick: Amiga IFF ILBM images to and from Be bitmaps, "
                              "by the Tarnwick developers";
const int32 translatorVersion = 202;

const translation_format inputFormats[3] = { kIlbmFormat, kBitmapFormat, kEndOfFormats };
const translation_format outputFormats[3] = { kBitmapFormat, kIlbmFormat, kEndOfFormats };

// No exception may cross into the host: a converter that could not allocate
// reports failure like any other.
status_t Identify(BPositionIO* source, const translation_format*, BMessage*,
    translator_info* info, uint32 requestedType)
{
    if (source == nullptr || info == nullptr)
        return B_NO_TRANSLATOR;
    try {
        return IdentifyStream(source, info, requestedType);
    } catch (...) {
        return B_NO_TRANSLATOR;
    }
}

status_t Translate(BPositionIO* source, const translator_info* info, BMessage*,
    uint32 requestedType, BPositionIO* destination)
{
    if (source == nullptr || info == nullptr || destination == nullptr)
        return B_NO_TRANSLATOR;
    try {
        return TranslateStream(source, info, requestedType, destination);
    } catch (...) {
        return B_NO_TRANSLATOR;
    }
}

status_t MakeConfig(BMessage*, BView** view, BRect* extent)
{
    if (view == nullptr || extent == nullptr)
        return B_BAD_VALUE;
    try {
        *view = new IFFConfigView;
    } catch (...) {
        *view = nullptr;
        return B_NO_MEMORY;
    }
    // The extent follows the label in the view's font, not the first frame.
    (*view)->ResizeToPreferred();
    const BRect bounds = (*view)->Bounds();
    extent->left = bounds.left;
    extent->top = bounds.top;
    extent->right = bounds.right;
    extent->bottom = bounds.bottom;
    return B_OK;
}

} // extern "C"
