// Arbitrary BODY data of a small image through the body writer, against the
// decoder built of the plain reference loops: the same rows, and success
// exactly when every row was there, whatever the reads deliver at a time.

#include "body_input.h"
#include "fuzz_support.h"

#include "decoder/bitmap_body.h"
#include "reference/decoder_reference.h"
#include "support/faulty_stream.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const FuzzInput input = SplitFuzzInput(bytes, size);
    const std::optional<BodyImage> image = DescribeBodyImage(input.data);
    if (!image.has_value())
        return 0;

    FaultyStream source({ .maxBytesPerRead = ReadCapFromFlags(input.flags) }, image->body);
    MemoryIO destination;
    const bool succeeded
        = WriteBitmapBody(&source, &destination, image->header, image->palette, image->ham);

    const ReferenceBody want
        = DecodeBodyReference(image->body, image->header, image->palette, image->ham);
    FUZZ_CHECK(succeeded == (want.rows == image->header.h));
    const std::span<const uint8> have = destination.Buffer();
    FUZZ_CHECK(std::equal(have.begin(), have.end(), want.pixels.begin(), want.pixels.end()));
    return 0;
}
