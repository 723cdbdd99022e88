// Every bitmap the writer accepts, encoded packed and unpacked and decoded
// again by our own decoder, gives back its pixels.

#include "decoder/decoder.h"
#include "encoder/encoder.h"

#include "formats/be_bitmap.h"
#include "support/bitmap_builder.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8>;

// One source bitmap: its colour space, size, kind of content and row padding.
struct Shape {
    color_space colors;
    uint16 width;
    uint16 height;
    Content content;
    uint32 extraRowBytes; // padding after each row's pixels
};

// Names the colour space for the failure trace; whatever is neither GRAY1 nor CMAP8 counts as
// RGB32, which covers the shapes below.
const char* ColorsName(color_space colors)
{
    return colors == B_GRAY1 ? "GRAY1" : colors == B_CMAP8 ? "CMAP8" : "RGB32";
}

// Each bitmap goes through WriteIff and then ProcessChunks, and the result is compared with the
// colours of the source bitmap, not with the ILBM in between.
TEST(RoundTrip, DecodingOurIlbmGivesBackThePixels)
{
    const Shape shapes[] = {
        { B_GRAY1, 1, 1, Content::kNoise, 0 },
        { B_GRAY1, 16, 3, Content::kRuns, 0 },
        { B_GRAY1, 77, 9, Content::kNoise, 3 },
        { B_GRAY1, 300, 4, Content::kRuns, 0 },
        { B_CMAP8, 1, 1, Content::kNoise, 0 },
        { B_CMAP8, 15, 2, Content::kRuns, 1 },
        { B_CMAP8, 129, 5, Content::kGradient, 0 },
        { B_CMAP8, 1000, 3, Content::kRuns, 8 },
        { B_RGB32, 1, 1, Content::kNoise, 0 },
        { B_RGB32, 17, 4, Content::kRuns, 0 },
        { B_RGB32, 255, 3, Content::kGradient, 4 },
        { B_RGB32, 640, 2, Content::kNoise, 0 },
        // Plane rows of 1 KiB and 2 KiB, and 2 bytes short of 2 KiB, which
        // the writer slices apart; 2032 bytes, which the decoder puts apart.
        { B_CMAP8, 8192, 2, Content::kNoise, 0 },
        { B_RGB32, 16384, 2, Content::kRuns, 0 },
        { B_RGB32, 16353, 2, Content::kNoise, 4 },
        { B_RGB32, 16256, 2, Content::kGradient, 0 },
    };
    for (const Shape& shape : shapes) {
        // Bytes a row needs before padding: 77 pixels take (77 + 7) / 8 = 10 in GRAY1, 129 take
        // 129 in CMAP8, and 255 take 1020 in RGB32.
        const uint32 pixelBytes = shape.colors == B_GRAY1 ? (shape.width + 7u) / 8
            : shape.colors == B_CMAP8                    ? shape.width
                                                         : 4u * shape.width;
        // The seed comes from the size, so each shape gets the same content on every run. With
        // padding, the 77 pixel rows are 13 bytes apart.
        const TestBitmap bitmap = MakeTestBitmap(shape.colors, shape.width, shape.height,
            shape.content, shape.width * 31u + shape.height, pixelBytes + shape.extraRowBytes);
        const Bytes source = BitmapStream(bitmap);
        for (uint8 compression : { 0, 1 }) {
            SCOPED_TRACE(testing::Message() << ColorsName(shape.colors) << " " << shape.width
                                            << " x " << shape.height << ", compression "
                                            << int(compression));
            MemoryIO bitmapIn(source);
            MemoryIO ilbm;
            ASSERT_TRUE(WriteIff(&bitmapIn, &ilbm, Compression(compression)));

            // A new stream over the encoded bytes, so that decoding does not depend on where the
            // writer left its own.
            MemoryIO ilbmIn(ilbm.Buffer());
            MemoryIO decoded;
            ASSERT_TRUE(ProcessChunks(&ilbmIn, &decoded, nullptr));
            const std::span<const uint8> bytes = decoded.Buffer();
            // The decoder's output has 4 bytes a pixel and no padding, whatever the source was: 77
            // x 9 gives 2772 bytes after the header. The pixel loop relies on this size.
            ASSERT_EQ(bytes.size(), kBitmapHeaderBytes + size_t(4) * shape.width * shape.height);
            const TranslatorBitmap header = BitmapHeaderAt(bytes);
            EXPECT_EQ(header.colors, B_RGB32);
            EXPECT_EQ(header.rowBytes, 4u * shape.width);
            // The bounds are inclusive, so a width of 77 spans 0 to 76 and needs the 1 added.
            EXPECT_EQ(header.bounds.right - header.bounds.left + 1, float(shape.width));
            EXPECT_EQ(header.bounds.bottom - header.bounds.top + 1, float(shape.height));

            const uint8* pixels = bytes.data() + kBitmapHeaderBytes;
            for (uint32 y = 0; y < shape.height; ++y) {
                for (uint32 x = 0; x < shape.width; ++x) {
                    const uint8* pixel = pixels + 4 * (size_t(y) * shape.width + x);
                    // B_RGB32 stores blue, green, red and a fourth byte, while RgbColor is filled
                    // red first. The fourth byte is not compared.
                    const RgbColor have { pixel[2], pixel[1], pixel[0] };
                    const RgbColor want = PixelColor(bitmap, x, y);
                    // Stops at the first wrong pixel, so one bad row does not flood the log.
                    ASSERT_EQ(have, want) << "pixel (" << x << ", " << y << ")";
                }
            }
        }
    }
}

} // namespace
