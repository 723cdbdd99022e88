// Bitplane slicing and ByteRun1 packing: the rules by example, and the fast
// kernels against the plain loops over many inputs.

#include "encoder/bitplane.h"
#include "encoder/byterun1.h"

#include "formats/ilbm.h"
#include "reference/encoder_reference.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8>;

std::string Hex(std::span<const uint8> bytes)
{
    std::string text;
    char piece[4];
    for (size_t index = 0; index < bytes.size(); ++index) {
        std::snprintf(piece, sizeof(piece), index == 0 ? "%02X" : " %02X", bytes[index]);
        text += piece;
    }
    return text;
}

Bytes Repeat(size_t count, uint8 value) { return Bytes(count, value); }

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Ascending(size_t from, size_t to)
{
    Bytes bytes;
    for (size_t value = from; value <= to; ++value)
        bytes.push_back(uint8(value));
    return bytes;
}

// Unpacks ByteRun1 data that must fill exactly `size` bytes; an overshoot or
// a truncated run is a failure (returns an empty vector with ok false).
Bytes Unpack(std::span<const uint8> packed, size_t size, bool& ok)
{
    Bytes bytes;
    ok = false;
    size_t at = 0;
    while (at < packed.size()) {
        const int8 control = int8(packed[at++]);
        if (control >= 0) {
            if (at + size_t(control) + 1 > packed.size())
                return {};
            bytes.insert(bytes.end(), packed.begin() + ptrdiff_t(at),
                packed.begin() + ptrdiff_t(at + size_t(control) + 1));
            at += size_t(control) + 1;
        } else if (control != kByteRun1NoOp) {
            if (at == packed.size())
                return {};
            bytes.insert(bytes.end(), size_t(1 - control), packed[at++]);
        }
    }
    ok = bytes.size() == size;
    return bytes;
}

using PackFunction = uint32 (*)(std::span<const uint8>, std::span<uint8>);

struct Packer {
    const char* name;
    PackFunction pack;
};

// The packer WriteIff takes and each way of scanning that the processor
// runs.
std::vector<Packer> RunnablePackers()
{
    std::vector<Packer> packers = { { "chosen", &PackByteRun1 }, { "portable", &PackByteRun1Portable } };
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
    if (CpuHasAvx2())
        packers.push_back({ "AVX2", &PackByteRun1Avx2 });
#endif
    return packers;
}

Bytes PackWith(PackFunction pack, const Bytes& input)
{
    // Sized exactly to the bound, so that AddressSanitizer sees any write
    // past it.
    const size_t room = MaxPackedBytes(uint32(input.size()));
    std::unique_ptr<uint8[]> out(new uint8[room == 0 ? 1 : room]);
    const uint32 length = pack(input, std::span<uint8>(out.get(), room));
    EXPECT_LE(length, room);
    return Bytes(out.get(), out.get() + std::min<size_t>(length, room));
}

struct PackCase {
    const char* name;
    Bytes input;
    Bytes packed;
};

TEST(PackByteRun1, ChoosesRunsByTheRules)
{
    const PackCase cases[] = {
        { "two equal bytes", { 0x05, 0x05 }, { 0x01, 0x05, 0x05 } },
        { "four equal bytes", { 0x05, 0x05, 0x05, 0x05 }, { 0xFD, 0x05 } },
        { "literal then replicate", { 0x01, 0x02, 0x02, 0x02 }, { 0x00, 0x01, 0xFE, 0x02 } },
        { "pairs stay literal", { 0x01, 0x01, 0x02, 0x02 }, { 0x03, 0x01, 0x01, 0x02, 0x02 } },
        { "trailing pair", { 0x01, 0x02, 0x03, 0x04, 0x07, 0x07 },
            { 0x05, 0x01, 0x02, 0x03, 0x04, 0x07, 0x07 } },
        { "trailing triple", { 0x01, 0x02, 0x03, 0x07, 0x07, 0x07 },
            { 0x02, 0x01, 0x02, 0x03, 0xFE, 0x07 } },
        { "130 equal bytes", Repeat(130, 0x09), { 0x81, 0x09, 0x01, 0x09, 0x09 } },
        { "131 equal bytes then another", Concat({ Repeat(131, 0x09), { 0x01 } }),
            { 0x81, 0x09, 0xFE, 0x09, 0x00, 0x01 } },
        { "256 different bytes", Ascending(0x00, 0xFF),
            Concat({ { 0x7F }, Ascending(0x00, 0x7F), { 0x7F }, Ascending(0x80, 0xFF) }) },
        { "nothing", {}, {} },
        // A replicate run's remainder of one byte joins the literal after it.
        { "129 equal bytes then two others", Concat({ Repeat(129, 0x33), { 0x01, 0x02 } }),
            { 0x81, 0x33, 0x02, 0x33, 0x01, 0x02 } },
        // A literal of 128 bytes ends there even when no run follows.
        { "literal of 130 bytes", Concat({ Ascending(0, 127), { 0xAA, 0xBB } }),
            Concat({ { 0x7F }, Ascending(0, 127), { 0x01, 0xAA, 0xBB } }) },
    };
    for (const PackCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::vector<Packer> packers = RunnablePackers();
        packers.push_back({ "reference", &PackByteRun1Reference });
        for (const Packer& packer : packers) {
            const Bytes packed = PackWith(packer.pack, testCase.input);
            EXPECT_EQ(packed, testCase.packed)
                << packer.name << ": have " << Hex(packed) << ", want " << Hex(testCase.packed);
        }
    }
    const Bytes worst = PackWith(&PackByteRun1, Ascending(0x00, 0xFF));
    EXPECT_EQ(worst.size(), 258u);
    EXPECT_EQ(worst.size(), MaxPackedBytes(256));
}

