/*
 * Names the image that each file holds and, with -v, prints its facts. ParseIdentifyCommand fills
 * the command; RunIdentifyCommand opens and probes one file after another, reports a failure and
 * goes on. A CAT or LIST goes to PrintCollection, which prints it image by image. Both paths share
 * PrintDetails, which picks the printer for the image's format and passes the indent down. The
 * functions ending in Text turn single facts into words and print nothing themselves.
 */
#include "identify_command.h"

#include "cli.h"
#include "host/conversion/image_probe.h"
#include "host/conversion/stream_keeping.h"
#include "host/files/input_file.h"
#include "host/process/interruption.h"

#include <cmath>
#include <cstdio>
#include <string>

const char* const kIdentifyHelp = R"TEXT(usage: tarnwick identify [-v] [-q] FILE...

Prints one line per file, "FILE: NAME (MIME)", as the add-on whose answer
ranks highest names it; an IFF CAT or LIST of images gets "FILE: IFF CAT of
N images (MIME)" and a line "  image K: NAME" for each. A file that is none
of the images Tarnwick reads (ILBM, PBM and ACBM images, Be bitmap streams,
PNG, JPEG, GIF, WebP and netpbm images) gets a line on standard error, and
the exit status is then 1. FILE may be - for standard input, and -- ends
the options, for names that begin with -.

  -v, --verbose          also print the add-on that answered when it is not
                         the first loaded (Tarnwick), the size in pixels,
                         and for an ILBM, PBM or ACBM its
                         plane count, HAM or Extra-Half-Brite, a line
                         palette (read, as convert reads it, by the Amiga
                         display's rules), mask,
                         compression, colour map entries, pixel aspect,
                         the texts (name, author, annotation, copyright),
                         display mode with its bits by name, dots per
                         inch, hot spot and colour cycling ranges; for a
                         Be bitmap its colour space, for a PNG its colour
                         type; for a JPEG, GIF, WebP or netpbm image its
                         colours, bits a sample and coding, a JPEG's EXIF
                         orientation and whether a WebP is animated
  -q, --quiet            print no notes (such as the hint before an image is
                         read from a terminal); failures still print
)TEXT";

namespace {

bool IsVerbose(const std::string& argument)
{
    return argument == "-v" || argument == "--verbose";
}

bool IsQuiet(const std::string& argument)
{
    return argument == "-q" || argument == "--quiet";
}

int IdentifyUsageError(const std::string& message)
{
    return CommandUsageError("identify", kIdentifyHelp, message);
}

// A side in pixels. Be bitmap bounds are floats, so a side may be
// fractional or, from infinite bounds, not a number at all.
std::string SideText(double pixels)
{
    // Has to come first: infinity equals its own floor and would otherwise be printed as a whole
    // number.
    if (!std::isfinite(pixels))
        return "not finite";
    char text[64];
    // Whole sides print without decimals, as "320", others with up to nine significant digits, as
    // "20.5". The largest float has 39 digits before the point, which `text` can hold.
    std::snprintf(text, sizeof(text), pixels == std::floor(pixels) ? "%.0f" : "%.9g", pixels);
    return text;
}

// A value above 3 is shown as its number, so that a file with an odd header can still be
// described.
std::string MaskText(const IlbmFacts& ilbm)
{
    switch (ilbm.masking) {
    case 0:
        return "none";
    case 1:
        return "mask plane";
    case 2:
        return "transparent colour " + std::to_string(ilbm.transparentColor);
    case 3:
        return "lasso";
    }
    return "unknown kind " + std::to_string(ilbm.masking);
}

// The bits of a CAMG word by the names that the Amiga's graphics library
// gives them; the upper half, when set, names the monitor.
struct DisplayModeBit {
    uint32 bit;
    const char* name;
};

// The names print in this order, highest bit first. Bits 0x0200, 0x0010 and 0x0001 have no row, so
// DisplayModeText shows them as other bits.
constexpr DisplayModeBit kDisplayModeBits[] = {
    { 0x8000, "HIRES" },
    { 0x4000, "SPRITES" },
    { 0x2000, "VP_HIDE" },
    { 0x1000, "EXTENDED_MODE" },
    { 0x0800, "HAM" },
    { 0x0400, "DUALPF" },
    { 0x0100, "GENLOCK_AUDIO" },
    { 0x0080, "EXTRA_HALFBRITE" },
    { 0x0040, "PFBA" },
    { 0x0020, "SUPERHIRES" },
    { 0x0008, "DOUBLESCAN" },
    { 0x0004, "LACE" },
    { 0x0002, "GENLOCK_VIDEO" },
};

// Indexed by the upper half of the mode. Entry 5 is null, so that monitor prints as "monitor 5";
// entry 0 is not looked up, since an upper half of 0 prints no monitor at all.
constexpr const char* kMonitorNames[] = { nullptr, "NTSC", "PAL", "VGA", "A2024", nullptr,
    "EURO72", "EURO36", "SUPER72", "DBLNTSC", "DBLPAL" };

// Gives the word in hexadecimal, then its parts: 0x00028804 becomes "0x00028804 (HIRES, HAM, LACE,
// PAL monitor)".
std::string DisplayModeText(uint32 mode)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", unsigned(mode));
    std::string names;
    // Starts as the lower half and loses each bit that the table names. What is left is printed as
    // a number, so no set bit goes unmentioned.
    uint32 unnamed = mode & 0xFFFF;
    for (const DisplayModeBit& bit : kDisplayModeBits) {
        if ((mode & bit.bit) == 0)
            continue;
        names += names.empty() ? "" : ", ";
        names += bit.name;
        unnamed &= ~bit.bit;
    }
    if (unnamed != 0) {
        char other[32];
        std::snprintf(other, sizeof(other), "%sother bits 0x%04X", names.empty() ? "" : ", ",
            unsigned(unnamed));
        names += other;
    }
    if (const uint32 monitor = mode >> 16; monitor != 0) {
        names += names.empty() ? "" : ", ";
        const size_t count = sizeof(kMonitorNames) / sizeof(kMonitorNames[0]);
        // The bound is tested before the entry is read, as the number comes from the file and may
        // be anything up to 0xFFFF.
        if (monitor < count && kMonitorNames[monitor] != nullptr)
            names += std::string(kMonitorNames[monitor]) + " monitor";
        else
            names += "monitor " + std::to_string(monitor);
    }
    return names.empty() ? std::string(text) + " (no bits set)" : std::string(text) + " (" + names + ")";
}

