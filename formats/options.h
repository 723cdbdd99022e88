// The add-on's translation options: the fields of the extension message that
// Identify and Translate read and write. Every name is in the "tarnwick:"
// namespace. A call whose message is null, or holds none of these fields,
// behaves as if there were no options at all; the options are read once at
// the start of a call and nothing of them is kept after it.
#pragma once

#include "Message.h"
#include "ilbm_extras.h"

namespace options {

// The prefix of every field of the add-on's own.
constexpr char kPrefix[] = "tarnwick:";

// Identify, asked with kDescribe (bool, true): the add-on adds what the
// ILBM's chunks say, each an int32 unless marked bool. Replaces fields of
// the same names already in the message. The facts have names of their
// own, "tarnwick:ilbm." and the field, which no option shares: a message
// kept from Identify through a decode and an encode shapes neither.
constexpr char kDescribe[] = "tarnwick:describe";
namespace described {
constexpr char kWidth[] = "tarnwick:ilbm.width";                       // BMHD w
constexpr char kHeight[] = "tarnwick:ilbm.height";                     // BMHD h
constexpr char kPlanes[] = "tarnwick:ilbm.planes";                     // BMHD nPlanes
constexpr char kHam[] = "tarnwick:ilbm.ham";                           // bool
constexpr char kExtraHalfBrite[] = "tarnwick:ilbm.ehb";                // bool
constexpr char kMasking[] = "tarnwick:ilbm.masking";                   // BMHD masking
constexpr char kTransparentColor[] = "tarnwick:ilbm.transparentColor"; // BMHD transparentColor
constexpr char kCompression[] = "tarnwick:ilbm.compression";           // BMHD compression
constexpr char kXAspect[] = "tarnwick:ilbm.xAspect";                   // BMHD xAspect
constexpr char kYAspect[] = "tarnwick:ilbm.yAspect";                   // BMHD yAspect
constexpr char kColorMapEntries[] = "tarnwick:ilbm.cmapEntries";       // CMAP entries, 0 without
// Only when kDisplay is asked too: registers change from line to line.
constexpr char kLinePalette[] = "tarnwick:ilbm.linePalette";           // bool
// The facts beyond the pixels (ilbm_extras.h), each only when its chunk is
// there before the BODY. Texts are B_STRING_TYPE; the range fields hold one
// item a range, in the file's order; the DRNG cells are B_RAW_TYPE.
constexpr char kName[] = "tarnwick:ilbm.name";                         // NAME
constexpr char kAuthor[] = "tarnwick:ilbm.author";                     // AUTH
constexpr char kAnnotation[] = "tarnwick:ilbm.annotation";             // ANNO
constexpr char kCopyright[] = "tarnwick:ilbm.copyright";               // "(c) "
constexpr char kDisplayMode[] = "tarnwick:ilbm.displayMode";           // CAMG, the whole word
constexpr char kDpiX[] = "tarnwick:ilbm.dpiX";                         // DPI
constexpr char kDpiY[] = "tarnwick:ilbm.dpiY";
constexpr char kGrabX[] = "tarnwick:ilbm.grabX";                       // GRAB
constexpr char kGrabY[] = "tarnwick:ilbm.grabY";
constexpr char kCrngRate[] = "tarnwick:ilbm.crng.rate";                // CRNG
constexpr char kCrngFlags[] = "tarnwick:ilbm.crng.flags";
constexpr char kCrngLow[] = "tarnwick:ilbm.crng.low";
constexpr char kCrngHigh[] = "tarnwick:ilbm.crng.high";
constexpr char kCcrtDirection[] = "tarnwick:ilbm.ccrt.direction";      // CCRT
constexpr char kCcrtStart[] = "tarnwick:ilbm.ccrt.start";
constexpr char kCcrtEnd[] = "tarnwick:ilbm.ccrt.end";
constexpr char kCcrtSeconds[] = "tarnwick:ilbm.ccrt.seconds";
constexpr char kCcrtMicroseconds[] = "tarnwick:ilbm.ccrt.microseconds";
constexpr char kDrngMin[] = "tarnwick:ilbm.drng.min";                  // DRNG
constexpr char kDrngMax[] = "tarnwick:ilbm.drng.max";
constexpr char kDrngRate[] = "tarnwick:ilbm.drng.rate";
constexpr char kDrngFlags[] = "tarnwick:ilbm.drng.flags";
constexpr char kDrngColorCells[] = "tarnwick:ilbm.drng.colorCells";    // 4 bytes a cell
constexpr char kDrngRegisterCells[] = "tarnwick:ilbm.drng.registerCells"; // 2 bytes a cell
constexpr ExtrasFieldNames kExtras { { kName, kAuthor, kAnnotation, kCopyright }, kDisplayMode,
    kDpiX, kDpiY, kGrabX, kGrabY, kCrngRate, kCrngFlags, kCrngLow, kCrngHigh, kCcrtDirection,
    kCcrtStart, kCcrtEnd, kCcrtSeconds, kCcrtMicroseconds, kDrngMin, kDrngMax, kDrngRate,
    kDrngFlags, kDrngColorCells, kDrngRegisterCells };
// Added only when kColorMaps is asked too: the file is a colour map, and
// width and height are those of its image (the CMAP's entries by 1).
constexpr char kColorMapOnly[] = "tarnwick:ilbm.colorMapOnly";         // bool
} // namespace described

// Identify and Translate, ILBM to Be bitmap. kColorMaps (bool): a FORM ILBM
// that holds a CMAP of at least one register and ends without a BODY, as
// palette files are written, is a colour map, when the stream holds all of
// the FORM that its size announces (else it is an image cut short). Identify accepts it, named
// "Amiga IFF ILBM colour map, N entries"; Translate makes it a B_RGB32
// image of one row, one pixel a register, in the order of the CMAP. The Be
// bitmap header of any ILBM is then written when the BODY is reached (or
// the stream ends), not after the BMHD.
constexpr char kColorMaps[] = "tarnwick:colorMaps";

// Translate, ILBM to Be bitmap.
// kAlpha (bool): byte 3 of each B_RGB32 pixel is 255 where the pixel is
// there and 0 where the mask plane or the transparent colour says it is not.
constexpr char kAlpha[] = "tarnwick:alpha";
// kIndices (bool): a 1- to 8-plane image that is neither HAM nor masked by a
// mask plane comes out as a B_CMAP8 bitmap of its own colour indices, and
// kPalette is added. kColorSpace (int32) says which colour space the output
// has: B_CMAP8 or B_RGB32. Asked for indices, the header is written when the
// BODY chunk is reached, and both fields are added just before it, so that
// a destination that shares the message with the host can read them as
// the header arrives; they stay when the conversion fails after that.
constexpr char kIndices[] = "tarnwick:indices";
// kPlaneValues (bool), with kIndices: every 1- to 8-plane image comes out
// as a B_CMAP8 bitmap of the values its planes hold, also a HAM image (the
// raw 6- or 8-bit values, not colours), one with a mask plane (the mask
// plane is dropped: a decode with kAlpha gives it) and one whose registers
// change from line to line. kPalette is then the registers before any line
// change; a HAM image's base registers are its first 16 or 64 entries.
constexpr char kPlaneValues[] = "tarnwick:planeValues";
constexpr char kColorSpace[] = "tarnwick:colorSpace";
// kPalette (B_RAW_TYPE, 3 bytes an entry: red, green, blue). Out of a
// decode to B_CMAP8: the palette decoded with, 1 << planes entries. Into an
// encode of a B_CMAP8 bitmap: the colour map written as CMAP, 2 to 256
// entries.
constexpr char kPalette[] = "tarnwick:palette";

// Identify and Translate, ILBM to Be bitmap. kDisplay (bool): the image
// as the Amiga's display shows it, where its rules go beyond the plain
// reading: line palettes (SHAM, CTBL, BEAM, PCHG) change registers from
// line to line, in palette and HAM images alike; HAM also with 5 or 7
// planes (the missing top plane reads as 0); Extra-Half-Brite by the CAMG
// bit with 6 planes, registers 32-63 the halves of 0-31 whatever a CMAP
// holds there; 32 planes, true colour with alpha in planes 24-31 (given in
// byte 3 when kAlpha is asked); a CMYK palette where there is no CMAP.
constexpr char kDisplay[] = "tarnwick:display";

// Translate, ILBM to Be bitmap. kOcsColors (bool): the image as the
// original chipset (OCS, ECS) shows it, with 4-bit components: each
// register its upper nibble n repeated, (c >> 4) * 17, also those that a
// line palette sets, and an Extra-Half-Brite twin each 4-bit component
// halved, (n >> 1) * 17, where the plain reading and AGA halve the 8-bit
// value (c >> 1). Also the palette given with kIndices. True-colour images
// are unchanged.
constexpr char kOcsColors[] = "tarnwick:ocsColors";

// Translate, Be bitmap to ILBM (each int32).
constexpr char kPlanes[] = "tarnwick:planes";                     // 1 to 8, for a B_CMAP8 bitmap
constexpr char kDisplayMode[] = "tarnwick:displayMode";           // a CAMG chunk with this mode word
constexpr char kTransparentColor[] = "tarnwick:transparentColor"; // BMHD masking 2 with this colour
constexpr char kXAspect[] = "tarnwick:xAspect";                   // the BMHD's aspect
constexpr char kYAspect[] = "tarnwick:yAspect";
// Line palettes (B_RAW_TYPE), for a B_CMAP8 bitmap: the data of a SHAM or
// a PCHG chunk, written just before the BODY. The data must read as that
// chunk reads for the bitmap's height (a SHAM of version 0 with a whole
// set for every line or every pair of lines, a PCHG of a known
// compression and kind of change), and every change must name a
// register that the pixels can show: below 1 << planes, 32 with the
// Extra-Half-Brite bit, the 16 or 64 base registers with the HAM bit (a
// SHAM sets its 16 whatever the pixels show). A change for a line above
// or below the image, anything else, or both at once, refuses the
// conversion before anything is written.
constexpr char kSham[] = "tarnwick:sham";
constexpr char kPchg[] = "tarnwick:pchg";
// The facts beyond the pixels, written as their chunks between the CAMG
// and the BODY: the fields that Identify describes, by the same names
// without "ilbm." (the CAMG is kDisplayMode above). A field of another
// type or a value that its chunk cannot hold refuses the conversion before
// anything is written, as does a text of more than 4096 bytes or with a
// NUL inside, half of a pair (x without y), range fields of different
// counts, or more than 16 ranges of a kind.
namespace extras {
constexpr char kName[] = "tarnwick:name";
constexpr char kAuthor[] = "tarnwick:author";
constexpr char kAnnotation[] = "tarnwick:annotation";
constexpr char kCopyright[] = "tarnwick:copyright";
constexpr char kDpiX[] = "tarnwick:dpiX";
constexpr char kDpiY[] = "tarnwick:dpiY";
constexpr char kGrabX[] = "tarnwick:grabX";
constexpr char kGrabY[] = "tarnwick:grabY";
constexpr char kCrngRate[] = "tarnwick:crng.rate";
constexpr char kCrngFlags[] = "tarnwick:crng.flags";
constexpr char kCrngLow[] = "tarnwick:crng.low";
constexpr char kCrngHigh[] = "tarnwick:crng.high";
constexpr char kCcrtDirection[] = "tarnwick:ccrt.direction";
constexpr char kCcrtStart[] = "tarnwick:ccrt.start";
constexpr char kCcrtEnd[] = "tarnwick:ccrt.end";
constexpr char kCcrtSeconds[] = "tarnwick:ccrt.seconds";
constexpr char kCcrtMicroseconds[] = "tarnwick:ccrt.microseconds";
constexpr char kDrngMin[] = "tarnwick:drng.min";
constexpr char kDrngMax[] = "tarnwick:drng.max";
constexpr char kDrngRate[] = "tarnwick:drng.rate";
constexpr char kDrngFlags[] = "tarnwick:drng.flags";
constexpr char kDrngColorCells[] = "tarnwick:drng.colorCells";
constexpr char kDrngRegisterCells[] = "tarnwick:drng.registerCells";
// kDisplayMode is read as it always was, apart from these.
constexpr ExtrasFieldNames kFields { { kName, kAuthor, kAnnotation, kCopyright }, nullptr, kDpiX,
    kDpiY, kGrabX, kGrabY, kCrngRate, kCrngFlags, kCrngLow, kCrngHigh, kCcrtDirection,
    kCcrtStart, kCcrtEnd, kCcrtSeconds, kCcrtMicroseconds, kDrngMin, kDrngMax, kDrngRate,
    kDrngFlags, kDrngColorCells, kDrngRegisterCells };
} // namespace extras
// Translate, either way. kThreads (int32, 1 or more): how many threads may
// work on the rows of one large image, slicing and packing them into an
// ILBM or unpacking and converting them into a Be bitmap. The output is the
// same; without it, one thread. The encoder refuses a count below 1 or a
// field of another type; the decoder takes either as one thread.
constexpr char kThreads[] = "tarnwick:threads";

} // namespace options
