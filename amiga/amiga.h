// Pictures for Amiga displays: an 8-bit RGBA image held whole becomes pixel
// values and a colour map that an ILBM writer slices into planes. Four kinds
// come from here: an adaptive palette of up to 256 colours (palette.cpp, its
// colours chosen by libimagequant in quantize.cpp), Extra-Half-Brite, 32
// colours chosen with their 32 half-bright twins in mind (half_brite.cpp),
// and hold-and-modify, HAM6 and HAM8 (ham.cpp).
//
// Every result means exactly the colours that Tarnwick's own decoder shows
// for it, so a round trip through the writer and the decoder is checkable
// pixel for pixel (reference/shown_colors.h computes them by the decoder's
// rules).
#pragma once

#include "amiga_options.h"
#include "color/color_types.h"

#include "formats/ilbm.h"

#include <cstddef>
#include <span>
#include <vector>

// CAMG display mode words.
constexpr uint32 kDisplayModePlain = 0;
constexpr uint32 kDisplayModeHalfBrite = kCamgHalfBriteFlag;
constexpr uint32 kDisplayModeHam = kCamgHamFlag;

// The original chipset stores 4 bits a component; a 12-bit colour kept in
// 8 bits is n * 17, so that the hardware's upper nibble and the decoder's
// value agree.
constexpr uint8 kOcsStep = 17;

// Nearest 12-bit value of a component, as n * 17.
constexpr uint8 SnapToOcs(uint8 component)
{
    return uint8((component + kOcsStep / 2) / kOcsStep * kOcsStep);
}

// An image held whole: `rgba` holds 4 * width * height bytes, red, green,
// blue, alpha, rows top first without padding. Borrowed for the call.
struct RgbaImage {
    uint32 width;
    uint32 height;
    std::span<const uint8> rgba;
};

// An image that already has a palette (an indexed PNG): width * height
// indices into `palette`. Borrowed for the call.
struct PalettedImage {
    uint32 width;
    uint32 height;
    std::span<const uint8> indices;
    std::span<const Rgb8> palette;
};

// What every kind of Amiga picture takes.
struct AmigaColorOptions {
    bool dither = false; // error diffusion of what the colours cannot show
    bool ocs = false;    // every palette entry a 12-bit colour, n * 17 a component
    // Pixels of alpha below 50 % (IsTransparent) become one reserved palette
    // entry, named in transparentIndex; without it they are composited like
    // the others.
    bool transparent = false;
    Rgb8 background { 255, 255, 255 }; // what alpha is composited over
    // The threads that making the picture may run on, the calling one
    // among them: 1 when other conversions keep the cores busy (a batch);
    // 0 for as many as help and as the process can surely start.
    unsigned threads = 0;
    // Registers changed from line to line (IndexedImage's line palette),
    // within what the copper can change in a line: LineChangeBudget.
    bool linePalettes = false;
};

// What the copper can change between two lines: a MOVE takes 4 colour
// clocks, and about 70 lie outside a low-resolution line's data fetch, so
// 16 moves a line. A 12-bit register takes one; a 24-bit AGA register two
// (its high nibbles, then its low ones).
constexpr uint32 kCopperMovesPerLine = 16;
constexpr uint32 LineChangeBudget(bool twentyFourBit)
{
    return twentyFourBit ? kCopperMovesPerLine / 2 : kCopperMovesPerLine;
}

// The pixels that a transparent colour stands for, when one is reserved.
constexpr bool IsTransparent(const uint8* rgbaPixel) { return rgbaPixel[3] < 128; }

