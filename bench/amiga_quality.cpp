// Quality and time of the Amiga pictures, judged on what Tarnwick's
// decoder shows.
//
//   amiga_quality encode IMAGE.ppm OUTDIR   every mode: writes OUTDIR/MODE.iff
//                                           and prints "MODE PSNR MAKE TOTAL",
//                                           the seconds of the picture alone
//                                           and with the ILBM written and read
//   amiga_quality psnr FILE.iff IMAGE.ppm   prints the PSNR of FILE as our
//                                           decoder reads it
//   amiga_quality ppm-psnr SHOWN.ppm IMAGE.ppm
//                                           prints the PSNR of a picture that
//                                           another reader decoded (ilbmtoppm)
//
// The total time of a mode covers choosing the colours, remapping, writing
// the ILBM bytes (with the tests' plain builder) and decoding them back;
// reading the PPM is left out. Every output is verified: the
// decoded pixels must be what the function meant.
#include "amiga/amiga.h"
#include "reference/shown_colors.h"

#include "decoder/decoder.h"
#include "formats/be_bitmap.h"
#include "support/ilbm_builder.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Ppm {
    uint32 width = 0;
    uint32 height = 0;
    std::vector<uint8> rgba;
};

bool ReadPpm(const std::string& path, Ppm& image)
{
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    uint32 maxValue = 0;
    if (!(file >> magic >> image.width >> image.height >> maxValue) || magic != "P6" || maxValue != 255)
        return false;
    file.get();
    std::vector<uint8> rgb(size_t(image.width) * image.height * 3);
    if (!file.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size())))
        return false;
    image.rgba.resize(size_t(image.width) * image.height * 4);
    for (size_t pixel = 0; pixel < size_t(image.width) * image.height; ++pixel) {
        std::memcpy(&image.rgba[4 * pixel], &rgb[3 * pixel], 3);
        image.rgba[4 * pixel + 3] = 255;
    }
    return true;
}

std::vector<uint8> WriteIlbm(const IndexedImage& image)
{
    const BitmapHeader header = MakeIlbmHeader(uint16(image.width), uint16(image.height),
        uint8(image.planes));
    const std::vector<uint32> values(image.indices.begin(), image.indices.end());
    return MakeIlbm(header, image.palette, values,
        image.displayMode != 0 ? std::optional<uint32>(image.displayMode) : std::nullopt);
}

// Our decoder's pixels, red green blue.
bool DecodeIlbm(std::span<const uint8> ilbm, std::vector<uint8>& rgb)
{
    MemoryIO source(ilbm);
    MemoryIO destination;
    if (!ProcessChunks(&source, &destination, nullptr))
        return false;
    const std::span<const uint8> bytes = destination.Buffer();
    rgb.clear();
    for (size_t offset = kBitmapHeaderBytes; offset + 4 <= bytes.size(); offset += 4)
        rgb.insert(rgb.end(), { bytes[offset + 2], bytes[offset + 1], bytes[offset] });
    return true;
}

double Psnr(const std::vector<uint8>& rgb, const Ppm& image)
{
    if (rgb.size() != size_t(image.width) * image.height * 3)
        return -1;
    double sum = 0;
    for (size_t pixel = 0; pixel < size_t(image.width) * image.height; ++pixel) {
        for (size_t c = 0; c < 3; ++c) {
            const double difference = double(rgb[3 * pixel + c]) - image.rgba[4 * pixel + c];
            sum += difference * difference;
        }
    }
    const double mse = sum / double(rgb.size());
    return 10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1e-12));
}

