// The decoder when its buffers cannot be allocated: it reports failure and
// throws nothing. The nothrow array allocation is replaced for this test
// binary so that a chosen one of them fails.

#include "decoder/decoder.h"

#include "addon/exports.h"
#include "formats/be_bitmap.h"
#include "support/ilbm_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

namespace {

// Nothrow array allocations still to succeed before one fails; negative
// means that none fails.
std::atomic<int> gAllocationsBeforeFailure { -1 };

} // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (gAllocationsBeforeFailure.load() == 0) {
        gAllocationsBeforeFailure = -1;
        return nullptr;
    }
    if (gAllocationsBeforeFailure.load() > 0)
        --gAllocationsBeforeFailure;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

TEST(DecoderAllocation, FailedAllocationFailsTheConversion)
{
    const BitmapHeader header = MakeIlbmHeader(40, 3, 4);
    const std::vector<uint32> values(120, 9);
    const std::vector<uint8> stream = MakeIlbm(header, {}, values);
    {
        MemoryIO source(stream);
        MemoryIO destination;
        ASSERT_TRUE(ProcessChunks(&source, &destination, nullptr));
    }
    // The body writer's buffers, in the order it allocates them, once the
    // Be bitmap header is written.
    struct Case {
        const char* name;
        int allocationsBefore;
        size_t bytesWritten;
    };
    const Case cases[] = {
        { "plane rows", 0, kBitmapHeaderBytes },
        { "pixel values", 1, kBitmapHeaderBytes },
        { "pixel row", 2, kBitmapHeaderBytes },
        { "input buffer", 3, kBitmapHeaderBytes },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        MemoryIO source(stream);
        MemoryIO destination;
        gAllocationsBeforeFailure = test.allocationsBefore;
        EXPECT_FALSE(ProcessChunks(&source, &destination, nullptr));
        gAllocationsBeforeFailure = -1;
        EXPECT_EQ(destination.BufferLength(), test.bytesWritten);

        MemoryIO translateSource(stream);
        MemoryIO translateDestination;
        translator_info info {};
        info.type = kIlbmId;
        gAllocationsBeforeFailure = test.allocationsBefore;
        EXPECT_EQ(Translate(&translateSource, &info, nullptr, 0, &translateDestination),
            B_NO_TRANSLATOR);
        gAllocationsBeforeFailure = -1;
    }
}

// With alpha asked for an image with a mask plane, the body writer keeps the
// mask plane row too, in a buffer of its own after the plane rows and the
// pixel values.
TEST(DecoderAllocation, FailedMaskRowFailsTheConversion)
{
    const BitmapHeader header = MakeIlbmHeader(40, 3, 4, kCompressionByteRun1, kMaskingHasMask);
    const std::vector<uint32> values(120, 9);
    const std::vector<uint8> stream = MakeIlbm(header, {}, values);
    const DecodeOptions alpha { .alpha = true };
    for (int allocationsBefore : { -1, 2 }) {
        SCOPED_TRACE(allocationsBefore < 0 ? "no failure" : "the mask row fails");
        MemoryIO source(stream);
        MemoryIO destination;
        gAllocationsBeforeFailure = allocationsBefore;
        const bool decoded = ProcessChunks(&source, &destination, alpha, nullptr);
        const bool failureLeft = gAllocationsBeforeFailure.load() > 0;
        gAllocationsBeforeFailure = -1;
        EXPECT_FALSE(failureLeft) << "fewer allocations than the test counts on";
        EXPECT_EQ(decoded, allocationsBefore < 0);
        EXPECT_EQ(destination.BufferLength(),
            allocationsBefore < 0 ? kBitmapHeaderBytes + 4 * values.size() : kBitmapHeaderBytes);
    }
}

} // namespace