// The writer's input: one value a pixel, width * height of them, to be
// sliced into `planes` planes (bit p of a value in plane p).
//   plain: values index `palette` (at most 2^planes entries).
//   Extra-Half-Brite (displayMode 0x80, 6 planes): `palette` holds the 32
//     registers to write; value 32 + k shows register k with each
//     component halved (>> 1), as the decoder computes it; made with ocs,
//     the picture means the twins of the original chipset instead, each
//     4-bit component halved (RegisterView::kOcs).
//   HAM (displayMode 0x800, 6 or 8 planes): `palette` holds the 16 or 64
//     base registers; the top two bits of a value are its code (0 set from
//     the register named by the value, 1 modify blue, 2 red, 3 green) and
//     the bits below are the data.
// `transparentIndex` is the value that stands for transparency (the BMHD's
// transparentColor with masking 2), or -1.
//
// An image whose every pixel is transparent (with `transparent` asked) is,
// in every kind, a plain picture of one plane and one register, the
// background, which is the transparent value 0.
//
// A picture may also change its registers from line to line (a copper
// list, kept in the file as a SHAM or PCHG chunk): `palette` is then what
// the registers hold before row 0, and row y is shown with the changes of
// rows 0 to y applied in order, row y's being
// lineChanges[lineStarts[y]] up to lineChanges[lineStarts[y + 1]].
enum class LinePalettes {
    kNone,
    kSham,   // SHAM: registers 0-15 reloaded every row, 12-bit (HAM6)
    kPchg12, // PCHG of 12-bit changes, registers 0-31 (OCS and ECS)
    kPchg32, // PCHG of 24-bit changes, registers 0-255 (AGA)
};

struct LineChange {
    uint8 index;
    ColorRegister color;
};

struct IndexedImage {
    uint32 width = 0;
    uint32 height = 0;
    std::vector<uint8> indices;
    std::vector<ColorRegister> palette;
    uint32 displayMode = kDisplayModePlain;
    int32 transparentIndex = -1;
    uint32 planes = 0;
    LinePalettes linePalettes = LinePalettes::kNone;
    std::vector<uint32> lineStarts; // height + 1 entries with a line palette, else none
    std::vector<LineChange> lineChanges;
};

// An adaptive palette of at most 2^planes colours (planes 1 to 8; with
// ocs at most 5), chosen by libimagequant and remapped with its dithering.
// An image whose pixels use at most that many distinct colours keeps them
// exactly (with ocs, each as its nearest 12-bit colour), in the order they
// first appear, and is never dithered. With ocs, other palettes are chosen
// on the 12-bit grid. The plane
// count is the least that holds the palette. Returns false for planes out of
// range, a malformed image, or when libimagequant fails; `result` is then
// unspecified. Like every function here, it throws std::bad_alloc when
// memory runs out, which the host's conversion catches.
[[nodiscard]] bool MakePaletteImage(const RgbaImage& image, uint32 planes,
    const AmigaColorOptions& options, IndexedImage& result);

// An image that has its own palette of at most 2^planes entries keeps it in
// its order, and its indices as they are (with ocs, only when every entry
// is already 12-bit). Returns false when the palette does not fit, an index
// is outside it, or ocs is asked of a palette that is not 12-bit: the caller
// may then quantise its colours with MakePaletteImage.
[[nodiscard]] bool KeepPalettedImage(const PalettedImage& image, uint32 planes,
    const AmigaColorOptions& options, IndexedImage& result);

// Extra-Half-Brite: 6 planes, 32 registers chosen so that they and their
// half-bright twins together serve the image, remapped to the nearest of
// the 64 (Floyd-Steinberg with dither). With ocs the registers are 12-bit
// and chosen for the twins that the original chipset shows, each 4-bit
// component halved (RegisterView::kOcs). The 64 colours never show the
// image worse than the 32 registers they start from, a plain palette's.
// Returns false for a malformed image or when libimagequant fails.
[[nodiscard]] bool MakeHalfBriteImage(const RgbaImage& image, const AmigaColorOptions& options,
    IndexedImage& result);

enum class HamKind {
    kHam6, // 6 planes, 16 registers, modify data 4 bits (n * 17)
    kHam8, // 8 planes, 64 registers, modify data the top 6 bits
    kSham, // HAM6 with 16 12-bit registers of its own on every row (SHAM)
};

