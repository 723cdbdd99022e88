#include "decoder/plane_transpose.h"
#include "reference/decoder_reference.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

struct Kernel {
    const char* name;
    void (*values)(const uint8*, size_t, uint8*);
    void (*trueColor)(const uint8*, size_t, uint8*);
};

// Every variant that this build has and this processor runs.
std::vector<Kernel> Kernels()
{
    std::vector<Kernel> kernels = {
        { "chosen", GatherPixelValues, GatherTrueColorPixels },
        { "portable", GatherPixelValuesPortable, GatherTrueColorPixelsPortable },
    };
#if TARNWICK_HAS_SSE2_KERNELS
    kernels.push_back({ "SSE2", GatherPixelValuesSse2, GatherTrueColorPixelsSse2 });
#endif
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
    if (CpuHasAvx2())
        kernels.push_back({ "AVX2", GatherPixelValuesAvx2, GatherTrueColorPixelsAvx2 });
    else
        std::printf("This processor lacks AVX2: those kernels are not tested here.\n");
    if (CpuHasAvx2Gfni())
        kernels.push_back({ "AVX2+GFNI", GatherPixelValuesAvx2Gfni, GatherTrueColorPixelsAvx2Gfni });
    else
        std::printf("This processor lacks AVX2 or GFNI: those kernels are not tested here.\n");
#endif
    return kernels;
}

// Plane rows of random bytes, and rows of single bits that catch a pixel or
// a plane landing one place off.
std::vector<uint8> MakePlanes(size_t planeCount, size_t planeStride, uint32 seed)
{
    std::vector<uint8> planes(planeCount * planeStride);
    std::mt19937 random(seed);
    for (size_t index = 0; index < planes.size(); ++index)
        planes[index] = seed == 0 ? uint8(0x80 >> (index % 8)) : uint8(random());
    return planes;
}

TEST(PlaneTranspose, KernelsEqualTheReferenceLoops)
{
    for (const Kernel& kernel : Kernels()) {
        for (size_t planeStride : { size_t(16), size_t(32), size_t(48), size_t(528), size_t(8208) }) {
            for (uint32 seed : { 0u, 1u, 2u }) {
                SCOPED_TRACE(std::string(kernel.name) + ", stride " + std::to_string(planeStride)
                    + ", seed " + std::to_string(seed));
                const std::vector<uint8> eight = MakePlanes(8, planeStride, seed);
                std::vector<uint8> have(8 * planeStride, 0xEE), want(8 * planeStride);
                kernel.values(eight.data(), planeStride, have.data());
                GatherPixelValuesReference(eight.data(), planeStride, want.data());
                EXPECT_EQ(have, want) << "pixel values";

                const std::vector<uint8> twentyFour = MakePlanes(24, planeStride, seed);
                std::vector<uint8> havePixels(32 * planeStride, 0xEE), wantPixels(32 * planeStride);
                kernel.trueColor(twentyFour.data(), planeStride, havePixels.data());
                GatherTrueColorPixelsReference(twentyFour.data(), planeStride, wantPixels.data());
                EXPECT_EQ(havePixels, wantPixels) << "true-colour pixels";
            }
        }
    }
}

// The reference itself, on one case worked by hand: plane 0 is 0x80 (pixel
// 0), plane 3 is 0x01 (pixel 7), so pixel 0 has value 1 and pixel 7 value 8.
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
// The kernels are chosen by our own reading of CPUID; the compiler's
// runtime reads the same bits its own way.
TEST(PlaneTranspose, ProcessorFeaturesAgreeWithTheCompilersRuntime)
{
    __builtin_cpu_init();
    EXPECT_EQ(CpuHasAvx2(), bool(__builtin_cpu_supports("avx2")));
    EXPECT_EQ(CpuHasAvx2Gfni(),
        bool(__builtin_cpu_supports("avx2")) && bool(__builtin_cpu_supports("gfni")));
}
#endif

TEST(PlaneTranspose, ReferenceOnAWorkedCase)
{
    std::vector<uint8> planes(8 * kPlaneBlockBytes);
    planes[0 * kPlaneBlockBytes] = 0x80;
    planes[3 * kPlaneBlockBytes] = 0x01;
    std::vector<uint8> values(8 * kPlaneBlockBytes);
    GatherPixelValuesReference(planes.data(), kPlaneBlockBytes, values.data());
    for (size_t pixel = 0; pixel < values.size(); ++pixel) {
        const uint8 want = pixel == 0 ? 1 : pixel == 7 ? 8 : 0;
        EXPECT_EQ(values[pixel], want) << "pixel " << pixel;
    }

    // 24 planes: red plane 7 (0x80 at pixel 0) and blue plane 16 (0x01 at pixel 7).
    std::vector<uint8> trueColor(24 * kPlaneBlockBytes);
    trueColor[7 * kPlaneBlockBytes] = 0x80;
    trueColor[16 * kPlaneBlockBytes] = 0x01;
    std::vector<uint8> pixels(32 * kPlaneBlockBytes);
    GatherTrueColorPixelsReference(trueColor.data(), kPlaneBlockBytes, pixels.data());
    EXPECT_EQ(pixels[0 * 4 + 2], 0x80) << "pixel 0 red";
    EXPECT_EQ(pixels[7 * 4 + 0], 0x01) << "pixel 7 blue";
}

} // namespace
