// The records and codes by which a translation host and its add-ons talk.
#pragma once

#include "Rect.h"
#include "GraphicsDefs.h"
#include "SupportDefs.h"

#include <cstddef>

constexpr uint32 B_TRANSLATOR_BITMAP = FourCharCode("bits");
constexpr size_t B_MIME_STRING_LENGTH = 251;

// One format that an add-on reads or writes.
struct translation_format {
    uint32 type;
    uint32 group;
    float quality;
    float capability;
    char MIME[B_MIME_STRING_LENGTH];
    char name[B_MIME_STRING_LENGTH];
};

// What Identify found. `name` comes before `MIME` here, unlike above.
struct translator_info {
    uint32 type;
    int32 translator;
    uint32 group;
    float quality;
    float capability;
    char name[B_MIME_STRING_LENGTH];
    char MIME[B_MIME_STRING_LENGTH];
};

static_assert(offsetof(translation_format, MIME) == 16);
static_assert(offsetof(translation_format, name) == 16 + 251);
static_assert(sizeof(translation_format) == 520);
static_assert(offsetof(translator_info, name) == 20);
static_assert(offsetof(translator_info, MIME) == 20 + 251);
static_assert(sizeof(translator_info) == 524);

// The header of a Be bitmap stream, in host byte order. On the stream the
// same five fields lie big-endian in 32 bytes.
struct TranslatorBitmap {
    uint32 magic;
    BRect bounds;
    uint32 rowBytes;
    color_space colors;
    uint32 dataSize;
};

static_assert(sizeof(TranslatorBitmap) == 32);
static_assert(offsetof(TranslatorBitmap, bounds) == 4);
static_assert(offsetof(TranslatorBitmap, rowBytes) == 20);
static_assert(offsetof(TranslatorBitmap, colors) == 24);
static_assert(offsetof(TranslatorBitmap, dataSize) == 28);

class BMessage;