int Encode(const std::string& path, const std::string& directory)
{
    Ppm ppm;
    if (!ReadPpm(path, ppm)) {
        std::fprintf(stderr, "amiga_quality: %s: not a P6 PPM of 8 bits\n", path.c_str());
        return 1;
    }
    const RgbaImage image { ppm.width, ppm.height, ppm.rgba };
    struct Mode {
        const char* name;
        int kind; // 0 palette, 1 ehb, 2 ham6, 3 ham8
        uint32 planes;
        bool dither;
        bool ocs;
    };
    const Mode modes[] = {
        { "palette8", 0, 8, false, false },
        { "palette8-dither", 0, 8, true, false },
        { "palette5", 0, 5, false, false },
        { "palette5-ocs", 0, 5, false, true },
        { "palette5-ocs-dither", 0, 5, true, true },
        { "ehb", 1, 6, false, false },
        { "ehb-ocs", 1, 6, false, true },
        { "ehb-ocs-dither", 1, 6, true, true },
        { "ham6", 2, 6, false, false },
        { "ham6-ocs", 2, 6, false, true },
        { "ham6-dither", 2, 6, true, false },
        { "ham6-ocs-dither", 2, 6, true, true },
        { "ham8", 3, 8, false, false },
    };
    for (const Mode& mode : modes) {
        AmigaColorOptions options;
        options.dither = mode.dither;
        options.ocs = mode.ocs;
        const auto start = std::chrono::steady_clock::now();
        IndexedImage result;
        bool made = false;
        switch (mode.kind) {
        case 0:
            made = MakePaletteImage(image, mode.planes, options, result);
            break;
        case 1:
            made = MakeHalfBriteImage(image, options, result);
            break;
        default:
            made = MakeHamImage(image, mode.kind == 2 ? HamKind::kHam6 : HamKind::kHam8, options,
                result);
            break;
        }
        const double makeSeconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<uint8> rgb;
        const std::vector<uint8> ilbm = made ? WriteIlbm(result) : std::vector<uint8>();
        if (!made || !DecodeIlbm(ilbm, rgb)) {
            std::fprintf(stderr, "amiga_quality: %s: %s failed\n", path.c_str(), mode.name);
            return 1;
        }
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Verified outside the timing: the decoder shows what was meant.
        const std::vector<Rgb8> meant = ShownColors(result);
        if (std::memcmp(meant.data(), rgb.data(), rgb.size()) != 0) {
            std::fprintf(stderr, "amiga_quality: %s: %s decodes to other pixels than meant\n",
                path.c_str(), mode.name);
            return 1;
        }
        std::ofstream(directory + "/" + mode.name + ".iff", std::ios::binary)
            .write(reinterpret_cast<const char*>(ilbm.data()), std::streamsize(ilbm.size()));
        std::printf("%s %.2f %.3f %.3f\n", mode.name, Psnr(rgb, ppm), makeSeconds, seconds);
    }
    return 0;
}

int MeasurePsnr(const std::string& ilbmPath, const std::string& ppmPath)
{
    Ppm ppm;
    std::ifstream file(ilbmPath, std::ios::binary);
    const std::vector<uint8> ilbm((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<uint8> rgb;
    if (!ReadPpm(ppmPath, ppm) || !DecodeIlbm(ilbm, rgb)) {
        std::fprintf(stderr, "amiga_quality: cannot compare %s with %s\n", ilbmPath.c_str(),
            ppmPath.c_str());
        return 1;
    }
    std::printf("%.2f\n", Psnr(rgb, ppm));
    return 0;
}

int MeasurePpmPsnr(const std::string& shownPath, const std::string& ppmPath)
{
    Ppm shown;
    Ppm ppm;
    if (!ReadPpm(shownPath, shown) || !ReadPpm(ppmPath, ppm) || shown.width != ppm.width
        || shown.height != ppm.height) {
        std::fprintf(stderr, "amiga_quality: cannot compare %s with %s\n", shownPath.c_str(),
            ppmPath.c_str());
        return 1;
    }
    std::vector<uint8> rgb;
    rgb.reserve(size_t(shown.width) * shown.height * 3);
    for (size_t offset = 0; offset < shown.rgba.size(); offset += 4)
        rgb.insert(rgb.end(), { shown.rgba[offset], shown.rgba[offset + 1], shown.rgba[offset + 2] });
    std::printf("%.2f\n", Psnr(rgb, ppm));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "encode") == 0)
        return Encode(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "psnr") == 0)
        return MeasurePsnr(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "ppm-psnr") == 0)
        return MeasurePpmPsnr(argv[2], argv[3]);
    std::fprintf(stderr,
        "usage: amiga_quality encode IMAGE.ppm OUTDIR | psnr FILE.iff IMAGE.ppm"
        " | ppm-psnr SHOWN.ppm IMAGE.ppm\n");
    return 2;
}
