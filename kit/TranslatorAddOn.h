// The symbols that a translator add-on exports and a translation host looks
// up by name, with their types.
#pragma once

#include "DataIO.h"
#include "TranslationDefs.h"

// A forward declaration is enough here, since MakeConfigFunction only passes a pointer to a BView
// pointer and needs neither the class's size nor its members.
class BView;

using IdentifyFunction = status_t (*)(BPositionIO* source, const translation_format* hint,
    BMessage* extension, translator_info* info, uint32 requestedType);
using TranslateFunction = status_t (*)(BPositionIO* source, const translator_info* info,
    BMessage* extension, uint32 requestedType, BPositionIO* destination);
using MakeConfigFunction = status_t (*)(BMessage* extension, BView** view, BRect* extent);

// These strings must match the exported symbols letter for letter, because a lookup by name gets
// no help from the compiler. As inline constants they have one definition however many sources
// include them.
inline constexpr const char* kTranslatorNameSymbol = "translatorName";
inline constexpr const char* kTranslatorInfoSymbol = "translatorInfo";
inline constexpr const char* kTranslatorVersionSymbol = "translatorVersion";
inline constexpr const char* kInputFormatsSymbol = "inputFormats";
inline constexpr const char* kOutputFormatsSymbol = "outputFormats";
inline constexpr const char* kIdentifySymbol = "Identify";
inline constexpr const char* kTranslateSymbol = "Translate";
inline constexpr const char* kMakeConfigSymbol = "MakeConfig";