// Plane rows as they come: noise, few values (many runs), long runs with
// seams at the 128-byte limit, pairs and triples at every offset.
std::vector<Bytes> PackingInputs()
{
    std::mt19937 random(20240611);
    std::vector<Bytes> inputs;
    const size_t lengths[] = { 2, 4, 6, 8, 10, 12, 16, 18, 30, 126, 128, 130, 132, 254, 256, 258,
        510, 1000, 4096, 8192 };
    for (size_t length : lengths) {
        for (uint32 alphabet : { 256u, 4u, 2u, 1u }) {
            for (int sample = 0; sample < 6; ++sample) {
                Bytes bytes(length);
                for (uint8& byte : bytes)
                    byte = uint8(random() % alphabet);
                inputs.push_back(std::move(bytes));
            }
        }
        // Runs of random lengths 1 to 300 of random values.
        for (int sample = 0; sample < 6; ++sample) {
            Bytes bytes;
            while (bytes.size() < length) {
                const size_t run = 1 + random() % 300;
                bytes.insert(bytes.end(), run, uint8(random() % 3));
            }
            bytes.resize(length);
            inputs.push_back(std::move(bytes));
        }
    }
    for (size_t length = 2; length <= 40; length += 2) {
        for (size_t at = 0; at + 2 <= length; ++at) {
            Bytes pair = Ascending(1, length);
            pair[at + 1] = pair[at];
            inputs.push_back(pair);
            if (at + 3 <= length) {
                Bytes triple = pair;
                triple[at + 2] = pair[at];
                inputs.push_back(triple);
            }
        }
    }
    for (size_t run = 120; run <= 390; ++run) {
        inputs.push_back(Concat({ { 0x01, 0x02 }, Repeat(run, 0x07), { 0x09, 0x09 } }));
        // Distinct bytes (wrapping after 255), then three equal ones.
        inputs.push_back(Concat({ Ascending(1, run), Repeat(3, 0xEE) }));
    }
    return inputs;
}

TEST(PackByteRun1, FastEqualsReferenceAndUnpacksToInput)
{
    size_t index = 0;
    for (const Bytes& input : PackingInputs()) {
        const size_t shown = std::min<size_t>(input.size(), 24);
        SCOPED_TRACE(testing::Message() << "input " << index++ << " of " << input.size()
                                        << " bytes, starting " << Hex(std::span(input).first(shown)));
        const Bytes reference = PackWith(&PackByteRun1Reference, input);
        for (const Packer& packer : RunnablePackers()) {
            const Bytes packed = PackWith(packer.pack, input);
            ASSERT_EQ(packed, reference)
                << packer.name << ": have " << Hex(packed) << ", want " << Hex(reference);
        }
        const Bytes fast = PackWith(&PackByteRun1, input);
        bool ok;
        ASSERT_EQ(Unpack(fast, input.size(), ok), input);
        ASSERT_TRUE(ok);
        // The control byte -128 never occurs, and no replicate run stands
        // for fewer than three bytes.
        for (size_t at = 0; at < fast.size();) {
            const int8 control = int8(fast[at]);
            ASSERT_NE(control, kByteRun1NoOp);
            ASSERT_NE(control, -1);
            at += control >= 0 ? size_t(control) + 2 : 2;
        }
    }
}

// A chunky row of exactly the bytes that slicing may read, so that
// AddressSanitizer catches a read past them.
struct ChunkyRow {
    std::unique_ptr<uint8[]> bytes;
    size_t size;
    std::span<const uint8> Span() const { return { bytes.get(), size }; }
};

