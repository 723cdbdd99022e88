// ILBM to PNG through the add-on: the smallest PNG that holds the image
// exactly, and what a damaged ILBM still holds.
//
// A palette image (1 to 8 planes, neither HAM nor with a mask plane) becomes
// an indexed PNG of its own palette and indices, at the least bit depth that
// holds its plane count, with the transparent colour's entry at alpha 0. A
// mask plane, or the transparent colour of a HAM image, gives RGBA; anything
// else RGB. The pixel aspect goes into pHYs. Opaque output is 8-bit RGB
// without pHYs, the same bytes as a Be bitmap of the image made into a PNG.
#pragma once

#include "host/conversion/addon_loader.h"
#include "host/conversion/image_probe.h"
#include "png/png_writer.h"

#include <optional>
#include <string>

enum class IlbmPngKind { kIndexed, kRgb, kRgba };

struct IlbmPngPlan {
    IlbmPngKind kind = IlbmPngKind::kRgb;
    uint8 bitDepth = 8;                    // indexed: bits an index
    std::optional<uint8> transparentIndex; // indexed: the entry of alpha 0
    std::optional<PngPhysicalSize> physicalSize;
};

// The PNG that holds an image of these facts exactly.
IlbmPngPlan PlanIlbmPng(const IlbmFacts& ilbm);

// The pHYs chunk for a pixel of xAspect:yAspect (width to height): PNG's
// pixel is as wide as its pixels per unit in y over those in x. None for a
// square pixel or an aspect that says nothing (0 in either).
std::optional<PngPhysicalSize> PixelAspectChunk(int32 xAspect, int32 yAspect);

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
