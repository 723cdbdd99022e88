// A streaming PNG writer that deflates on every core (png_deflate.h).
//
// Rows arrive one at a time and are gathered into bands of about 128 KiB.
// Each band is filtered and deflated by a worker on its own, with the last
// 32 KiB of the filtered bytes before it as the deflate dictionary, so that
// matches reach back over band borders as they would in one stream. Bands
// end in a sync flush and join, in order, into one zlib stream whose
// Adler-32 is combined from the bands' own; each band becomes one IDAT
// chunk, its CRC computed by the worker. Each row gets the filter of the
// least cost, or none where it looks like a HAM picture's. The output does
// not depend on the number of workers. Memory is a few bands per worker,
// whatever the image's height.
//
// The container is written here: signature, IHDR, PLTE and tRNS for
// palettes, pHYs when asked, the ancillary chunks given, IDAT and IEND, each chunk with its CRC.
//
// An animated PNG (APNG) adds acTL and the first frame's fcTL before the
// image data, which is then the first frame, and after it the other
// frames, each an fcTL and fdAT chunks of one rectangle's rows, deflated on
// the caller's thread. A reader without APNG sees the first frame alone.
#pragma once

#include "png_deflate.h"
#include "png_options.h"

#include "DataIO.h"
#include "parallel/index_ring.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

enum class PngColorType : uint8 {
    kGray = 0,
    kRgb = 2,
    kPalette = 3,
    kGrayAlpha = 4,
    kRgba = 6,
};


// The pHYs chunk: pixels per unit on each axis.
struct PngPhysicalSize {
    uint32 pixelsPerUnitX = 0;
    uint32 pixelsPerUnitY = 0;
    bool perMetre = false; // otherwise the unit is unknown: only the aspect ratio counts
};

// A chunk written as it is after pHYs, before the image data: text, or a
// private chunk of ours. `type` is its four letters; the data is at most a
// few KiB.
struct PngAncillaryChunk {
    char type[5] = {};
    std::vector<uint8> data;
};

// tEXt: the keyword, a NUL and Latin-1 text as it is.
PngAncillaryChunk PngTextChunk(std::string_view keyword, std::string_view latin1);
// iTXt: the keyword, a NUL, no compression, no language tag, no translated
// keyword, and UTF-8 text as it is.
PngAncillaryChunk PngInternationalTextChunk(std::string_view keyword, std::string_view utf8);

// The time that a frame is shown: numerator / denominator seconds (a
// denominator of 0 counts as 100, as APNG says).
struct PngFrameDelay {
    uint16 numerator = 0;
    uint16 denominator = 0;
};

// An APNG's animation control and the first frame's delay; the first
// frame is the whole image.
struct PngAnimation {
    uint32 frames = 1;
    uint32 plays = 0; // 0: loops for ever
    PngFrameDelay firstDelay;
};

// A frame after the first: a rectangle within the image, drawn over the
// previous frame's pixels (dispose none, blend source).
struct PngFrameControl {
    uint32 x = 0;
    uint32 y = 0;
    uint32 width = 0;
    uint32 height = 0;
    PngFrameDelay delay;
};

// What the image is. The spans are read by Start only.
struct PngFormat {
    uint32 width = 0;
    uint32 height = 0;
    PngColorType colorType = PngColorType::kRgb;
    uint8 bitDepth = 8;
    std::span<const uint8> palette {};      // palettes: red, green, blue per entry
    std::span<const uint8> transparency {}; // the tRNS chunk's bytes, as PNG stores them
    std::optional<PngPhysicalSize> physicalSize {};
    std::span<const PngAncillaryChunk> ancillary {};
    std::optional<PngAnimation> animation {};
};

// The bytes of one row as WriteRow takes it: samples packed at the bit
// depth, big-endian for 16 bits, each row starting on a byte; 0 when the
// format is not one PNG allows.
uint64 PngRowBytes(const PngFormat& format);


class ParallelPngWriter {
public:
    explicit ParallelPngWriter(const PngWriteOptions& options = {});
    ~ParallelPngWriter();
    ParallelPngWriter(const ParallelPngWriter&) = delete;
    ParallelPngWriter& operator=(const ParallelPngWriter&) = delete;

    // Checks the format and writes everything up to the image data at the
    // destination's position. Every Write to the destination comes from
    // the thread that calls these methods, in order.
    [[nodiscard]] bool Start(BPositionIO* destination, const PngFormat& format,
        std::string& error);
    // One row of PngRowBytes bytes, top first.
    [[nodiscard]] bool WriteRow(std::span<const uint8> row, std::string& error);
    // Ends the image; every row must have been written.
    [[nodiscard]] bool Finish(std::string& error);

