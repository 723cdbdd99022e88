/*
 * Implements the add-on's entry points: recognising a stream as an ILBM or a Be bitmap, converting
 * either into the other, and making the settings view. Identify and Translate run their work
 * through RunEntryPoint, and each reads the extension message anew, so no options pass from one to
 * the other. Translate chooses its direction from the type in the translator_info it is given and
 * does not examine the stream again to decide it. The one state shared between calls is
 * compression_setting, which is loaded when a bitmap is to be encoded.
 */
#include "exports.h"

#include "config_view.h"
#include "call_records.h"
#include "encode_options.h"
#include "decoder/decoder.h"
#include "encoder/encoder.h"
#include "formats/be_bitmap.h"
#include "formats/ilbm.h"
#include "formats/stream.h"
#include "formats/options.h"
#include "setting.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr uint32 kIlbmType = kIlbmId;
constexpr uint32 kBitmapType = B_TRANSLATOR_BITMAP;

// The values stand in the order of translation_format's fields: type, group, quality, capability,
// MIME type and name. FillInfo copies all but the name into the identification record.
constexpr translation_format kIlbmFormat = {
    kIlbmType, kBitmapType, 0.8f, 0.9f, "image/x-iff-ilbm", "Amiga IFF ILBM"
};
constexpr translation_format kBitmapFormat = {
    kBitmapType, kBitmapType, 0.9f, 0.7f, "image/x-be-bitmap", "Be bitmap"
};
constexpr translation_format kEndOfFormats = {};

// The add-on's options, read from the extension message once at the start
// of a call. A field of another type than its own, or absent, is off.
struct CallOptions {
    bool describe = false;
    DecodeOptions decode;
};

CallOptions ReadCallOptions(const BMessage* message)
{
    CallOptions read;
    if (message == nullptr)
        return read;
    read.describe = FindFlag(*message, options::kDescribe);
    read.decode = ReadDecodeOptions(message);
    // Set after ReadDecodeOptions, whose result replaces the whole structure and does not take
    // this field into account.
    read.decode.colorMap = FindFlag(*message, options::kColorMaps);
    return read;
}

status_t IdentifyStream(BPositionIO* source, BMessage* extension, translator_info* info,
    uint32 requestedType)
{
    const CallOptions options = ReadCallOptions(extension);
    // Type 0 means that the host accepts any output. An unknown type is refused before the stream
    // is touched.
    if (requestedType != 0 && requestedType != kBitmapType && requestedType != kIlbmType)
        return B_NO_TRANSLATOR;

    IffInfo iffInfo;
    IlbmDescription description;
    bool isIlbm;
    // Only these two decode options matter to identification; alpha, indices and threads alone do
    // not lead here. The description is filled here or when describe is set, and it is read below
    // only under colorMap or describe, so its defaults are never reported as facts.
    if (options.decode.display || options.decode.colorMap)
        isIlbm = ProcessChunks(source, &iffInfo, &description, options.decode);
    else
        isIlbm = options.describe ? ProcessChunks(source, &iffInfo, &description)
                                  : ProcessChunks(source, source, &iffInfo);
    if (isIlbm) {
        char name[B_MIME_STRING_LENGTH];
        // Gives names such as "Amiga IFF ILBM colour map, 32 entries" or "Amiga IFF ILBM, 6 planes
        // HAM".
        if (options.decode.colorMap && description.colorMapOnly)
            std::snprintf(name, sizeof(name), "%s colour map, %d %s", inputFormats[0].name,
                int(description.colorMapEntries),
                description.colorMapEntries == 1 ? "entry" : "entries");
        else
            std::snprintf(name, sizeof(name), "%s, %d %s%s", inputFormats[0].name,
                int(iffInfo.planes), iffInfo.planes == 1 ? "plane" : "planes",
                iffInfo.ham ? " HAM" : "");
        FillInfo(*info, inputFormats[0], name);
        // The extension can be dereferenced here because describe stays false when the message is
        // null.
        if (options.describe)
            AddDescription(*extension, description, options.decode.display,
                options.decode.colorMap);
        return B_OK;
    }

    // Tried only after the ILBM check has failed; IsBitmapStream returns to offset 0 by itself.
    if (!IsBitmapStream(source))
        return B_NO_TRANSLATOR;
    FillInfo(*info, inputFormats[1], inputFormats[1].name);
    return B_OK;
}

