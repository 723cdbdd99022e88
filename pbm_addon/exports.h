// The PBM add-on's exported symbols, in one C-linkage block: the same eight
// as every Tarnwick add-on's. Nothing else in the library is visible.
#pragma once

#include "TranslatorAddOn.h"

#define TARNWICK_PBM_EXPORT __attribute__((visibility("default")))

extern "C" {

TARNWICK_PBM_EXPORT extern const char translatorName[];
TARNWICK_PBM_EXPORT extern const char translatorInfo[];
TARNWICK_PBM_EXPORT extern const int32 translatorVersion;
TARNWICK_PBM_EXPORT extern const translation_format inputFormats[4];
TARNWICK_PBM_EXPORT extern const translation_format outputFormats[3];

TARNWICK_PBM_EXPORT status_t Identify(BPositionIO* source, const translation_format* hint,
    BMessage* extension, translator_info* info, uint32 requestedType);
TARNWICK_PBM_EXPORT status_t Translate(BPositionIO* source, const translator_info* info,
    BMessage* extension, uint32 requestedType, BPositionIO* destination);
TARNWICK_PBM_EXPORT status_t MakeConfig(BMessage* extension, BView** view, BRect* extent);

} // extern "C"
