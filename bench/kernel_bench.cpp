// The kernels alone, on rows of a 4096-pixel-wide photo-like image: the
// BODY unpackers over a whole image in memory, and the transposes, pixel
// conversions, slicers and packer on single rows. Each fast kernel is
// compared with its plain version once before it is timed.

#include "images.h"

#include "cpu/cache_sets.h"
#include "decoder/pixel_conversion.h"
#include "decoder/plane_transpose.h"
#include "decoder/row_unpacker.h"
#include "encoder/bitplane.h"
#include "encoder/byterun1.h"
#include "reference/decoder_reference.h"
#include "reference/encoder_reference.h"
#include "support/ilbm_builder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint16 kWidth = 4096;
constexpr uint16 kImageHeight = 4096;

// The plane rows of row `y` of the photo, 24 planes, in a planar buffer of
// `planeStride` bytes a plane row.
std::vector<uint8> PhotoPlaneRows(size_t planeStride, uint8 planes)
{
    // A single uncompressed row, so that MakePlaneRows yields just one set of plane rows to spread
    // out below.
    const BitmapHeader header = MakeIlbmHeader(kWidth, 1, planes, kCompressionNone);
    std::vector<uint8> rgb32 = MakePhotoRgb32(kWidth, 1, 0);
    // Below 24 planes the indices use every value the planes can hold: 8 planes give 256 colours,
    // the most MakePhotoIndices accepts.
    const std::vector<uint32> values = planes == 24 ? Rgb32AsPixelValues(rgb32)
                                                    : IndicesAsPixelValues(MakePhotoIndices(kWidth, 1, 1u << planes));
    const std::vector<uint8> rows = MakePlaneRows(header, values);
    const size_t planeRowBytes = PlaneRowBytes(kWidth);
    // Room for eight plane rows even when fewer are filled. The unfilled rows, and the gap between
    // a row's end and the next stride, stay zero.
    std::vector<uint8> planar(size_t(planes == 24 ? 24 : 8) * planeStride, 0);
    // The source rows lie end to end, `planeRowBytes` apart; in the planar buffer they lie
    // `planeStride` apart, so each is copied separately.
    for (size_t plane = 0; plane < planes; ++plane)
        std::memcpy(planar.data() + plane * planeStride, rows.data() + plane * planeRowBytes, planeRowBytes);
    return planar;
}

// Unpacking a whole BODY held in memory, row by row, as the decoder does.
void BenchmarkUnpackPlaneRows(benchmark::State& state, uint8 planes, bool packed, uint16 width,
    uint16 height)
{
    const BitmapHeader header
        = MakeIlbmHeader(width, height, planes, packed ? kCompressionByteRun1 : kCompressionNone);
    const std::vector<uint32> values = planes == 24
        ? Rgb32AsPixelValues(MakePhotoRgb32(width, height, 0))
        : IndicesAsPixelValues(MakePhotoIndices(width, height, 1u << planes));
    // Built once, before the timed loop, so that neither making the image nor packing it counts
    // towards the time.
    const std::vector<uint8> body = MakeBody(header, MakePlaneRows(header, values));
    // The stride is worked out from the plane row plus kPlaneRowScratchBytes, as the unpacker
    // writes to these rows; BenchmarkGather, whose kernels only read them, leaves the scratch
    // bytes out.
    const size_t planeStride = PlaneStrideBytes(PlaneRowBytes(width) + kPlaneRowScratchBytes);
    std::vector<uint8> planar(size_t(planes) * planeStride);
    MemoryIO source(body);
    std::vector<uint8> bytes(InputBufferBytes(header));
    for (auto _ : state) {
        // Each iteration reads the body through to its last row, so the next has to start again
        // from the beginning.
        source.Seek(0, SEEK_SET);
        uint8* const end = bytes.data() + bytes.size();
        // Made afresh for each pass, so that no read position from the previous pass outlives the
        // seek. The storage behind it is reused, which keeps allocation out of the timing.
        InputBuffer input { bytes.data(), end, end, end };
        // The rows have to be taken in order, since each call continues in the stream where the
        // last one stopped. They all go to the same planar buffer, each over the one before.
        for (uint32 row = 0; row < height; ++row) {
            if (!UnpackPlaneRows(&source, header, planar.data(), planeStride, input)) {
                // After SkipWithError the loop must be left at once; the return also avoids
                // reporting a rate for a broken run.
                state.SkipWithError("the unpacker failed");
                return;
            }
        }
    }
    // Counts unpacked bytes, so that packed and unpacked bodies can be compared directly. 24
    // planes at 4096 x 4096 make 512 * 24 * 4096 bytes, 48 MiB an iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * height * int64_t(planes)
        * int64_t(PlaneRowBytes(width)));
}

