// What the add-ons read from and write into the records of a call: the
// decoder's options as the extension message carries them, what a decode
// tells back through it, and the identification record; and how every
// entry point answers.
#pragma once

#include "Message.h"
#include "TranslatorAddOn.h"
#include "decoder/decoder.h"

// Whether `name` is a bool field holding true; a field of another type, or
// none, is off.
bool FindFlag(const BMessage& message, const char* name);

// Replaces a field of the same name, of whatever type, with an int32.
void SetInt32(BMessage& message, const char* name, int32 value);

// Replaces a field of the same name, of whatever type, with a bool.
void SetBool(BMessage& message, const char* name, bool value);

// The facts that Identify adds when asked to describe an image (the
// `tarnwick:ilbm.` fields of formats/options.h); the line palette's only
// with the display's rules, and whether the file is a colour map only when
// colour maps are asked for, which then also makes the width and height
// those of its image.
void AddDescription(BMessage& message, const IlbmDescription& description, bool display,
    bool colorMaps = false);

// Alpha, indices, the display's rules and the thread count, read once at
// the start of a call; the message may be null. A thread count below 2, or
// of another type, leaves the decode on one thread.
DecodeOptions ReadDecodeOptions(const BMessage* message);

// What a conversion asked for indices tells about its output, added to the
// BMessage at `context` just before the Be bitmap header is written (a
// HeaderNotice's function), so that a destination of the host's can take
// the palette with the header: the colour space, and for B_CMAP8 the
// palette.
void AddDecodedImage(void* context, const DecodedImage& image);

// Fills the identification record from `format`, with `name` as its name.
void FillInfo(translator_info& info, const translation_format& format, const char* name);

// Whether a Be bitmap header that passes the validity rule stands at the
// start of the stream, wherever the stream stood: it seeks to offset 0 and
// reads 32 bytes, leaving the stream after them.
[[nodiscard]] bool IsBitmapStream(BPositionIO* source);

// How every add-on's Identify and Translate run their work: without the
// streams and records they need there is nothing to translate, and no
// exception may cross into the host, so a converter that could not allocate
// reports failure like any other.
template <typename Work>
status_t RunEntryPoint(bool argumentsGiven, Work work) noexcept
{
    if (!argumentsGiven)
        return B_NO_TRANSLATOR;
    try {
        return work();
    } catch (...) {
        return B_NO_TRANSLATOR;
    }
}