// Prints a line only for what the file holds; a missing text or chunk leaves no trace, unlike the
// mask or colour map in PrintIlbmDetails, which say "none".
void PrintIlbmExtras(const IlbmExtras& extras, const char* indent)
{
    static constexpr const char* kTextLabels[kIlbmTextKinds] = { "name", "author", "annotation",
        "copyright" };
    for (size_t kind = 0; kind < kIlbmTextKinds; ++kind) {
        // The text comes from the file in the Amiga's encoding, so it goes through IlbmTextAsUtf8
        // first and PrintableText second.
        if (extras.texts[kind])
            std::printf("%s%s: %s\n", indent, kTextLabels[kind], PrintableText(IlbmTextAsUtf8(*extras.texts[kind])).c_str());
    }
    if (extras.displayMode)
        std::printf("%sdisplay mode: %s\n", indent, DisplayModeText(*extras.displayMode).c_str());
    if (extras.dpi)
        std::printf("%sdots per inch: %d x %d\n", indent, int(extras.dpi->x), int(extras.dpi->y));
    if (extras.grab)
        std::printf("%shot spot: %d, %d\n", indent, int(extras.grab->x), int(extras.grab->y));
    // Speeds in steps a second: a rate of 16384 is 60.
    const auto rateSpeed = [](int16 rate) { return double(rate) * 60 / 16384; };
    // A rate of 8192 prints as 30 steps a second. Bit 0 of the flags adds "active" and bit 1
    // "reverse", so flags of 3 print both after the number.
    for (const ColorRange& range : extras.colorRanges)
        std::printf("%scolour range (CRNG): registers %d to %d, rate %d (%.4g steps a second), "
                    "flags %d%s%s\n",
            indent, int(range.low), int(range.high), int(range.rate), rateSpeed(range.rate),
            int(range.flags), (range.flags & 1) != 0 ? ", active" : "",
            (range.flags & 2) != 0 ? ", reverse" : "");
    for (const CycleRange& range : extras.cycleRanges) {
        // Joins the two parts of the delay into microseconds: 0 s and 50000 us give 1e6 / 50000 =
        // 20 steps a second. The factor 1e6 makes the sum a double, so large seconds do not
        // overflow.
        const double micros = double(range.seconds) * 1e6 + range.microseconds;
        std::printf("%scolour range (CCRT): registers %d to %d, direction %d, %d s %d us a step",
            indent, int(range.start), int(range.end), int(range.direction), int(range.seconds),
            int(range.microseconds));
        // A delay of zero has no speed and would divide by zero, so the line then ends after the
        // raw numbers.
        if (micros > 0)
            std::printf(" (%.4g steps a second)", 1e6 / micros);
        std::printf("\n");
    }
    for (const DrngRange& range : extras.drngRanges) {
        // The cells are kept as raw bytes, so their number is the size divided by the bytes of one
        // cell.
        const int colorCells = int(range.colorCells.size() / kDrngColorCellBytes);
        const int registerCells = int(range.registerCells.size() / kDrngRegisterCellBytes);
        std::printf("%scolour range (DRNG): registers %d to %d, rate %d (%.4g steps a second), "
                    "flags %d, %d colour %s, %d register %s\n",
            indent, int(range.min), int(range.max), int(range.rate), rateSpeed(range.rate),
            int(range.flags), colorCells, colorCells == 1 ? "cell" : "cells", registerCells,
            registerCells == 1 ? "cell" : "cells");
    }
}