using GatherKernel = void (*)(const uint8*, size_t, uint8*);

// `trueColor` must agree with both kernels: it sets the number of plane rows they are given and
// the size of the output they fill.
void BenchmarkGather(benchmark::State& state, GatherKernel kernel, GatherKernel reference, bool trueColor)
{
    const size_t planeStride = PlaneStrideBytes(PlaneRowBytes(kWidth));
    const std::vector<uint8> planar = PhotoPlaneRows(planeStride, trueColor ? 24 : 8);
    // A plane byte covers eight pixels of 1 or 4 bytes each, and the kernels run over the whole
    // stride, not just the width. A stride of 512 bytes gives 4096 bytes of values or 16384 of
    // true colour.
    const size_t outputBytes = (trueColor ? 4 : 1) * 8 * planeStride;
    std::vector<uint8> have(outputBytes), want(outputBytes);
    kernel(planar.data(), planeStride, have.data());
    reference(planar.data(), planeStride, want.data());
    // The pixels that come from the padding are compared too; both sides read the same zeros
    // there.
    if (have != want) {
        state.SkipWithError("the kernel differs from the plain loop");
        return;
    }
    for (auto _ : state) {
        kernel(planar.data(), planeStride, have.data());
        // Makes the compiler assume that memory is read here, so that the stores of a repeated
        // call are not dropped as unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(outputBytes));
}

std::array<ColorRegister, kMaxColorRegisters> RampPalette()
{
    // Entries past the 256 of the ramp stay zero. The array must hold at least 256 for the copy
    // below to fit.
    std::array<ColorRegister, kMaxColorRegisters> palette {};
    const std::vector<ColorRegister> ramp = MakeRampPalette(256);
    std::copy(ramp.begin(), ramp.end(), palette.begin());
    return palette;
}

// The values of one photo row: indices, or HAM6 or HAM8 codes.
std::vector<uint8> PhotoValues(int hamPlanes)
{
    if (hamPlanes == 0)
        return MakePhotoIndices(kWidth, 1, 256);
    // The top two bits of a HAM value are its code, which leaves 4 or 6 bits to name a base
    // colour: 16 or 64 entries.
    const std::vector<ColorRegister> base = MakeRampPalette(hamPlanes == 8 ? 64 : 16);
    return MakeHamValues(MakePhotoRgb32(kWidth, 1, 0), kWidth, 1, uint32(hamPlanes), base);
}

// The plain conversion of `values`, the oracle and the "plain" timing.
void ConvertPlainly(const std::vector<uint8>& values, int hamPlanes,
    const std::array<ColorRegister, kMaxColorRegisters>& palette, uint8* pixels)
{
    if (hamPlanes == 0)
        LookUpIndexedValuesReference(values, palette, pixels);
    else
        ConvertHamValuesReference(values, palette, hamPlanes == 8, pixels);
}

void BenchmarkPixelConversion(benchmark::State& state, int hamPlanes, bool plain)
{
    const auto palette = RampPalette();
    // The table and the steps are both made for every case, before the timing starts. With
    // `hamPlanes` 0 the steps are not used.
    const PixelTable table = MakePixelTable(palette);
    const HamSteps steps = MakeHamSteps(palette, hamPlanes == 8);
    const std::vector<uint8> values = PhotoValues(hamPlanes);
    std::vector<uint8> want(4 * values.size());
    ConvertPlainly(values, hamPlanes, palette, want.data());
    std::vector<uint8> pixels(4 * values.size());
    // Serves both the check and the timing, so the code that is timed is the code that was
    // compared. `plain` takes precedence; otherwise `hamPlanes` picks the palette lookup or the
    // HAM conversion, which also takes the pixel of register 0.
    auto convert = [&] {
        if (plain)
            ConvertPlainly(values, hamPlanes, palette, pixels.data());
        else if (hamPlanes == 0)
            LookUpIndexedValues(values, table, pixels.data());
        else
            ConvertHamValues(values, steps, table[0], pixels.data());
    };
    convert();
    // With `plain` set, both sides come from ConvertPlainly, so the comparison matters only for
    // the table versions.
    if (pixels != want) {
        state.SkipWithError("the table conversion differs from the plain one");
        return;
    }
    for (auto _ : state) {
        convert();
        benchmark::ClobberMemory();
    }
    // Counts the output, 4 bytes a pixel: 16384 bytes for a row of 4096.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

// Slicing one row into `planes` plane rows (8 from one byte a pixel, 24
// from B_RGB32) with a kernel, or, without one, with the reference a plane
// at a time.
void BenchmarkSlicing(benchmark::State& state, uint32 planes, std::optional<Kernel> kernel)
{
    const std::vector<uint8> photo = MakePhotoRgb32(kWidth, 1, 255);
    // Needed by the reference slicer alone; the fast slicers have the pixel size fixed by which
    // function is called.
    const uint32 pixelBytes = planes == 8 ? 1 : 4;
    std::vector<uint8> row = photo;
    if (planes == 8) {
        // The green bytes, for an index row with the photo's runs.
        row.resize(kWidth);
        // Reads from `photo`, as `row` has already been cut short. In a one-row photo green is 0
        // to 6, so only planes 0 to 2 can have bits set.
        for (size_t pixel = 0; pixel < kWidth; ++pixel)
            row[pixel] = photo[4 * pixel + 1];
    }
    const size_t planeRowBytes = PlaneRowBytes(kWidth);
    std::vector<uint8> out(planes * planeRowBytes), want(planes * planeRowBytes);
    // An empty `how` means the reference, which fills one plane row a call; the kernels fill all
    // the plane rows in one call. The rows lie end to end in each case.
    auto slice = [&](std::optional<Kernel> how, std::vector<uint8>& into) {
        if (how && planes == 8) {
            SliceEightBitplanesUsing(*how, row, kWidth, into, planeRowBytes);
            return;
        }
        if (how) {
            SliceTrueColorBitplanesUsing(*how, row, kWidth, into, planeRowBytes);
            return;
        }
        for (uint32 plane = 0; plane < planes; ++plane) {
            // Planes run red, green, blue while the bytes run blue, green, red. Plane 17 gives 2 -
            // 17 / 8 = 0, the blue byte, and bit 17 % 8 = 1.
            const uint32 byteOffset = planes == 8 ? 0 : 2 - plane / 8;
            SliceBitplaneReference(row, kWidth, pixelBytes, byteOffset, plane % 8,
                std::span(into).subspan(plane * planeRowBytes, planeRowBytes));
        }
    };
    // Run once for the check, through the same lambda as the timed calls. Without a kernel, this
    // and the next line do the same work.
    slice(kernel, out);
    slice(std::nullopt, want);
    if (out != want) {
        state.SkipWithError("the slicer differs from the plain loop");
        return;
    }
    for (auto _ : state) {
        slice(kernel, out);
        benchmark::ClobberMemory();
    }
    // Counts the input row, not the plane rows: 4096 bytes for 8 planes, 16384 for 24, alpha
    // included.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(row.size()));
}

// Slicing one wide B_RGB32 row, with the plane rows side by side or as the
// writer staggers them, in nanoseconds a pixel: plane rows a multiple of
// 1 KiB apart crowd into few cache sets.
void BenchmarkWideSlicing(benchmark::State& state, uint16 width, bool staggered)
{
    const std::vector<uint8> row = MakePhotoRgb32(width, 1, 255);
    const size_t planeRowBytes = PlaneRowBytes(width);
    // Only the distance between plane rows differs between the two variants; the pixels and the
    // bytes written for each plane are the same, so a difference in time comes from where the rows
    // lie.
    const size_t planeStride = staggered ? StaggeredRowStride(planeRowBytes) : planeRowBytes;
    std::vector<uint8> planes(24 * planeStride);
    SliceTrueColorBitplanes(row, width, planes, planeStride);
    // Checked a plane at a time, since staggered rows have gaps between them that are not part of
    // the result.
    for (uint32 plane = 0; plane < 24; ++plane) {
        std::vector<uint8> want(planeRowBytes);
        SliceBitplaneReference(row, width, 4, 2 - plane / 8, plane % 8, want);
        if (!std::equal(want.begin(), want.end(), planes.begin() + ptrdiff_t(plane * planeStride))) {
            state.SkipWithError("the slicer differs from the plain loop");
            return;
        }
    }
    for (auto _ : state) {
        SliceTrueColorBitplanes(row, width, planes, planeStride);
        benchmark::ClobberMemory();
    }
    // Pixels times iterations over the elapsed time, inverted to time a pixel. 16384 pixels in
    // 32768 ns give 2e-9 seconds, which the console shows as 2n.
    state.counters["ns_per_pixel"] = benchmark::Counter(double(width),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BenchmarkPacking(benchmark::State& state, bool reference)
{
    const std::vector<uint8> row = MakePhotoRgb32(kWidth, 1, 255);
    const size_t planeRowBytes = PlaneRowBytes(kWidth);
    std::vector<uint8> planes(24 * planeRowBytes);
    // The packer is fed real plane rows of the photo, so that it meets both the long runs of the
    // high bits and the literals of the low ones.
    SliceTrueColorBitplanes(row, kWidth, planes, planeRowBytes);
    // Sized for the worst case of every row, as the packed lengths are not known beforehand.
    std::vector<uint8> packed(24 * MaxPackedBytes(uint32(planeRowBytes))), want(packed.size());
    // Packs the rows one after another, each starting where the last one ended, and returns the
    // total length. The output span shrinks by what has been used, so it always ends at the end of
    // the buffer.
    auto pack = [&](bool plain, std::vector<uint8>& out) {
        size_t length = 0;
        for (size_t plane = 0; plane < 24; ++plane) {
            const std::span<const uint8> in(planes.data() + plane * planeRowBytes, planeRowBytes);
            const std::span<uint8> to(out.data() + length, out.size() - length);
            length += plain ? PackByteRun1Reference(in, to) : PackByteRun1(in, to);
        }
        return length;
    };
    const size_t haveBytes = pack(reference, packed);
    const size_t wantBytes = pack(true, want);
    // Both buffers start as zeros and are compared in full, so stray bytes left beyond the packed
    // length count as a difference as well.
    if (haveBytes != wantBytes || packed != want) {
        state.SkipWithError("the packer differs from the plain loop");
        return;
    }
    for (auto _ : state) {
        // Keeps the returned length in use, so the call cannot be optimised away.
        benchmark::DoNotOptimize(pack(reference, packed));
        benchmark::ClobberMemory();
    }
    // Counts the bytes going in, 24 * 512 = 12288, so the rate does not depend on how well the
    // rows pack.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(planes.size()));
}

// Registers everything while static objects are initialised: the lambda runs once to give the
// constant its value. Registration lets the list depend on the CPU, which fixed benchmark macros
// would make awkward.
const bool kRegistered = [] {
    const std::string image = "/" + std::to_string(kWidth) + "x" + std::to_string(kImageHeight);
    for (uint8 planes : { uint8(8), uint8(24) }) {
        for (bool packed : { true, false }) {
            // Gives names such as Kernel/UnpackPlaneRows/8planes/packed/4096x4096, so that a
            // filter can select by plane count or packing.
            const std::string shape = std::to_string(planes) + "planes" + (packed ? "/packed" : "/unpacked") + image;
            benchmark::RegisterBenchmark(("Kernel/UnpackPlaneRows/" + shape).c_str(),
                BenchmarkUnpackPlaneRows, planes, packed, kWidth, kImageHeight)
                ->Unit(benchmark::kMillisecond);
        }
    }
    // The batch comparison's small images: plane rows of 40 bytes, a few
    // runs each, where what a run costs beyond its bytes shows.
    benchmark::RegisterBenchmark("Kernel/UnpackPlaneRows/24planes/packed/320x256",
        BenchmarkUnpackPlaneRows, uint8(24), true, uint16(320), uint16(256))
        ->Unit(benchmark::kMicrosecond);

    const std::string row = "/" + std::to_string(kWidth);
    // One row for each kernel, pairing its two gather functions. `runs` tells whether this CPU has
    // the instructions they need.
    struct Gather {
        const char* name;
        GatherKernel values;
        GatherKernel trueColor;
        bool runs;
    };
    // Two conditions apply: the preprocessor leaves out kernels that this build does not have, and
    // `runs` rules out those that are built but that this CPU cannot execute.
    const Gather gathers[] = {
        { "chosen", GatherPixelValues, GatherTrueColorPixels, true },
        { "portable", GatherPixelValuesPortable, GatherTrueColorPixelsPortable, true },
#if TARNWICK_HAS_SSE2_KERNELS
        { "sse2", GatherPixelValuesSse2, GatherTrueColorPixelsSse2, true },
#endif
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
        { "avx2", GatherPixelValuesAvx2, GatherTrueColorPixelsAvx2, CpuHasAvx2() },
        { "avx2-gfni", GatherPixelValuesAvx2Gfni, GatherTrueColorPixelsAvx2Gfni, CpuHasAvx2Gfni() },
#endif
    };
    for (const Gather& gather : gathers) {
        // Skipped before registration, because even the check in BenchmarkGather would execute the
        // missing instructions.
        if (!gather.runs)
            continue;
        benchmark::RegisterBenchmark(("Kernel/GatherPixelValues/" + std::string(gather.name) + row).c_str(),
            BenchmarkGather, gather.values, GatherPixelValuesReference, false);
        benchmark::RegisterBenchmark(("Kernel/GatherTrueColorPixels/" + std::string(gather.name) + row).c_str(),
            BenchmarkGather, gather.trueColor, GatherTrueColorPixelsReference, true);
    }
    // The reference is passed as its own oracle, which gives the plain loop a timing under the
    // same harness as the kernels.
    benchmark::RegisterBenchmark(("Kernel/GatherPixelValues/reference" + row).c_str(), BenchmarkGather,
        GatherPixelValuesReference, GatherPixelValuesReference, false);
    benchmark::RegisterBenchmark(("Kernel/GatherTrueColorPixels/reference" + row).c_str(), BenchmarkGather,
        GatherTrueColorPixelsReference, GatherTrueColorPixelsReference, true);

    // 0 stands for a plain palette lookup, as in PhotoValues; 6 and 8 are the HAM plane counts.
    for (int hamPlanes : { 0, 6, 8 }) {
        const std::string kind = hamPlanes == 0 ? "palette" : "ham" + std::to_string(hamPlanes);
        benchmark::RegisterBenchmark(("Kernel/PixelConversion/" + kind + "/table" + row).c_str(),
            BenchmarkPixelConversion, hamPlanes, false);
        benchmark::RegisterBenchmark(("Kernel/PixelConversion/" + kind + "/plain" + row).c_str(),
            BenchmarkPixelConversion, hamPlanes, true);
    }

    // The names without a kernel are the one WriteIff takes.
    for (uint32 planes : { 8u, 24u }) {
        const std::string name = planes == 8 ? "Kernel/SliceEightBitplanes/" : "Kernel/SliceTrueColorBitplanes/";
        const std::string shape = std::to_string(planes) + "planes" + row;
        // BestKernel() is called here, at registration, so every run of this benchmark uses the
        // same kernel.
        benchmark::RegisterBenchmark((name + shape).c_str(), BenchmarkSlicing, planes, BestKernel());
        const std::pair<const char*, Kernel> kernels[] = {
            { "portable", Kernel::kPortable }, { "sse2", Kernel::kSse2 }, { "avx2", Kernel::kAvx2 },
            { "avx2-gfni", Kernel::kAvx2Gfni } };
        for (const auto& [kernelName, kernel] : kernels) {
            // Tested at run time; a kernel that this CPU cannot run gets no entry at all, rather
            // than one that fails.
            if (CanRun(kernel))
                benchmark::RegisterBenchmark((name + kernelName + "/" + shape).c_str(), BenchmarkSlicing,
                    planes, kernel);
        }
    }
    // The empty optional selects the reference branch of BenchmarkSlicing.
    benchmark::RegisterBenchmark(("Kernel/SliceBitplaneReference/24planes" + row).c_str(), BenchmarkSlicing,
        24u, std::nullopt);
    // Plane rows of 2040, 2048, 4094 and 4096 bytes: each pair sets a width just short of a
    // multiple of 1 KiB a row against one that hits it.
    for (uint16 width : { uint16(16320), uint16(16384), uint16(32752), uint16(32768) }) {
        for (bool staggered : { false, true }) {
            benchmark::RegisterBenchmark(("Kernel/SliceTrueColorBitplanes/24planes/"
                                             + std::string(staggered ? "staggered/" : "side-by-side/")
                                             + std::to_string(width))
                                             .c_str(),
                BenchmarkWideSlicing, width, staggered);
        }
    }
    // The flag chooses the packer that is timed; the reference is the oracle in both cases.
    benchmark::RegisterBenchmark(("Kernel/PackByteRun1/24planes" + row).c_str(), BenchmarkPacking, false);
    benchmark::RegisterBenchmark(("Kernel/PackByteRun1Reference/24planes" + row).c_str(), BenchmarkPacking, true);
    return true;
}();

} // namespace
