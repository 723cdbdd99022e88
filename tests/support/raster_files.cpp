/*
 * Encodes raw pixel arrays into complete JPEG, GIF and WebP files held in strings. Each function
 * runs one library's encoder from setup to finish, copies or collects the output into a
 * std::string, then releases what the library allocated. Library results go unreported, so callers
 * must pass sample arrays that match the given dimensions.
 */
#include "raster_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <jpeglib.h>
#include <webp/encode.h>
#include <webp/mux.h>

std::string MakeJpeg(uint32_t width, uint32_t height, int components, const std::vector<uint8_t>& samples,
    int orientation, bool progressive)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr error {};
    // The error manager must be in place before the compressor is created, since creation can
    // already report through it. The standard one ends the process on a fatal error.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    // Set before jpeg_set_defaults, which picks the file's colour space from it. Any count other
    // than 1 or 3 is taken as CMYK.
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // Markers must go between jpeg_start_compress and the first scanline. The directory entry is
    // tag 0x0112, type 3 (a 16-bit value), count 1, with the value left-aligned in four bytes:
    // orientation 6 is stored as 0, 6, 0, 0.
    if (orientation != 0) {
        // "Exif\0\0", a big-endian TIFF header, one directory of one entry.
        const uint8_t exif[] = { 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01,
            0x12, 0, 3, 0, 0, 0, 1, 0, uint8_t(orientation), 0, 0, 0, 0, 0, 0 };
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof(exif));
    }
    // Scanlines are passed by non-const pointer, so each row is copied out of the const samples
    // first.
    std::vector<uint8_t> row(size_t(width) * components);
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(row.data(), samples.data() + size_t(y) * row.size(), row.size());
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The buffer and its size are final only after jpeg_finish_compress. The library allocated the
    // buffer with malloc and leaves freeing it to the caller.
    std::string bytes(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

namespace {

// Output callback for giflib: appends to the string given to EGifOpen as user data. Returning the
// full size reports success.
int WriteToString(GifFileType* file, const GifByteType* bytes, int size)
{
    static_cast<std::string*>(file->UserData)->append(reinterpret_cast<const char*>(bytes), size_t(size));
    return size;
}

} // namespace

std::string MakeGif(uint32_t width, uint32_t height, const std::vector<uint8_t>& indices,
    const std::vector<GifColorType>& colors, int transparent, bool interlaced)
{
    std::string bytes;
    int error = 0;
    GifFileType* file = EGifOpen(&bytes, WriteToString, &error);
    // giflib makes a map only for a power of two of colours, so `colors` needs 2, 4, 8 and so on
    // up to 256 entries.
    ColorMapObject* map = GifMakeMapObject(int(colors.size()), colors.data());
    // Selects GIF89a, which graphics control extensions belong to. It must precede the screen
    // descriptor, because that call writes the version.
    EGifSetGifVersion(file, true);
    EGifPutScreenDesc(file, int(width), int(height), 8, 0, map);
    // The control block applies to the image that follows it, so it is written before the image
    // descriptor.
    if (transparent >= 0) {
        GraphicsControlBlock control {};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.TransparentColor = transparent;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&control, extension);
        EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, int(length), extension);
    }
    EGifPutImageDesc(file, 0, 0, int(width), int(height), interlaced, nullptr);
    // giflib takes the rows in the file's order.
    std::vector<uint32_t> order;
    // Four passes list the rows in stored order: height 10 gives 0, 8, then 4, then 2, 6, then 1,
    // 3, 5, 7, 9.
    if (interlaced) {
        for (auto [start, step] : { std::pair { 0u, 8u }, { 4u, 8u }, { 2u, 4u }, { 1u, 2u } }) {
            for (uint32_t y = start; y < height; y += step)
                order.push_back(y);
        }
    } else {
        for (uint32_t y = 0; y < height; ++y)
            order.push_back(y);
    }
    for (uint32_t y : order) {
        std::vector<GifPixelType> row(indices.begin() + y * width, indices.begin() + (y + 1) * width);
        EGifPutLine(file, row.data(), int(width));
    }
    // Closing writes the trailer through the callback, so `bytes` is complete only after this.
    EGifCloseFile(file, &error);
    GifFreeMapObject(map);
    return bytes;
}

std::string MakeLosslessWebp(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba)
{
    uint8_t* output = nullptr;
    // The stride is four bytes a pixel. Colours under fully transparent pixels may not survive, as
    // this call does not keep them exactly.
    const size_t size = WebPEncodeLosslessRGBA(rgba.data(), int(width), int(height),
        int(width * 4), &output);
    std::string bytes(reinterpret_cast<char*>(output), size);
    WebPFree(output);
    return bytes;
}

std::string MakeLossyWebp(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb)
{
    uint8_t* output = nullptr;
    const size_t size = WebPEncodeRGB(rgb.data(), int(width), int(height), int(width * 3), 90,
        &output);
    std::string bytes(reinterpret_cast<char*>(output), size);
    WebPFree(output);
    return bytes;
}

std::string MakeAnimatedWebp(uint32_t width, uint32_t height,
    const std::vector<std::vector<uint8_t>>& frames)
{
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(int(width), int(height), &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    for (const std::vector<uint8_t>& rgba : frames) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.width = int(width);
        picture.height = int(height);
        // Selects ARGB storage before the import, so that the lossless encoder gets the pixels
        // without a conversion to YUV.
        picture.use_argb = 1;
        WebPPictureImportRGBA(&picture, rgba.data(), int(width * 4));
        WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    // Each timestamp is a frame's start, so a closing call without a picture sets the last frame's
    // end: three frames start at 0, 100 and 200 and end at 300.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    // Copied out before WebPDataClear frees the assembled file.
    std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return bytes;
}
