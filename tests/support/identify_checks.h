// A check of an add-on's Identify that both add-ons' tests make: the
// record it fills, field by field.
#pragma once

#include "TranslatorAddOn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>

// What Identify must put in the record.
struct IdentifiedAs {
    const char* name;
    uint32 type;
    float quality;
    float capability;
    const char* mime;
};

// Identifies `stream` by `identify` (an add-on's Identify), asked for
// `requested`, into a record whose bytes were all 0xA5 and whose
// translator was 4711 before, so that a field it forgets shows: it must
// answer B_OK and fill every field as `want` says, the group being the Be
// bitmap's, and leave the translator alone.
inline void ExpectIdentifiedAs(IdentifyFunction identify, std::span<const uint8> stream,
    uint32 requested, const IdentifiedAs& want)
{
    MemoryIO source(stream);
    translator_info info;
    std::memset(&info, 0xA5, sizeof(info));
    info.translator = 4711;
    ASSERT_EQ(identify(&source, nullptr, nullptr, &info, requested), B_OK);
    EXPECT_STREQ(info.name, want.name);
    EXPECT_EQ(info.type, want.type);
    EXPECT_EQ(info.group, uint32(B_TRANSLATOR_BITMAP));
    EXPECT_EQ(info.quality, want.quality);
    EXPECT_EQ(info.capability, want.capability);
    EXPECT_STREQ(info.MIME, want.mime);
    EXPECT_EQ(info.translator, 4711);
}