    // An animation's steps after Start and the first frame's rows:
    // EndFirstFrame, then each further frame, then Finish. A frame's rows
    // are the rectangle's, each packed at the bit depth from the
    // rectangle's left edge and starting on a byte, PngRowBytes of its
    // width apart. Finish refuses an animation with fewer frames than
    // acTL announced.
    [[nodiscard]] bool EndFirstFrame(std::string& error);
    [[nodiscard]] bool WriteFrame(const PngFrameControl& frame, std::span<const uint8> rows,
        std::string& error);

    // The workers that the image was given; 0 when it was deflated on the
    // caller's thread alone.
    unsigned Workers() const { return fWorkerCount; }

private:
    struct Band;
    struct DeflateState;
    struct FrameDeflate;

    // Start's steps: the geometry of rows and bands and the deflate
    // settings; how many workers the memory budget allows; the ring of
    // bands; the deflate state of one thread; the workers and their states.
    [[nodiscard]] bool PlanBands(const PngFormat& format, std::string& error);
    unsigned WorkersWithinBudget() const;
    void AllocateBands(size_t slots);
    std::unique_ptr<DeflateState> MakeDeflateState() const;
    [[nodiscard]] bool StartWorkers(unsigned workers);
    [[nodiscard]] bool WriteHeaderChunks(const PngFormat& format, std::string& error);
    // One chunk whose data is the three parts one after the other.
    [[nodiscard]] bool WriteChunk(const char (&type)[5], std::span<const uint8> head,
        std::span<const uint8> body = {}, std::span<const uint8> tail = {});
    // Hands the band being filled over for deflating, and gets the next one
    // ready for rows.
    [[nodiscard]] bool SubmitBand(std::string& error);
    // Writes every deflated band that is next in order; waits for the
    // oldest one when `waitForOldest`.
    [[nodiscard]] bool WriteDoneBands(bool waitForOldest, std::string& error);
    [[nodiscard]] bool WriteBand(Band& band, std::string& error);
    // The zlib header, which only the first band's chunk starts with.
    std::span<const uint8> ZlibHeader(uint64 bandNumber) const;
    void Deflate(Band& band, DeflateState& state) const;
    void RunWorker(size_t workerIndex);
    void StopWorkers();
    [[nodiscard]] bool WriteImageData(std::string& error);
    [[nodiscard]] bool WriteFrameControl(uint32 width, uint32 height, uint32 x, uint32 y,
        PngFrameDelay delay);
    [[nodiscard]] bool WriteFrameData(std::span<const uint8> rows, size_t rowBytes,
        std::string& error);

    PngWriteOptions fOptions;
    BPositionIO* fDestination = nullptr;
    bool fFailed = false;
    bool fWriteFailed = false;

    // Geometry, fixed by Start.
    uint32 fHeight = 0;
    size_t fRowBytes = 0;
    size_t fRowStride = 0;    // a filter-type byte and the row
    size_t fPixelBytes = 1;   // the byte distance of the filters' left neighbour
    bool fFilterRows = true;  // palettes and low depths stay unfiltered
    bool fHamLikeRows = false; // 8-bit RGB or RGBA, whose rows may be like HAM's
    size_t fContextRows = 0;  // filtered rows before a band that make up its dictionary
    size_t fBandRows = 0;
    uint64 fBandCount = 0;
    DeflateSettings fDeflate;
    uint8 fZlibHeader[2] = {};

    std::vector<std::unique_ptr<Band>> fBands; // a ring, used in order
    size_t fFilling = 0;      // the band that takes rows
    size_t fOldest = 0;       // the first band not yet written out
    size_t fInFlight = 0;     // bands submitted but not written out
    uint64 fBandsSubmitted = 0;
    uint32 fRowsWritten = 0;
    uint32 fAdler = 1;
    std::unique_ptr<uint8[]> fCarriedRows; // the last rows of a band, for the next one

    std::unique_ptr<DeflateState> fOwnState; // for the caller's thread, when alone
    std::mutex fLock;
    std::condition_variable fWorkArrived;
    std::condition_variable fWorkDone;
    IndexRing fQueue; // bands to deflate, each taken off as a worker starts it
    bool fStopping = false;
    std::vector<std::unique_ptr<DeflateState>> fStates;
    std::vector<std::thread> fWorkers;
    unsigned fWorkerCount = 0;

    // An animation's state: the frames acTL announced and those written,
    // the next sequence number, whether the image data has ended, and
    // the deflate state and output block of the later frames, made on
    // the first of them.
    uint32 fWidth = 0;
    uint8 fColorType = 0;
    uint8 fBitDepth = 8;
    uint32 fFramesAnnounced = 0;
    uint32 fFramesWritten = 0;
    uint32 fSequence = 0;
    bool fImageDataEnded = false;
    std::unique_ptr<FrameDeflate> fFrameState;
    std::unique_ptr<uint8[]> fFrameBlock;
};
