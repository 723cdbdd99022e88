// An add-on that exports every translator symbol but MakeConfig, for the
// host to refuse.

#include "TranslatorAddOn.h"

#define EXPORTED __attribute__((visibility("default")))

extern "C" {

EXPORTED extern const char translatorName[] = "Incomplete";
EXPORTED extern const char translatorInfo[] = "a translator without a settings view";
EXPORTED extern const int32 translatorVersion = 1;
EXPORTED extern const translation_format inputFormats[1] = {};
EXPORTED extern const translation_format outputFormats[1] = {};

EXPORTED status_t Identify(BPositionIO*, const translation_format*, BMessage*, translator_info*,
    uint32)
{
    return B_NO_TRANSLATOR;
}

EXPORTED status_t Translate(BPositionIO*, const translator_info*, BMessage*, uint32, BPositionIO*)
{
    return B_NO_TRANSLATOR;
}

} // extern "C"
