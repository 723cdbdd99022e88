// Streams that stand between PNG files and the add-on, so that no image is
// held whole in memory on its way through:
//
// - PngBitmapSource reads as a Be bitmap stream whose rows are made from an
//   image of pixels (a PNG, a JPEG, ...) on demand, one row at a time, as
//   the encoder reads them.
// - PngBitmapSink takes a Be bitmap stream, as the decoder writes it or as
//   it is copied from a file, and writes each row to a PNG as it completes.
//
// Both are sequential: Seek succeeds only to the current position.
#pragma once

#include "DataIO.h"
#include "TranslationDefs.h"
#include "color/color_mapping.h"
#include "formats/be_bitmap.h"
#include "rgba_source.h"
#include "png/png_writer.h"
#include "streams/sequential_output.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

class PngBitmapSource final : public BPositionIO {
public:
    // Borrows the rows and the mapper, which was made for their width.
    // Rows use the smallest rowBytes.
    PngBitmapSource(RgbaSource& rows, RowMapper& mapper, ColorMode mode);

    // Checks that the image fits a Be bitmap header; sets `error` if not.
    [[nodiscard]] bool Prepare(std::string& error);

    ssize_t Read(void* buffer, size_t size) override;
    ssize_t Write(const void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
    off_t Seek(off_t position, uint32 seekMode) override;
    off_t Position() const override { return fPosition; }

    // Why a read failed: the image's fault, in the words a user reads.
    const std::string& Error() const { return fError; }

private:
    [[nodiscard]] bool MakeNextRow();

    RgbaSource& fRows;
    RowMapper& fMapper;
    ColorMode fMode;
    unsigned char fHeader[kBitmapHeaderBytes] = {};
    std::vector<uint8> fRgba;
    std::vector<uint8> fRow;
    size_t fRowDelivered = 0; // bytes of fRow already read
    uint32 fRowsMade = 0;
    off_t fPosition = 0;
    std::string fError;
};

// What the sink makes of a bitmap beyond today's opaque 8-bit RGB.
struct PngSinkKind {
    // B_RGB32 pixels become RGBA, their alpha byte kept.
    bool keepAlpha = false;
    // B_CMAP8 pixels stay indices into this palette (red, green, blue an
    // entry), packed at `indexBitDepth`, with `transparency` as tRNS. Empty:
    // they become the RGB colours of the sink's system palette.
    std::vector<uint8> palette;
    uint8 indexBitDepth = 8;
    std::vector<uint8> transparency;
    std::optional<PngPhysicalSize> physicalSize;
    // Text and private chunks, written before the image data.
    std::vector<PngAncillaryChunk> ancillary;
    // What rows that never arrived become when the PNG is completed anyway:
    // this index in an indexed PNG, else all zero bytes (black, and
    // transparent with alpha).
    uint8 missingIndex = 0;
    // When set, called once the header has arrived and before the PNG is
    // begun, to complete the kind from what came with the header: the
    // palette that the add-on put into the conversion's message. False
    // refuses the bitmap, with `error` set.
    std::function<bool(const TranslatorBitmap& header, PngSinkKind& kind, std::string& error)>
        completeAtHeader;
};

class PngBitmapSink final : public SequentialOutput {
public:
    // Writes the PNG to `output` from its current position. `palette` gives
    // the colours of B_CMAP8 indices.
    PngBitmapSink(BPositionIO* output, std::span<const Rgb8, 256> palette,
        const PngWriteOptions& options = {}, const PngSinkKind& kind = {});

    ssize_t Write(const void* buffer, size_t size) override;
    off_t Position() const override { return fPosition; }

    // Ends the PNG. Fails, with `error` set, unless every row of the bitmap
    // arrived and was written.
    [[nodiscard]] bool Finish(std::string& error);
    // Ends the PNG of a bitmap that stopped early: the rows that arrived
    // whole stay, a partial one and all after it are written as the kind's
    // missing rows. Fails when no header arrived or a write failed.
    [[nodiscard]] bool FinishWithMissingRows(std::string& error);

    // The rows that arrived whole; the bitmap's height once the header came.
    uint32 RowsWritten() const { return fRowsWritten; }
    uint32 Height() const { return fHeight; }
    bool Started() const { return fStarted; }

    // Why a write was refused, or empty.
    const std::string& Error() const { return fError; }

private:
    [[nodiscard]] bool TakeHeader();
    [[nodiscard]] bool WriteRow();
    void WriteRgbRow(const uint8* pixels, uint8* rgb) const;

    BPositionIO* fOutput;
    Rgb8 fPalette[256];
    PngSinkKind fKind;
    bool fIndexed = false; // B_CMAP8 pixels written as indices
    bool fAlpha = false;   // B_RGB32 pixels written as RGBA
    ParallelPngWriter fWriter;
    unsigned char fHeaderBytes[kBitmapHeaderBytes] = {};
    TranslatorBitmap fHeader = {};
    bool fStarted = false;
    uint32 fWidth = 0;
    uint32 fHeight = 0;
    // Only the bytes of a row that hold pixels are kept; the rest of each
    // rowBytes is counted and dropped.
    std::vector<uint8> fPixelBytes;
    std::vector<uint8> fPngRow; // one row as the PNG stores it

    uint64 fRowOffset = 0; // bytes of the current row received
    uint32 fRowsWritten = 0;
    off_t fPosition = 0;
    std::string fError;
};
