// What an input file is, and how large, learnt before any conversion work:
// every loaded add-on is asked to identify it, as the platform's roster
// asks its translators, and the answer that ranks highest (quality times
// capability) names it; the add-ons identify ILBM, PBM and ACBM images and
// Be bitmap streams, and describe an IFF image's header and palette when
// asked; the host itself recognises PNG files
// and reads the Be bitmap header and the PNG's IHDR chunk. A file that none
// of them reads is named, when its first bytes tell, as the image format or
// the IFF form it is.
#pragma once

#include "addon_loader.h"
#include "image_formats.h"
#include "formats/ilbm_extras.h"
#include "formats/png.h"
#include "formats/raster.h"

#include <string>
#include <vector>

// An IFF image's facts (ILBM, PBM or ACBM), as the add-on describes them
// from its chunks.
struct IlbmFacts {
    int32 planes = 0;
    bool ham = false;
    bool extraHalfBrite = false;
    int32 masking = 0;          // 0 none, 1 mask plane, 2 transparent colour, 3 lasso
    int32 transparentColor = 0;
    int32 compression = 0;      // 0 none, 1 ByteRun1
    int32 xAspect = 0;          // a pixel's width to its height is xAspect:yAspect
    int32 yAspect = 0;
    int32 colorMapEntries = 0;  // 0 without a CMAP
    // Described, and to be converted, by the Amiga display's rules.
    bool display = false;
    bool linePalette = false;   // by those rules: registers change from line to line
    // To be converted as the original chipset shows it (set by the
    // conversion, from its options).
    bool ocsColors = false;
    // Texts, display mode, DPI, GRAB and colour ranges, as described.
    IlbmExtras extras;
    // A palette file, a CMAP without a BODY: its image is one row, one
    // pixel an entry.
    bool colorMapOnly = false;
};

struct ImageFacts {
    ImageFormat format = ImageFormat::kPng;
    // The add-on whose answer ranked highest, which decodes the image; null
    // for a PNG, which the host reads itself.
    const LoadedAddon* addon = nullptr;
    // For IFF images and Be bitmaps: the record that that add-on's Identify
    // filled.
    // For PNG: the name and MIME type that the host gives PNG files.
    translator_info info = {};
    // Pixels across and down. A Be bitmap's bounds are floats and need not be
    // whole numbers.
    double width = 0.0;
    double height = 0.0;
    // ILBM, PBM, ACBM: what the add-on described.
    IlbmFacts ilbm;
    // Be bitmap: the header's colour space.
    color_space colors = B_NO_COLOR_SPACE;
    // PNG: its header.
    PngHeader png;
    // JPEG, GIF, WebP and netpbm: the header as their readers read it.
    RasterHeader raster;
};

// One image of a file that holds several: where its FORM lies in the file,
// header included, and what it is.
struct CollectedImage {
    off_t offset = 0;
    off_t length = 0;
    ImageFacts facts;
};

// An IFF CAT or LIST of ILBM images, in the order of the file; nested
// groups are read in place. A LIST's PROP chunks are not applied: each FORM
// stands on its own chunks.
struct ImageCollection {
    const char* group = ""; // "CAT" or "LIST"
    std::vector<CollectedImage> images;
};

// Probes `stream` from its start and leaves it at an unspecified position.
// A CAT or LIST of ILBMs fills `collection` with every image, and `facts`
// with those of the first; anything else leaves `collection` empty.
// On failure sets `error` to a one-line reason with what to do. With
// `display` the add-ons are asked to read an ILBM by the Amiga display's
// rules, as its conversion then is too. The facts borrow an add-on of
// `roster`.
[[nodiscard]] bool ProbeImage(const AddonRoster& roster, BPositionIO* stream, ImageFacts& facts,
    std::string& error, bool display = true, ImageCollection* collection = nullptr);

// The add-on that writes `output` (an ILBM or a PBM) from a Be bitmap: the
// one whose output formats list it with the highest quality times
// capability; with one add-on loaded, that one, as a host of one add-on
// always asks it. Null when none lists it.
const LoadedAddon* AddonWriting(const AddonRoster& roster, ImageFormat output);

const char* ColorSpaceName(color_space colors);   // "B_RGB32 (32-bit colour)", ...