status_t TranslateStream(BPositionIO* source, const translator_info* info, BMessage* extension,
    uint32 requestedType, BPositionIO* destination)
{
    const CallOptions options = ReadCallOptions(extension);
    if (requestedType == 0)
        requestedType = kBitmapType;
    if (info->type == kIlbmType && requestedType == kBitmapType) {
        // With every option at its plain value, the simpler overload does the work. planeValues
        // needs no test, since it is never set without indices.
        if (!options.decode.alpha && !options.decode.indices && !options.decode.display
            && !options.decode.colorMap && !options.decode.ocsColors
            && options.decode.threads == 1)
            return ProcessChunks(source, destination, nullptr) ? B_OK : B_NO_TRANSLATOR;
        DecodedImage image;
        HeaderNotice notice;
        // Indices are on only when there is a message, so the context handed to AddDecodedImage is
        // never null. Without indices the notice stays empty and the message is not written to.
        if (options.decode.indices)
            notice = { AddDecodedImage, extension };
        return ProcessChunks(source, destination, options.decode, &image, notice)
            ? B_OK
            : B_NO_TRANSLATOR;
    }
    if (info->type == kBitmapType && requestedType == kIlbmType) {
        // Read once: a change during the conversion applies to the next one.
        const EncodeOptions encodeOptions = ReadEncodeOptions(extension);
        // Compared with 1, as the settings view does, so the check box and the conversion agree on
        // any stored value.
        const Compression compression = compression_setting.load(std::memory_order_relaxed) == 1
            ? Compression::kByteRun1
            : Compression::kNone;
        return WriteIff(source, destination, compression, encodeOptions) ? B_OK : B_NO_TRANSLATOR;
    }
    // A request for the type that the source already has ends here, as does any pair of types not
    // handled above.
    return B_NO_TRANSLATOR;
}

} // namespace

extern "C" {

// A const at namespace scope has internal linkage by default in C++; the extern declarations in
// exports.h are what make these symbols visible to the host.
const char translatorName[] = "Tarnwick";
const char translatorInfo[] = "Tarnwick: Amiga IFF ILBM images to and from Be bitmaps, "
                              "by the Tarnwick developers";
const int32 translatorVersion = 202;

// IdentifyStream relies on this order, taking entry 0 for an ILBM and entry 1 for a Be bitmap;
// swapping them would put the wrong type in the record.
const translation_format inputFormats[3] = { kIlbmFormat, kBitmapFormat, kEndOfFormats };
const translation_format outputFormats[3] = { kBitmapFormat, kIlbmFormat, kEndOfFormats };

status_t Identify(BPositionIO* source, const translation_format*, BMessage* ioExtension,
    translator_info* info, uint32 requestedType)
{
    // The extension is left out of the test because a null one is allowed and means default
    // options. The format hint is not used.
    return RunEntryPoint(source != nullptr && info != nullptr,
        [&] { return IdentifyStream(source, ioExtension, info, requestedType); });
}

status_t Translate(BPositionIO* source, const translator_info* info, BMessage* ioExtension,
    uint32 requestedType, BPositionIO* destination)
{
    return RunEntryPoint(source != nullptr && info != nullptr && destination != nullptr,
        [&] { return TranslateStream(source, info, ioExtension, requestedType, destination); });
}

status_t MakeConfig(BMessage*, BView** view, BRect* extent)
{
    // Does not go through RunEntryPoint, because it answers with statuses of its own, such as
    // B_BAD_VALUE, instead of B_NO_TRANSLATOR.
    return MakeCompressionConfig<IFFConfigView>(view, extent);
}

} // extern "C"
