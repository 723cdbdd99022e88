// An add-on that passes every call on to another, the one that
// TARNWICK_FORWARD_TO names, and appends a line for each Identify and
// Translate to the file that TARNWICK_CALL_LOG names: the call and the
// fields of the extension message it was handed ("-" for none), so that
// tests can see what a host asks for.

#include "Message.h"
#include "TranslatorAddOn.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Keeps a symbol visible to dlsym even when the library is built with hidden visibility as the
// default.
#define EXPORTED __attribute__((visibility("default")))

// Counts the closing entry of type 0, so a list has room for 15 formats.
constexpr size_t kMaxFormats = 16;

extern "C" {
// These values stay as they are when no target can be loaded; otherwise LoadTarget overwrites them
// in place.
EXPORTED char translatorName[256] = "Recording";
EXPORTED char translatorInfo[256] = "forwards to another add-on";
EXPORTED int32 translatorVersion = 0;
EXPORTED translation_format inputFormats[kMaxFormats] = {};
EXPORTED translation_format outputFormats[kMaxFormats] = {};
}

namespace {

// Null until LoadTarget finds the target's function, and null for good if it has none; the
// exported functions check for that.
IdentifyFunction gIdentify = nullptr;
TranslateFunction gTranslate = nullptr;
MakeConfigFunction gMakeConfig = nullptr;

// Copies entries up to and including the one of type 0 that ends the list. A longer list is cut
// after index 14, and the last element, zero from the start, then ends it. Without the symbol the
// array is left alone.
void CopyFormats(void* handle, const char* symbol, translation_format (&formats)[kMaxFormats])
{
    const auto* source = static_cast<const translation_format*>(dlsym(handle, symbol));
    for (size_t index = 0; source != nullptr && index + 1 < kMaxFormats; ++index) {
        formats[index] = source[index];
        if (source[index].type == 0)
            break;
    }
}

// Runs when the host loads this library, before it reads the symbols.
__attribute__((constructor)) void LoadTarget()
{
    const char* path = std::getenv("TARNWICK_FORWARD_TO");
    // The target exports the same names as this library, and RTLD_LOCAL keeps them out of the
    // global scope. The handle is never closed, because the function pointers lead into the
    // target.
    void* handle = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (handle == nullptr)
        return;
    if (const auto* name = static_cast<const char*>(dlsym(handle, kTranslatorNameSymbol)))
        std::snprintf(translatorName, sizeof(translatorName), "%s", name);
    if (const auto* info = static_cast<const char*>(dlsym(handle, kTranslatorInfoSymbol)))
        std::snprintf(translatorInfo, sizeof(translatorInfo), "%s", info);
    if (const auto* version = static_cast<const int32*>(dlsym(handle, kTranslatorVersionSymbol)))
        translatorVersion = *version;
    CopyFormats(handle, kInputFormatsSymbol, inputFormats);
    CopyFormats(handle, kOutputFormatsSymbol, outputFormats);
    gIdentify = reinterpret_cast<IdentifyFunction>(dlsym(handle, kIdentifySymbol));
    gTranslate = reinterpret_cast<TranslateFunction>(dlsym(handle, kTranslateSymbol));
    gMakeConfig = reinterpret_cast<MakeConfigFunction>(dlsym(handle, kMakeConfigSymbol));
}

// Writes field names only, no values. A null extension gives "Identify -", while a message without
// fields gives just "Identify".
void Record(const char* call, const BMessage* extension)
{
    std::string line = call;
    if (extension == nullptr) {
        line += " -";
    } else {
        for (int32 index = 0; index < extension->CountNames(B_ANY_TYPE); ++index) {
            const char* name = nullptr;
            type_code type = 0;
            if (extension->GetInfo(B_ANY_TYPE, index, &name, &type) == B_OK)
                line += std::string(" ") + name;
        }
    }
    const char* path = std::getenv("TARNWICK_CALL_LOG");
    // Opened for appending and closed on each call, so a line is in the file before the call is
    // passed on.
    if (FILE* log = path != nullptr ? std::fopen(path, "a") : nullptr) {
        std::fprintf(log, "%s\n", line.c_str());
        std::fclose(log);
    }
}

} // namespace

extern "C" {

EXPORTED status_t Identify(BPositionIO* source, const translation_format* hint,
    BMessage* extension, translator_info* info, uint32 requestedType)
{
    // Recorded before forwarding, so the line shows the message as the host passed it, and the
    // call is logged even when there is no target.
    Record("Identify", extension);
    return gIdentify != nullptr ? gIdentify(source, hint, extension, info, requestedType)
                                : B_NO_TRANSLATOR;
}

EXPORTED status_t Translate(BPositionIO* source, const translator_info* info,
    BMessage* extension, uint32 requestedType, BPositionIO* destination)
{
    Record("Translate", extension);
    return gTranslate != nullptr ? gTranslate(source, info, extension, requestedType, destination)
                                 : B_NO_TRANSLATOR;
}

EXPORTED status_t MakeConfig(BMessage* extension, BView** view, BRect* extent)
{
    // Passed on without a line in the log.
    return gMakeConfig != nullptr ? gMakeConfig(extension, view, extent) : B_ERROR;
}

} // extern "C"
