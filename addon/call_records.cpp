/*
 * Carries facts between BMessages, the decoder's structures and the identification record. Options
 * are read out of the extension message when a call starts, while descriptions and the decoded
 * colour space and palette are written back into it through helpers that replace a field instead
 * of adding to it. The stream check and the filling of the record serve identification. Nothing is
 * kept between calls: all state lives in the caller's message, record or stream.
 */
#include "call_records.h"

#include "formats/be_bitmap.h"
#include "formats/ilbm_extras.h"
#include "formats/options.h"
#include "formats/stream.h"

#include <cstdio>
#include <cstring>
#include <new>

bool FindFlag(const BMessage& message, const char* name)
{
    bool value = false;
    return message.FindBool(name, &value) == B_OK && value;
}

void SetInt32(BMessage& message, const char* name, int32 value)
{
    // AddInt32 appends to a field that already exists under the name, and FindInt32 returns the
    // first entry. Without the removal, a message used for a second call would still show the
    // first call's value.
    message.RemoveName(name);
    message.AddInt32(name, value);
}

void SetBool(BMessage& message, const char* name, bool value)
{
    message.RemoveName(name);
    message.AddBool(name, value);
}

// Out of memory part way leaves the facts added so far; the call fails as
// when any allocation fails.
void AddDescription(BMessage& message, const IlbmDescription& description, bool display,
    bool colorMaps)
{
    const BitmapHeader& header = description.header;
    // Both must hold before the size is replaced: a colour map of 32 entries is then described as
    // 32 wide and 1 high. Without colorMaps, the header's w and h are given even for such a file.
    const bool colorMapOnly = colorMaps && description.colorMapOnly;
    SetInt32(message, options::described::kWidth,
        colorMapOnly ? description.colorMapEntries : int32(header.w));
    SetInt32(message, options::described::kHeight, colorMapOnly ? 1 : int32(header.h));
    SetInt32(message, options::described::kPlanes, header.nPlanes);
    SetBool(message, options::described::kHam, description.ham);
    SetBool(message, options::described::kExtraHalfBrite, description.extraHalfBrite);
    SetInt32(message, options::described::kMasking, header.masking);
    SetInt32(message, options::described::kTransparentColor, header.transparentColor);
    SetInt32(message, options::described::kCompression, header.compression);
    SetInt32(message, options::described::kXAspect, header.xAspect);
    SetInt32(message, options::described::kYAspect, header.yAspect);
    SetInt32(message, options::described::kColorMapEntries, description.colorMapEntries);
    if (display)
        SetBool(message, options::described::kLinePalette, description.linePalette);
    // The exception becomes B_NO_TRANSLATOR in RunEntryPoint, which wraps the work of the entry
    // points.
    if (!AddIlbmExtras(message, options::described::kExtras, description.extras))
        throw std::bad_alloc();
    if (colorMaps)
        SetBool(message, options::described::kColorMapOnly, description.colorMapOnly);
}

DecodeOptions ReadDecodeOptions(const BMessage* message)
{
    DecodeOptions decode;
    if (message == nullptr)
        return decode;
    decode.alpha = FindFlag(*message, options::kAlpha);
    decode.indices = FindFlag(*message, options::kIndices);
    // kPlaneValues counts only together with kIndices; alone it is ignored.
    decode.planeValues = decode.indices && FindFlag(*message, options::kPlaneValues);
    decode.display = FindFlag(*message, options::kDisplay);
    decode.ocsColors = FindFlag(*message, options::kOcsColors);
    int32 threads = 1;
    // The comparison is made while the count is still signed. Cast first, -1 would become
    // 4294967295 threads.
    if (message->FindInt32(options::kThreads, &threads) == B_OK && threads > 1)
        decode.threads = unsigned(threads);
    return decode;
}

void AddDecodedImage(void* context, const DecodedImage& image)
{
    // The cast is unchecked, so whoever registers this function must pass a non-null BMessage as
    // the context.
    BMessage& message = *static_cast<BMessage*>(context);
    SetInt32(message, options::kColorSpace, int32(image.colors));
    if (image.colors == B_CMAP8) {
        message.RemoveName(options::kPalette);
        // Only the entries in use are sent, so the receiver can tell their number from the field's
        // size.
        message.AddData(options::kPalette, B_RAW_TYPE, image.palette.data(),
            ssize_t(image.paletteEntries * sizeof(ColorRegister)));
    }
}

void FillInfo(translator_info& info, const translation_format& format, const char* name)
{
    info.type = format.type;
    info.group = format.group;
    info.quality = format.quality;
    info.capability = format.capability;
    // Clears the whole array, so that no old bytes remain after the terminator; snprintf then cuts
    // a name that is too long and still terminates it.
    std::memset(info.name, 0, sizeof(info.name));
    std::snprintf(info.name, sizeof(info.name), "%s", name);
    std::memcpy(info.MIME, format.MIME, sizeof(info.MIME));
}

bool IsBitmapStream(BPositionIO* source)
{
    // Callers may already have read from the stream in search of another format, so its position
    // cannot be relied on.
    source->Seek(0, SEEK_SET);
    unsigned char headerBytes[kBitmapHeaderBytes];
    // The bytes are decoded only after all of them were read; a shorter stream gives false.
    return ReadExactly(source, headerBytes, sizeof(headerBytes))
        && IsValidBitmapHeader(DecodeBitmapHeader(headerBytes), SizeEquation::kRowsTimesRowBytes);
}
