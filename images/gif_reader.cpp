/*
 * Decodes the first image of a GIF into RGBA rows. Open walks the records up to the first image
 * descriptor, keeps the colour table and transparent index in GifState and fills the header,
 * leaving the pixel data unread. The first ReadRow then unpacks every index, since an interlaced
 * image stores its rows out of order, and rows are coloured from that buffer one a call. Open must
 * have succeeded before ReadRow, which relies on its file handle and sizes.
 */
#include "gif_reader.h"

#include <vector>

#include <gif_lib.h>

namespace {

// An LZW code of w bits stands for at most 2^w pixels, and codes are at
// most 12 bits wide: no byte of image data unpacks to more than
// 8 x 4096 / 12 pixels.
constexpr uint64 kMostPixelsPerByte = 8 * 4096 / 12 + 1;

// giflib takes a count below the one it asked for as a failed read, so a stream error is passed on
// as 0 bytes.
int ReadFromStream(GifFileType* file, GifByteType* bytes, int size)
{
    auto* stream = static_cast<BPositionIO*>(file->UserData);
    const ssize_t count = stream->Read(bytes, size_t(size));
    return count < 0 ? 0 : int(count);
}

// giflib returns null for a code it has no text for, and a std::string must not be built from
// null.
std::string GifError(int code)
{
    const char* text = GifErrorString(code);
    return text != nullptr ? text : "giflib cannot read it";
}

} // namespace

struct GifState {
    GifFileType* file = nullptr;
    std::vector<GifColorType> colors;
    int transparentIndex = -1;
    std::vector<uint8> indices;
    bool interlaced = false;
    uint32 rowsDelivered = 0;

    ~GifState()
    {
        // Closes the handle also when Open failed after DGifOpen; it is still null when DGifOpen
        // itself failed.
        if (file != nullptr) {
            int error = 0;
            DGifCloseFile(file, &error);
        }
    }
};

GifReader::GifReader() : fState(std::make_unique<GifState>()) { }
GifReader::~GifReader() = default;

bool GifReader::Open(BPositionIO* source, std::string& error)
{
    GifState& state = *fState;
    // Asked before DGifOpen starts to consume the stream.
    const std::optional<uint64> fileBytes = BytesLeft(source);
    int code = 0;
    state.file = DGifOpen(source, ReadFromStream, &code);
    if (state.file == nullptr) {
        error = GifError(code);
        return false;
    }
    GifFileType* file = state.file;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(file, &record) == GIF_ERROR) {
            error = GifError(file->Error);
            return false;
        }
        if (record == TERMINATE_RECORD_TYPE) {
            error = "it holds no image";
            return false;
        }
        if (record == EXTENSION_RECORD_TYPE) {
            int extension = 0;
            GifByteType* data = nullptr;
            if (DGifGetExtension(file, &extension, &data) == GIF_ERROR) {
                error = GifError(file->Error);
                return false;
            }
            // giflib puts the block's length in data[0] and its bytes after it; a graphic control
            // block has 4. When several come before the image, the last one decoded sets the
            // transparent index.
            if (extension == GRAPHICS_EXT_FUNC_CODE && data != nullptr && data[0] >= 4) {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(data[0], data + 1, &control) == GIF_OK)
                    state.transparentIndex = control.TransparentColor;
            }
            // The extension's remaining sub-blocks must be read to their end, where giflib sets
            // data to null, before the next record type can be asked for.
            while (data != nullptr) {
                if (DGifGetExtensionNext(file, &data) == GIF_ERROR) {
                    error = GifError(file->Error);
                    return false;
                }
            }
            continue;
        }
        if (record == IMAGE_DESC_RECORD_TYPE)
            break;
    }
    if (DGifGetImageDesc(file) == GIF_ERROR) {
        error = GifError(file->Error);
        return false;
    }
    const GifImageDesc& image = file->Image;
    if (image.Width <= 0 || image.Height <= 0) {
        error = "its first image has no pixels";
        return false;
    }
    const ColorMapObject* map = image.ColorMap != nullptr ? image.ColorMap : file->SColorMap;
    if (map == nullptr || map->ColorCount <= 0) {
        error = "its first image has no colour table";
        return false;
    }
    state.colors.assign(map->Colors, map->Colors + map->ColorCount);
    const uint64 pixels = uint64(image.Width) * uint64(image.Height);
    // Refuses a size that the file cannot fill before ReadRow allocates for it: 100 bytes unpack
    // to at most 100 x 2731 = 273100 pixels, so 1000 x 1000 is refused.
    if (fileBytes.has_value() && pixels > *fileBytes * kMostPixelsPerByte) {
        error = "its data is too short for its " + std::to_string(image.Width) + " x "
            + std::to_string(image.Height) + " pixels";
        return false;
    }
    state.interlaced = image.Interlace;
    fHeader.kind = RasterKind::kGif;
    fHeader.width = uint32(image.Width);
    fHeader.height = uint32(image.Height);
    fHeader.bitDepth = map->BitsPerPixel;
    fHeader.colors = state.transparentIndex >= 0 ? RasterColors::kPaletteAlpha
                                                 : RasterColors::kPalette;
    fHeader.interlaced = image.Interlace;
    return true;
}

uint64 GifReader::HeldBytes() const
{
    return uint64(fHeader.width) * fHeader.height;
}

bool GifReader::ReadRow(std::span<uint8> rgba, std::string& error)
{
    GifState& state = *fState;
    if (state.rowsDelivered == fHeader.height) {
        error = "no rows are left";
        return false;
    }
    const uint32 width = fHeader.width;
    const uint32 height = fHeader.height;
    // Empty only until the first row is asked for, as Open refuses an image without pixels.
    if (state.indices.empty()) {
        state.indices.resize(size_t(width) * height);
        // An interlaced image stores every 8th row from 0, every 8th from
        // 4, every 4th from 2, then every 2nd from 1.
        static constexpr uint32 kStart[] = { 0, 4, 2, 1 };
        // For 10 rows the passes fill 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9. A
        // start at or past the height leaves its pass empty.
        static constexpr uint32 kStep[] = { 8, 8, 4, 2 };
        const int passes = state.interlaced ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const uint32 start = state.interlaced ? kStart[pass] : 0;
            const uint32 step = state.interlaced ? kStep[pass] : 1;
            for (uint32 row = start; row < height; row += step) {
                if (DGifGetLine(state.file, state.indices.data() + size_t(row) * width, int(width))
                    == GIF_ERROR) {
                    error = GifError(state.file->Error);
                    return false;
                }
            }
        }
    }
    const uint8* indices = state.indices.data() + size_t(state.rowsDelivered) * width;
    for (uint32 x = 0; x < width; ++x) {
        uint8* pixel = &rgba[size_t(x) * 4];
        const uint8 index = indices[x];
        // An index past the table shows black, as giflib's own tools do.
        if (index < state.colors.size()) {
            pixel[0] = state.colors[index].Red;
            pixel[1] = state.colors[index].Green;
            pixel[2] = state.colors[index].Blue;
        } else {
            pixel[0] = pixel[1] = pixel[2] = 0;
        }
        // Without a transparent index the stored -1 equals no index, so every pixel is opaque. A
        // transparent pixel still carries its table colour.
        pixel[3] = int(index) == state.transparentIndex ? 0 : 255;
    }
    ++state.rowsDelivered;
    return true;
}