ChunkyRow MakeRow(const Bytes& content, uint16 width, uint32 stride, uint32 byteOffset)
{
    const size_t size = width == 0 ? 0 : size_t(width - 1) * stride + byteOffset + 1;
    ChunkyRow row { std::unique_ptr<uint8[]>(new uint8[size == 0 ? 1 : size]), size };
    for (size_t index = 0; index < size; ++index)
        row.bytes[index] = content[index % content.size()];
    return row;
}

Bytes SliceWithReference(const ChunkyRow& row, uint16 width, uint32 stride, uint32 byteOffset,
    uint32 bit)
{
    // Filled with a marker first: every byte of the plane row must be written.
    Bytes out(PlaneRowBytes(width), 0xA5);
    SliceBitplaneReference(row.Span(), width, stride, byteOffset, bit, out);
    return out;
}

struct KernelCase {
    const char* name;
    Kernel kernel;
};

// The kernels that this build and processor run; the others cannot be
// tested here.
std::vector<KernelCase> RunnableKernels()
{
    std::vector<KernelCase> kernels;
    for (const KernelCase& kernel : { KernelCase { "portable", Kernel::kPortable },
             KernelCase { "SSE2", Kernel::kSse2 }, KernelCase { "AVX2", Kernel::kAvx2 },
             KernelCase { "AVX2 and GFNI", Kernel::kAvx2Gfni } }) {
        if (CanRun(kernel.kernel))
            kernels.push_back(kernel);
    }
    return kernels;
}

// The plane rows that the slicers write, for the kernel given or, without
// one, for the one WriteIff takes; eight from a one-byte-a-pixel row, 24
// from B_RGB32, `planeStride` bytes apart (0: PlaneRowBytes(width)). The
// bytes between them keep the marker they start with.
Bytes SliceAll(std::optional<Kernel> kernel, const ChunkyRow& row, uint16 width, uint32 planes,
    size_t planeStride = 0)
{
    if (planeStride == 0)
        planeStride = PlaneRowBytes(width);
    Bytes out(planes * planeStride, 0xA5);
    if (planes == 8) {
        if (kernel)
            SliceEightBitplanesUsing(*kernel, row.Span(), width, out, planeStride);
        else
            SliceEightBitplanes(row.Span(), width, out, planeStride);
    } else {
        if (kernel)
            SliceTrueColorBitplanesUsing(*kernel, row.Span(), width, out, planeStride);
        else
            SliceTrueColorBitplanes(row.Span(), width, out, planeStride);
    }
    return out;
}

Bytes PlaneOf(const Bytes& planes, uint16 width, uint32 plane, size_t planeStride = 0)
{
    const size_t planeRowBytes = PlaneRowBytes(width);
    if (planeStride == 0)
        planeStride = planeRowBytes;
    return Bytes(planes.begin() + ptrdiff_t(plane * planeStride),
        planes.begin() + ptrdiff_t(plane * planeStride + planeRowBytes));
}

TEST(SliceBitplaneReference, Examples)
{
    struct SliceCase {
        const char* name;
        Bytes pixels;
        uint16 width;
        uint32 stride;
        uint32 byteOffset;
        uint32 bit;
        Bytes plane;
    };
    const SliceCase cases[] = {
        { "index FF, bit 0", { 0xFF }, 1, 1, 0, 0, { 0x80, 0x00 } },
        { "index FF, bit 7", { 0xFF }, 1, 1, 0, 7, { 0x80, 0x00 } },
        { "index 05, bit 0", { 0x05 }, 1, 1, 0, 0, { 0x80, 0x00 } },
        { "index 05, bit 1", { 0x05 }, 1, 1, 0, 1, { 0x00, 0x00 } },
        { "index 05, bit 2", { 0x05 }, 1, 1, 0, 2, { 0x80, 0x00 } },
        { "index 05, bit 3", { 0x05 }, 1, 1, 0, 3, { 0x00, 0x00 } },
        { "red 80, plane 7", { 0x01, 0x00, 0x80, 0xFF }, 1, 4, 2, 7, { 0x80, 0x00 } },
        { "red 80, plane 0", { 0x01, 0x00, 0x80, 0xFF }, 1, 4, 2, 0, { 0x00, 0x00 } },
        { "green 00, plane 8", { 0x01, 0x00, 0x80, 0xFF }, 1, 4, 1, 0, { 0x00, 0x00 } },
        { "blue 01, plane 16", { 0x01, 0x00, 0x80, 0xFF }, 1, 4, 0, 0, { 0x80, 0x00 } },
        { "blue 01, plane 17", { 0x01, 0x00, 0x80, 0xFF }, 1, 4, 0, 1, { 0x00, 0x00 } },
        { "17 pixels, every other one set", { 0x01, 0x00 }, 17, 1, 0, 0,
            { 0xAA, 0xAA, 0x80, 0x00 } },
        { "width 0", { 0x01 }, 0, 1, 0, 0, {} },
    };
    for (const SliceCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const ChunkyRow row
            = MakeRow(testCase.pixels, testCase.width, testCase.stride, testCase.byteOffset);
        const Bytes plane = SliceWithReference(row, testCase.width, testCase.stride,
            testCase.byteOffset, testCase.bit);
        EXPECT_EQ(plane, testCase.plane) << "have " << Hex(plane) << ", want " << Hex(testCase.plane);
    }
}

