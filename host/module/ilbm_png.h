// ILBM to PNG through the add-on: the smallest PNG that holds the image
// exactly, and what a damaged ILBM still holds.
//
// A palette image (1 to 8 planes, neither HAM nor with a mask plane) becomes
// an indexed PNG of its own palette and indices, at the least bit depth that
// holds its plane count, with the transparent colour's entry at alpha 0. A
// mask plane, or the transparent colour of a HAM image, gives RGBA; anything
// else RGB. The pixel aspect goes into pHYs; when it is square or not
// given, a DPI chunk does, in pixels per metre (the aspect wins, since it
// shapes the image). NAME, AUTH, ANNO and "(c) " become the PNG texts
// Title, Author, Description and Copyright (tEXt, or iTXt for UTF-8 text
// beyond Latin-1), and the display mode, DPI, GRAB and colour ranges go
// into one "ilBm" chunk (ilbm_extras.h). Opaque output is 8-bit RGB
// without pHYs or any of these, the same bytes as a Be bitmap of the image
// made into a PNG.
#pragma once

#include "host/conversion/addon_loader.h"
#include "host/conversion/image_probe.h"
#include "png/png_writer.h"

#include <optional>
#include <string>
#include <vector>

enum class IlbmPngKind { kIndexed, kRgb, kRgba };

struct IlbmPngPlan {
    IlbmPngKind kind = IlbmPngKind::kRgb;
    uint8 bitDepth = 8;                    // indexed: bits an index
    std::optional<uint8> transparentIndex; // indexed: the entry of alpha 0
    std::optional<PngPhysicalSize> physicalSize;
    std::vector<PngAncillaryChunk> ancillary; // texts and the ilBm chunk
};

// The PNG keywords of the ILBM texts, in the order of IlbmExtras::texts.
constexpr const char* kPngTextKeywords[kIlbmTextKinds] = { "Title", "Author", "Description",
    "Copyright" };

// The PNG that holds an image of these facts exactly.
IlbmPngPlan PlanIlbmPng(const IlbmFacts& ilbm);

// The pHYs chunk for a pixel of xAspect:yAspect (width to height): PNG's
// pixel is as wide as its pixels per unit in y over those in x. None for a
// square pixel or an aspect that says nothing (0 in either).
std::optional<PngPhysicalSize> PixelAspectChunk(int32 xAspect, int32 yAspect);

// The pHYs chunk, in pixels per metre, of a DPI chunk's dots per inch; none
// when either is 0.
std::optional<PngPhysicalSize> DotsPerInchChunk(const std::optional<DotsPerInch>& dpi);

// The text chunks and the ilBm chunk of the facts, in that order.
std::vector<PngAncillaryChunk> IlbmExtrasChunks(const IlbmExtras& extras);

struct IlbmPngRequest {
    bool opaque = false;
    bool salvage = false;
    PngWriteOptions png;
};

enum class IlbmPngOutcome {
    kConverted,
    kSalvaged, // a PNG of the complete rows; `message` says how many and why
    kFailed,   // `message` is the PNG's own failure, or empty when decoding failed
};

// Converts the ILBM at the start of `input`, which `facts` describe, into a
// PNG at `output`'s position, in one conversion by the add-on; a salvage of
// an image without transparent pixels decodes it once before.
IlbmPngOutcome ConvertIlbmToPng(const LoadedAddon& addon, BPositionIO* input,
    const ImageFacts& facts, const IlbmPngRequest& request, BPositionIO* output,
    std::string& message);

// The facts of an ILBM that a PNG before its image data holds: the texts of
// the Title, Author, Description and Copyright keywords (the first of each;
// tEXt as Latin-1, uncompressed iTXt made Latin-1 where it fits), cut to
// kMaxIlbmTextBytes, and the ilBm chunk's facts. Compressed text and chunks
// beyond the bounds are passed over. Leaves the input where it was. False,
// with `error` set, when the input cannot be read or its ilBm chunk is
// damaged.
[[nodiscard]] bool ReadIlbmExtrasOfPng(BPositionIO* input, IlbmExtras& extras,
    std::string& error);

// The display mode bits that the pixels decide: HAM and Extra-Half-Brite.
// A display mode kept from an ILBM loses them unless the new ILBM's pixels
// are of that kind.
constexpr uint32 kPixelDisplayModeBits = kCamgHamFlag | kCamgHalfBriteFlag;

// The add-on's options that write the facts' chunks back, all but the
// display mode; false when the message ran out of memory.
[[nodiscard]] bool AddIlbmExtrasOptions(const IlbmExtras& extras, BMessage& message);