// Expects the facts of an ILBM, PBM or ACBM. HAM goes before Extra-Half-Brite when both are set,
// while changes by line are added to whichever is printed.
void PrintIlbmDetails(const IlbmFacts& ilbm, const char* indent)
{
    std::printf("%splanes: %d%s%s\n", indent, int(ilbm.planes),
        ilbm.ham ? ", HAM" : ilbm.extraHalfBrite ? ", Extra-Half-Brite" : "",
        ilbm.linePalette ? ", registers changed line by line" : "");
    std::printf("%smask: %s\n", indent, MaskText(ilbm).c_str());
    // Null marks a kind without a name here, which is then printed as its number.
    const char* compression = ilbm.compression == 0 ? "none"
        : ilbm.compression == 1                     ? "ByteRun1"
                                                    : nullptr;
    if (compression != nullptr)
        std::printf("%scompression: %s\n", indent, compression);
    else
        std::printf("%scompression: unknown kind %d\n", indent, int(ilbm.compression));
    if (ilbm.colorMapEntries == 0)
        std::printf("%scolour map: none\n", indent);
    else
        std::printf("%scolour map: %d %s\n", indent, int(ilbm.colorMapEntries),
            ilbm.colorMapEntries == 1 ? "entry" : "entries");
    // xAspect:yAspect is a pixel's width to its height; 0 in either says
    // nothing.
    if (ilbm.xAspect == 0 || ilbm.yAspect == 0)
        std::printf("%spixel aspect: not given\n", indent);
    else
        std::printf("%spixel aspect: %d:%d (width:height)\n", indent, int(ilbm.xAspect),
            int(ilbm.yAspect));
    PrintIlbmExtras(ilbm.extras, indent);
}

void PrintRasterDetails(const RasterHeader& raster, const char* indent)
{
    // Stays empty when there is nothing to add, as for a GIF that is not interlaced. The same
    // `interlaced` flag means progressive for a JPEG.
    const char* layout = "";
    if (raster.kind == RasterKind::kJpeg)
        layout = raster.interlaced ? ", progressive" : ", sequential";
    else if (raster.kind == RasterKind::kGif && raster.interlaced)
        layout = ", interlaced";
    else if (raster.kind == RasterKind::kWebp)
        layout = raster.lossless ? ", lossless" : ", lossy";
    else if (raster.kind == RasterKind::kNetpbm)
        layout = raster.plain ? ", plain (text)" : ", raw";
    // A GIF's depth is that of its colour index, hence "a pixel"; for the other kinds it is the
    // depth of one component, "a sample".
    std::printf("%scolour type: %s, %d %s a %s%s\n", indent, RasterColorsName(raster.colors),
        raster.bitDepth, raster.bitDepth == 1 ? "bit" : "bits",
        raster.kind == RasterKind::kGif ? "pixel" : "sample", layout);
    // EXIF orientation 1 is the normal, upright one and needs no line.
    if (raster.kind == RasterKind::kJpeg && raster.orientation != 1)
        std::printf("%sorientation: EXIF %d, applied\n", indent, raster.orientation);
    if (raster.animated)
        std::printf("%sanimated: the first frame is converted\n", indent);
}

