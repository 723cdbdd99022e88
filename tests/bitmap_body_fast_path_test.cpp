// WriteBitmapBody against the plain decoder of the reference library: on
// every kind of image, on damaged BODY data, on short reads and on streams
// that end or fail early, it must write the rows that the data delivered
// hold in full, as the plain loops decode them, and succeed exactly when
// those are all the rows.

#include "decoder/bitmap_body.h"
#include "reference/decoder_reference.h"

#include "support/faulty_stream.h"
#include "support/ilbm_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

using Palette = std::array<ColorRegister, kMaxColorRegisters>;

struct Outcome {
    bool succeeded;
    std::vector<uint8> written;
};

Outcome Convert(const FaultPlan& plan, std::span<const uint8> body, const BitmapHeader& header,
    const Palette& palette, bool ham)
{
    FaultyStream source(plan, body);
    MemoryIO destination;
    const bool succeeded = WriteBitmapBody(&source, &destination, header, palette, ham);
    const std::span<const uint8> bytes = destination.Buffer();
    return { succeeded, { bytes.begin(), bytes.end() } };
}

TEST(WriteBitmapBody, MatchesThePlainDecoder)
{
    struct Kind {
        uint8 planes;
        bool ham;
    };
    const Kind kinds[] = { { 0, false }, { 1, false }, { 5, false }, { 6, false }, { 6, true },
        { 7, false }, { 8, false }, { 8, true }, { 24, false } };
    const uint16 widths[] = { 1, 15, 16, 17, 127, 128, 129, 300 };
    std::mt19937 random(11);
    Palette palette;
    for (ColorRegister& color : palette)
        color = { uint8(random()), uint8(random()), uint8(random()) };

    for (const Kind& kind : kinds) {
        for (uint16 width : widths) {
            for (uint8 compression : { kCompressionNone, kCompressionByteRun1 }) {
                for (uint8 masking : { uint8(0), kMaskingHasMask }) {
                    const BitmapHeader header = MakeIlbmHeader(width, 5, kind.planes, compression, masking);
                    // Smooth values give replicate runs, random ones literal runs.
                    std::vector<uint32> values(size_t(width) * header.h);
                    const uint32 valueMask = kind.planes == 24 ? 0xFFFFFF : (1u << kind.planes) - 1;
                    for (size_t index = 0; index < values.size(); ++index)
                        values[index] = (index % 3 == 0 ? uint32(random()) : uint32(index / 40)) & valueMask;
                    const std::vector<uint8> body = MakeBody(header, MakePlaneRows(header, values));
                    // Bytes that no writer made: every control byte, 0x80
                    // no-ops and runs that overshoot their plane row.
                    std::vector<uint8> junk(body.size() + 64);
                    for (uint8& byte : junk)
                        byte = uint8(random());

                    for (const std::vector<uint8>* data : { &body, static_cast<const std::vector<uint8>*>(&junk) }) {
                        const FaultPlan plans[] = {
                            {},
                            { .maxBytesPerRead = 1 },
                            { .maxBytesPerRead = 7 },
                            { .readLimit = data->size() / 2 },
                            { .readLimit = data->size() / 3, .readFault = ReadFault::kError },
                        };
                        for (size_t planIndex = 0; planIndex < std::size(plans); ++planIndex) {
                            SCOPED_TRACE(std::to_string(kind.planes) + (kind.ham ? " planes HAM" : " planes")
                                + ", width " + std::to_string(width) + ", compression "
                                + std::to_string(compression) + ", masking " + std::to_string(masking)
                                + (data == &body ? ", made BODY" : ", random BODY") + ", plan "
                                + std::to_string(planIndex));
                            const FaultPlan& plan = plans[planIndex];
                            const Outcome have = Convert(plan, *data, header, palette, kind.ham);
                            // The stream delivers its bytes up to the read limit.
                            const std::span<const uint8> delivered
                                = std::span<const uint8>(*data).first(std::min(data->size(), plan.readLimit));
                            const ReferenceBody want = DecodeBodyReference(delivered, header, palette, kind.ham);
                            EXPECT_EQ(have.succeeded, want.rows == header.h);
                            ASSERT_EQ(have.written, want.pixels) << "have the decoder's bytes, want the plain loops'";
                        }
                    }
                }
            }
        }
    }
}

} // namespace