// Hold-and-modify: every pixel either takes a base register or changes one
// component of the pixel to its left, so a colour that the registers lack
// takes up to three pixels to reach. A greedy encoder leaves a fringe after
// every edge; this one searches each row with a beam of the best few colour
// states, so that it may spend a pixel early to arrive sooner, and diffuses
// what remains when asked to.
//
// The picture has a base palette of 16 or 64 colours chosen for the image,
// and HAM pixel values (displayMode 0x800). Column 0 of every row sets a
// register, so that readers that start a row from black (ilbmtoppm) and
// those that start it from register 0 show the same picture; on the
// benchmark images that costs under 0.01 dB. With ocs, HAM6's registers are
// 12-bit and HAM8 is refused. With transparency, register 0 is the
// background and value 0 is kept for the transparent pixels: every row
// starts from register 0, so such a pixel also ends any modify run. When
// `shown` is given, it receives the colour of every pixel as the encoder
// meant it. Returns false for a malformed image, HAM8 with ocs, or when
// libimagequant or a worker thread runs out of memory (the calling thread's
// own allocations throw std::bad_alloc).
//
// Line palettes: kSham gives every row 16 registers of its own, 12-bit
// whatever `ocs` says (the SHAM chunk holds 12 bits), row 0's also the
// base palette; with `linePalettes`, kHam8 changes at most
// LineChangeBudget(true) of the 64 registers from one row to the next
// (PCHG of 24-bit changes). Each row's registers start from the row
// above's and move where trial encodings of the row show a gain; the row
// is then searched with them. kHam6 with `linePalettes` is refused: that
// is kSham.
[[nodiscard]] bool MakeHamImage(const RgbaImage& image, HamKind kind,
    const AmigaColorOptions& options, IndexedImage& result, std::vector<Rgb8>* shown = nullptr);

// Gives a plain picture of at most `planes` planes exactly that many: the
// palette padded with black to 2^planes entries, so that no reader takes a
// 6-plane picture of 32 entries for Extra-Half-Brite. False, and `image`
// untouched, for a picture that is not plain or needs more planes.
[[nodiscard]] bool UseExactPlanes(IndexedImage& image, uint32 planes);

// How registers are shown. kEightBit: as the decoder reads the CMAP by
// default, and as AGA, ffmpeg and ilbmtoppm show it; a half-bright twin
// halves each 8-bit component (c >> 1). kOcs: as the original chipset (OCS
// and ECS) shows it, 4 bits a component: each register its upper nibble n,
// shown n * 17, and a twin each 4-bit component halved, (n >> 1) * 17; the
// decoder shows this when asked for OCS colours.
enum class RegisterView { kEightBit, kOcs };

// The palette as the decoder holds it after reading a CMAP of these
// entries: 256 registers, those past the map black; with a map of no low
// nibble set anywhere, the nibbles copied down; for Extra-Half-Brite, the
// twins; each as `view` shows it.
std::vector<Rgb8> DecodedRegisters(const IndexedImage& image,
    RegisterView view = RegisterView::kEightBit);

// The view that a picture made with `options` is meant for: kOcs with ocs.
constexpr RegisterView MeantView(const AmigaColorOptions& options)
{
    return options.ocs ? RegisterView::kOcs : RegisterView::kEightBit;
}

// The registers as the decoder holds them on row `row` of a picture with a
// line palette, from those of the row above (DecodedRegisters before row
// 0): the row's changes applied in order, and for Extra-Half-Brite the
// twins made again from their registers; each as `view` shows it, as
// DecodedRegisters gave them. `registers` holds 256 entries.
void ApplyRowChanges(const IndexedImage& image, uint32 row, std::span<Rgb8> registers,
    RegisterView view = RegisterView::kEightBit);

// The chunk that keeps a picture's line palette, kShamId or kPchgId, and its
// data: SHAM version 0 with the 16 registers of every row; PCHG unpacked,
// from line 0, of the picture's kind of change, each row's changes in their
// order. 0 and no data for a picture without one.
uint32 LinePaletteChunkId(const IndexedImage& image);
std::vector<uint8> LinePaletteChunkData(const IndexedImage& image);
