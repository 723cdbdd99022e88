/*
 * Turns six description bytes plus BODY data into an image and back. Reading folds each field into
 * range by modulo or bit test, so only an input shorter than six bytes is refused. Writing stores
 * values that this folding leaves unchanged, provided the header keeps to the bounds.
 */
#include "body_input.h"

#include <algorithm>

namespace {

constexpr uint8 kMaskBit = 1;
constexpr uint8 kByteRun1Bit = 2;
constexpr uint8 kHamBit = 4;
constexpr uint8 kTrueColorSelector = 9;

} // namespace

std::optional<BodyImage> DescribeBodyImage(std::span<const uint8> input)
{
    if (input.size() < kBodyDescriptionBytes)
        return std::nullopt;
    BodyImage image {};
    const uint8 selector = input[3] % 10;
    // The bytes 02 BD make 701, which wraps to width 0, so empty images occur too.
    image.header.w = uint16(ReadBigEndian16(input.data()) % (kMaxBodyWidth + 1));
    image.header.h = uint16(input[2] % (kMaxBodyHeight + 1));
    image.header.nPlanes = selector == kTrueColorSelector ? kTrueColorPlanes : selector;
    image.header.masking = (input[4] & kMaskBit) != 0 ? kMaskingHasMask : 0;
    image.header.compression = (input[4] & kByteRun1Bit) != 0 ? kCompressionByteRun1 : kCompressionNone;
    image.ham = (input[4] & kHamBit) != 0;
    // Registers unlike each other and their neighbours, so that a pixel
    // that takes the wrong one shows.
    const uint8 seed = input[5];
    for (size_t index = 0; index < kMaxColorRegisters; ++index)
        image.palette[index] = { uint8(index * 7 + seed), uint8(255 - index * 3), uint8(index * 29 + seed / 2) };
    // A view into `input`, not a copy: the caller's bytes must outlive the image.
    image.body = input.subspan(kBodyDescriptionBytes);
    return image;
}

std::vector<uint8> MakeBodyInput(const BitmapHeader& header, bool ham, uint8 paletteSeed,
    std::span<const uint8> body)
{
    std::vector<uint8> input(kBodyDescriptionBytes + body.size());
    WriteBigEndian16(input.data(), header.w);
    input[2] = uint8(header.h);
    // 24 planes go in as 9, since 24 itself would read back as 24 % 10 = 4.
    input[3] = header.nPlanes == kTrueColorPlanes ? kTrueColorSelector : header.nPlanes;
    input[4] = uint8((header.masking == kMaskingHasMask ? kMaskBit : 0)
        | (header.compression == kCompressionByteRun1 ? kByteRun1Bit : 0) | (ham ? kHamBit : 0));
    input[5] = paletteSeed;
    std::copy(body.begin(), body.end(), input.begin() + kBodyDescriptionBytes);
    return input;
}
