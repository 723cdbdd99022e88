/*
 * Gives the host the add-on's tables and entry points, passing each call on unchanged to its
 * counterpart in translator.h.
 */
#include "addon/exports.h"

#include "translator.h"

extern "C" {

// The extern declarations in exports.h give these constants external linkage; without them a const
// here would stay local to this file.
const char translatorName[] = "TarnwickPbm";
const char translatorInfo[] = "TarnwickPbm: PC IFF PBM and Amiga IFF ACBM images to Be "
                              "bitmaps, Be bitmaps to PBM, by the Tarnwick developers";
const int32 translatorVersion = kPbmAddOnVersion;

// Copied record by record, as an array cannot initialise another; the empty last one must stay.
const translation_format inputFormats[4] = { kPbmInputFormats[0], kPbmInputFormats[1],
    kPbmInputFormats[2], kPbmInputFormats[3] };
const translation_format outputFormats[3] = { kPbmOutputFormats[0], kPbmOutputFormats[1],
    kPbmOutputFormats[2] };

status_t Identify(BPositionIO* source, const translation_format* hint, BMessage* extension,
    translator_info* info, uint32 requestedType)
{
    return PbmIdentify(source, hint, extension, info, requestedType);
}

status_t Translate(BPositionIO* source, const translator_info* info, BMessage* extension,
    uint32 requestedType, BPositionIO* destination)
{
    return PbmTranslate(source, info, extension, requestedType, destination);
}

status_t MakeConfig(BMessage* extension, BView** view, BRect* extent)
{
    return PbmMakeConfig(extension, view, extent);
}

} // extern "C"
