// The PBM add-on: PC IFF PBM and Amiga IFF ACBM images to Be bitmaps, and
// B_CMAP8 and B_GRAY1 Be bitmaps to PBM. These are its entry points and
// tables as the library's C exports (exports.cpp) hand them out, under names
// of their own so that a program may link both add-ons' code.
#pragma once

#include "TranslatorAddOn.h"
#include "addon/config_view.h"
#include "formats/pbm.h"
#include "setting.h"

// The settings view: the "Compression" check box of pbm_compression_setting.
using PbmConfigView = CompressionConfigView<pbm_compression_setting>;
extern template class CompressionConfigView<pbm_compression_setting>;

constexpr uint32 kPbmAddOnVersion = 100;

constexpr translation_format kPbmFormat = {
    kPbmId, B_TRANSLATOR_BITMAP, 0.6f, 0.8f, "image/x-iff-pbm", "IFF PBM"
};
constexpr translation_format kAcbmFormat = {
    kAcbmId, B_TRANSLATOR_BITMAP, 0.6f, 0.8f, "image/x-iff-acbm", "Amiga IFF ACBM"
};
constexpr translation_format kPbmBitmapFormat = {
    B_TRANSLATOR_BITMAP, B_TRANSLATOR_BITMAP, 0.9f, 0.7f, "image/x-be-bitmap", "Be bitmap"
};

// PBM, ACBM, Be bitmap, and the empty record that ends the table.
inline constexpr translation_format kPbmInputFormats[4] = { kPbmFormat, kAcbmFormat,
    kPbmBitmapFormat, {} };
// Be bitmap, PBM, and the empty record.
inline constexpr translation_format kPbmOutputFormats[3] = { kPbmBitmapFormat, kPbmFormat, {} };

// Identify, Translate and MakeConfig of the add-on, with the arguments and
// results of the exports.
status_t PbmIdentify(BPositionIO* source, const translation_format* hint, BMessage* extension,
    translator_info* info, uint32 requestedType);
status_t PbmTranslate(BPositionIO* source, const translator_info* info, BMessage* extension,
    uint32 requestedType, BPositionIO* destination);
status_t PbmMakeConfig(BMessage* extension, BView** view, BRect* extent);
