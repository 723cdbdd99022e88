#include "translator.h"

#include "addon/call_records.h"
#include "addon/encode_options.h"
#include "decoder/pbm_decoder.h"
#include "encoder/pbm_encoder.h"
#include "formats/options.h"
#include "formats/pbm.h"

#include <cstdio>

template class CompressionConfigView<pbm_compression_setting>;

namespace {

constexpr uint32 kBitmapType = B_TRANSLATOR_BITMAP;

constexpr const translation_format& kBitmapFormat = kPbmBitmapFormat;

status_t IdentifyStream(BPositionIO* source, BMessage* extension, translator_info* info,
    uint32 requestedType)
{
    if (requestedType != 0 && requestedType != kBitmapType && requestedType != kPbmId)
        return B_NO_TRANSLATOR;
    PbmInfo pbm;
    const bool describe = extension != nullptr && FindFlag(*extension, options::kDescribe);
    if (ReadPbmInfo(source, pbm, describe)) {
        const translation_format& format = pbm.form == kPbmId ? kPbmFormat : kAcbmFormat;
        // Room for the longest name; the record keeps what fits.
        char name[B_MIME_STRING_LENGTH + 32];
        const char* const formatName = format.name;
        std::snprintf(name, sizeof(name), "%s, %d %s%s", formatName, int(pbm.header.nPlanes),
            pbm.header.nPlanes == 1 ? "plane" : "planes", pbm.ham ? " HAM" : "");
        FillInfo(*info, format, name);
        // Asked to describe, the add-on adds the facts the ILBM add-on adds
        // of an ILBM; PBM and ACBM have no line palettes.
        if (describe) {
            const IlbmDescription description { pbm.header, pbm.ham, pbm.extraHalfBrite,
                pbm.colorMapEntries, false, std::move(pbm.extras), false };
            AddDescription(*extension, description, false);
        }
        return B_OK;
    }
    // Not PBM or ACBM: a Be bitmap header is looked for at the start of the
    // stream, as the ILBM add-on looks for it.
    if (!IsBitmapStream(source))
        return B_NO_TRANSLATOR;
    FillInfo(*info, kBitmapFormat, kBitmapFormat.name);
    return B_OK;
}

status_t TranslateStream(BPositionIO* source, const translator_info* info, BMessage* extension,
    uint32 requestedType, BPositionIO* destination)
{
    if (requestedType == 0)
        requestedType = kBitmapType;
    if ((info->type == kPbmId || info->type == kAcbmId) && requestedType == kBitmapType) {
        const DecodeOptions options = ReadDecodeOptions(extension);
        DecodedImage image;
        HeaderNotice notice;
        if (options.indices)
            notice = { AddDecodedImage, extension };
        return DecodePbm(source, destination, options, &image, notice) ? B_OK : B_NO_TRANSLATOR;
    }
    if (info->type == kBitmapType && requestedType == kPbmId) {
        // Read once: a change during the conversion applies to the next one.
        const EncodeOptions options = ReadEncodeOptions(extension);
        const Compression compression
            = pbm_compression_setting.load(std::memory_order_relaxed) == 1
            ? Compression::kByteRun1
            : Compression::kNone;
        return WritePbm(source, destination, compression, options) ? B_OK : B_NO_TRANSLATOR;
    }
    return B_NO_TRANSLATOR;
}

} // namespace

status_t PbmIdentify(BPositionIO* source, const translation_format*, BMessage* extension,
    translator_info* info, uint32 requestedType)
{
    return RunEntryPoint(source != nullptr && info != nullptr,
        [&] { return IdentifyStream(source, extension, info, requestedType); });
}

status_t PbmTranslate(BPositionIO* source, const translator_info* info, BMessage* extension,
    uint32 requestedType, BPositionIO* destination)
{
    return RunEntryPoint(source != nullptr && info != nullptr && destination != nullptr,
        [&] { return TranslateStream(source, info, extension, requestedType, destination); });
}

status_t PbmMakeConfig(BMessage*, BView** view, BRect* extent)
{
    return MakeCompressionConfig<PbmConfigView>(view, extent);
}
