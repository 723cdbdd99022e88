// What an Amiga picture made from a PNG is asked to be: the records that a
// conversion's options name.
#pragma once

#include "SupportDefs.h"

#include <optional>

enum class AmigaColors {
    kNone,      // not an Amiga picture: the PNG streams through as before
    kPalette,   // an adaptive palette of at most 2^planes colours
    kHalfBrite, // Extra-Half-Brite: 32 registers and their half-bright twins
    kHam6,
    kHam8,
    kSham,      // HAM6 with 16 registers of its own on every line (SHAM)
};

// A pixel aspect, xAspect : yAspect as the BMHD stores them.
struct PixelAspect {
    uint8 x;
    uint8 y;
};

// The most planes of a palette picture for the original chipset.
constexpr uint32 kOcsMaxPlanes = 5;

// The chipset that is to show the picture: OCS and ECS have 12-bit colour
// registers, AGA 24-bit ones.
enum class AmigaChipset {
    kOcs,
    kEcs, // adds SUPERHIRES
    kAga,
};

// The horizontal resolution of the display mode that the CAMG names.
enum class AmigaResolution {
    kLores,      // 320 pixels a line
    kHires,      // 640 (CAMG HIRES)
    kSuperHires, // 1280 (CAMG SUPERHIRES; ECS and AGA)
};

struct AmigaOutput {
    AmigaColors colors = AmigaColors::kNone;
    uint32 planes = 8;        // kPalette only, 1 to 8 (5 with ocs)
    // kPalette: exactly `planes` planes, as a screen of a fixed depth needs
    // them, instead of the least that hold the colours.
    bool exactPlanes = false;
    bool ocs = false;         // 12-bit colour, every component n * 17
    bool transparent = false; // alpha below 50 % becomes a transparent colour
    // kPalette, kHalfBrite, kHam8: registers changed from line to line (PCHG).
    bool linePalettes = false;
    // The BMHD aspect of any ILBM made from a PNG, given on the command
    // line or implied by the display mode; otherwise a PNG's pHYs,
    // otherwise 1:1.
    std::optional<PixelAspect> aspect;
    // The display mode asked for: its CAMG bits (HIRES, SUPERHIRES, LACE),
    // which replace those that an ILBM made into the PNG kept.
    bool modeGiven = false;
    uint32 modeBits = 0;
};