TEST(SliceBitplanes, WidestRowEndsInAClearBit)
{
    const uint16 width = 65535;
    const ChunkyRow indices = MakeRow({ 0xFF }, width, 1, 0);
    const Bytes plane = SliceWithReference(indices, width, 1, 0, 5);
    ASSERT_EQ(plane.size(), 8192u);
    EXPECT_EQ(plane[8190], 0xFF);
    EXPECT_EQ(plane[8191], 0xFE) << "pixel 65535 lies past the width";

    const ChunkyRow pixels = MakeRow({ 0xFF }, width, 4, 3);
    for (const KernelCase& kernel : RunnableKernels()) {
        SCOPED_TRACE(kernel.name);
        const Bytes eight = SliceAll(kernel.kernel, indices, width, 8);
        for (size_t bit = 0; bit < 8; ++bit)
            EXPECT_EQ(eight[bit * 8192 + 8191], 0xFE) << "plane " << bit;
        const Bytes trueColor = SliceAll(kernel.kernel, pixels, width, 24);
        for (size_t index = 0; index < 24; ++index)
            EXPECT_EQ(trueColor[index * 8192 + 8191], 0xFE) << "plane " << index;
    }
}

// Every kernel, and the one WriteIff takes, against the reference: widths
// around each kernel's step, so that every mix of vector steps, 8-pixel
// groups and a part group is met; plane rows side by side, and apart by an
// odd number of bytes (which the writer never uses, so that a kernel mixing
// up the stride and the row length shows) that the slicers must not touch.
TEST(SliceBitplanes, EveryKernelEqualsTheReference)
{
    std::mt19937 random(7);
    std::vector<uint16> widths;
    for (uint16 width = 0; width <= 70; ++width)
        widths.push_back(width);
    for (uint16 width : { 95, 96, 97, 127, 128, 129, 255, 256, 257, 1000, 4095, 4097 })
        widths.push_back(width);
    std::vector<std::pair<std::optional<Kernel>, const char*>> kernels = { { std::nullopt, "chosen" } };
    for (const KernelCase& kernel : RunnableKernels())
        kernels.push_back({ kernel.kernel, kernel.name });
    for (uint16 width : widths) {
        for (uint32 planes : { 8u, 24u }) {
            const uint32 pixelBytes = planes == 8 ? 1 : 4;
            Bytes content(size_t(width) * pixelBytes + 7);
            for (uint8& byte : content)
                byte = uint8(random());
            // The last byte of a B_RGB32 row is alpha, which slicing may
            // read; the row ends there.
            const ChunkyRow row = MakeRow(content, width, pixelBytes, pixelBytes - 1);
            for (const auto& [kernel, kernelName] : kernels) {
                for (size_t gapBytes : { 0, 37 }) {
                    const size_t planeStride = PlaneRowBytes(width) + gapBytes;
                    SCOPED_TRACE(testing::Message() << "width " << width << ", " << planes
                                                    << " planes, " << kernelName
                                                    << " kernel, stride " << planeStride);
                    const Bytes sliced = SliceAll(kernel, row, width, planes, planeStride);
                    for (uint32 plane = 0; plane < planes; ++plane) {
                        const uint32 byteOffset = planes == 8 ? 0 : 2 - plane / 8;
                        ASSERT_EQ(PlaneOf(sliced, width, plane, planeStride),
                            SliceWithReference(row, width, pixelBytes, byteOffset, plane % 8))
                            << "plane " << plane;
                        const auto gap = sliced.begin() + ptrdiff_t(plane * planeStride + PlaneRowBytes(width));
                        ASSERT_EQ(std::count(gap, gap + ptrdiff_t(gapBytes), uint8(0xA5)), ptrdiff_t(gapBytes))
                            << "bytes written after plane row " << plane;
                    }
                }
            }
        }
    }
}

} // namespace