// `format` decides which part of the facts is read: `ilbm`, `colors`, `png` or `raster`. A new
// format needs its own case here, or only its size is printed.
void PrintDetails(const ImageFacts& facts, const char* indent)
{
    std::printf("%ssize: %s x %s pixels\n", indent, SideText(facts.width).c_str(),
        SideText(facts.height).c_str());
    switch (facts.format) {
    case ImageFormat::kIlbm:
    case ImageFormat::kPbm:
    case ImageFormat::kAcbm:
        PrintIlbmDetails(facts.ilbm, indent);
        break;
    case ImageFormat::kBitmap:
        std::printf("%scolour space: %s\n", indent, ColorSpaceName(facts.colors));
        break;
    case ImageFormat::kPng:
        std::printf("%scolour type: %s, %d %s a sample%s\n", indent,
            PngColorTypeName(facts.png.colorType), facts.png.bitDepth,
            facts.png.bitDepth == 1 ? "bit" : "bits",
            facts.png.interlaced ? ", interlaced" : "");
        break;
    case ImageFormat::kJpeg:
    case ImageFormat::kGif:
    case ImageFormat::kWebp:
    case ImageFormat::kPnm:
    case ImageFormat::kPam:
        PrintRasterDetails(facts.raster, indent);
        break;
    }
}

// A CAT or LIST: a line for the file, with the count, and one for each
// image.
void PrintCollection(const std::string& file, const ImageCollection& collection, bool verbose)
{
    const size_t count = collection.images.size();
    // Needs at least one image, since it reads front(); RunIdentifyCommand calls this only for a
    // collection that is not empty. The first image's MIME type stands for the whole group.
    std::printf("%s: IFF %s of %zu %s (%s)\n", PrintableText(file).c_str(), collection.group,
        count, count == 1 ? "image" : "images", collection.images.front().facts.info.MIME);
    for (size_t index = 0; index < count; ++index) {
        const CollectedImage& image = collection.images[index];
        // Images are counted from 1 in the output. Their details take four spaces, two more than
        // this line, to sit beneath it.
        std::printf("  image %zu: %s\n", index + 1, image.facts.info.name);
        if (verbose)
            PrintDetails(image.facts, "    ");
    }
}

} // namespace

// Options apply to every file wherever they stand, so "pic.iff -v" and "-v pic.iff" mean the same.
// On a mistake the fields already set stay set, and the usage error's status is returned.
int ParseIdentifyCommand(const std::vector<std::string>& arguments, IdentifyCommand& command)
{
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        // Only the first "--" is dropped; after it everything is a file, a second "--" included.
        if (!optionsEnded && argument == "--")
            optionsEnded = true;
        else if (!optionsEnded && IsVerbose(argument))
            command.verbose = true;
        else if (!optionsEnded && IsQuiet(argument))
            command.quiet = true;
        else if (!optionsEnded && argument.size() > 1 && argument[0] == '-')
            return IdentifyUsageError("unknown option '" + argument + "' for identify");
        else
            command.files.push_back(argument);
    }
    if (command.files.empty())
        return IdentifyUsageError("identify needs at least one file");
    return kExitSuccess;
}

// One bad file does not stop the others: it sets the status, which no later success sets back.
// With -v, `addons` must hold at least one add-on, since its first is read.
int RunIdentifyCommand(const AddonRoster& addons, const IdentifyCommand& command)
{
    int status = kExitSuccess;
    for (const std::string& file : command.files) {
        // Asked before each file, so that an interruption takes effect between files in a long
        // list.
        EndIfInterrupted();
        // Declared inside the loop so that each file starts with empty facts and an empty
        // collection; a collection left from an earlier file would be printed again for this one.
        InputFile input;
        ImageFacts facts;
        ImageCollection collection;
        std::string error;
        const TerminalHint hint = command.quiet ? TerminalHint::kNone : TerminalHint::kShown;
        // The probe runs only when the file has opened. Both calls take the same `error`, so one
        // report serves either failure.
        if (!input.Open(file, error, KeepingForImages(UINT64_MAX), hint)
            || !ProbeImage(addons, input.Stream(), facts, error, true, &collection)) {
            EndIfInterrupted();
            ReportFailure(file, error);
            status = kExitFailure;
            continue;
        }
        // Images in the collection mark a CAT or LIST, which has been printed in full by the
        // `continue`; an empty one means a single image, described by `facts`.
        if (!collection.images.empty()) {
            PrintCollection(file, collection, command.verbose);
            continue;
        }
        std::printf("%s: %s (%s)\n", PrintableText(file).c_str(), facts.info.name,
            facts.info.MIME);
        // The first add-on loaded is the one a host of one add-on asks;
        // another that answered is named.
        if (command.verbose && facts.addon != nullptr
            && facts.addon != addons.addons.front().get())
            std::printf("  add-on: %s, version %d\n", facts.addon->name, int(facts.addon->version));
        // Two spaces set the details beneath the file's own line and level with the add-on line.
        if (command.verbose)
            PrintDetails(facts, "  ");
    }
    return status;
}
