// The exported symbols of a Tarnwick add-on, in one C-linkage block: the
// ILBM add-on defines them in addon/exports.cpp, the PBM add-on in
// pbm_addon/exports.cpp, each in a library of its own. Nothing else in
// either library is visible. Each format table ends with an empty record.
#pragma once

#include "TranslatorAddOn.h"

#define TARNWICK_EXPORT __attribute__((visibility("default")))

extern "C" {

TARNWICK_EXPORT extern const char translatorName[];
TARNWICK_EXPORT extern const char translatorInfo[];
TARNWICK_EXPORT extern const int32 translatorVersion;
TARNWICK_EXPORT extern const translation_format inputFormats[];
TARNWICK_EXPORT extern const translation_format outputFormats[];

TARNWICK_EXPORT status_t Identify(BPositionIO* source, const translation_format* hint,
    BMessage* extension, translator_info* info, uint32 requestedType);
TARNWICK_EXPORT status_t Translate(BPositionIO* source, const translator_info* info,
    BMessage* extension, uint32 requestedType, BPositionIO* destination);
// Creates the settings view and stores it, owned by the caller from then on,
// in `view`, and its bounds after sizing in `extent`. Returns B_OK;
// B_BAD_VALUE for a null `view` or `extent`, B_NO_MEMORY when the view could
// not be made (`view` is then null).
TARNWICK_EXPORT status_t MakeConfig(BMessage* extension, BView** view, BRect* extent);

} // extern "C"
