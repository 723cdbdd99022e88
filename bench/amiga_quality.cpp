// Quality and time of the Amiga pictures, judged on what Tarnwick's
// decoder shows.
//
//   amiga_quality encode IMAGE.ppm OUTDIR   every mode: writes OUTDIR/MODE.iff
//                                           and prints "MODE PSNR MAKE TOTAL
//                                           SSIM OCS-PSNR OCS-SSIM", the
//                                           seconds of the picture alone and
//                                           with the ILBM written and read, and
//                                           for the modes made for the
//                                           original chipset the quality as it
//                                           shows them ("-" for the others)
//   amiga_quality psnr FILE.iff IMAGE.ppm   prints the PSNR of FILE as our
//                                           decoder reads it
//   amiga_quality quality FILE.iff IMAGE.ppm [ocs]
//                                           prints "PSNR SSIM" of FILE as our
//                                           decoder reads it, with ocs as the
//                                           original chipset shows it
//                                           (tarnwick:ocsColors)
//   amiga_quality ppm-psnr SHOWN.ppm IMAGE.ppm
//                                           prints the PSNR of a picture that
//                                           another reader decoded (ilbmtoppm)
//   amiga_quality ppm-quality SHOWN.ppm IMAGE.ppm
//                                           prints "PSNR SSIM" of such a one
//
// SSIM is the mean structural similarity of 8 x 8 windows on a grid of 4
// pixels (uniform weights, constants 0.01 and 0.03 of 255), of red, green
// and blue apart, averaged over the three: the measure of ffmpeg's ssim
// filter on RGB planes, whose "All" figure it matches.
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

// Pixels lie row by row without padding, so pixel p starts at byte 4 * p of rgba, in the order
// red, green, blue, alpha.
struct Ppm {
    uint32 width = 0;
    uint32 height = 0;
    std::vector<uint8> rgba;
};

// On false the width and height may already be overwritten, so the image is to be used only after
// true.
bool ReadPpm(const std::string& path, Ppm& image)
{
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    uint32 maxValue = 0;
    // Extraction skips white space between the fields but not "#" comment lines, so a PPM with
    // comments in its header is refused.
    if (!(file >> magic >> image.width >> image.height >> maxValue) || magic != "P6" || maxValue != 255)
        return false;
    // Extraction stops before the single white space byte that follows the maximum value. Left in
    // the stream, it would be read as the first sample and shift all the others by one.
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

// A picture with a line palette also gets its SHAM or PCHG chunk, before
// the BODY.
std::vector<uint8> WriteIlbm(const IndexedImage& image)
{
    const BitmapHeader header = MakeIlbmHeader(uint16(image.width), uint16(image.height),
        uint8(image.planes));
    const std::vector<uint32> values(image.indices.begin(), image.indices.end());
    if (image.linePalettes == LinePalettes::kNone)
        return MakeIlbm(header, image.palette, values,
            image.displayMode != 0 ? std::optional<uint32>(image.displayMode) : std::nullopt);
    IlbmBuilder builder;
    builder.Header(header).ColorMap(image.palette);
    if (image.displayMode != 0)
        builder.DisplayMode(image.displayMode);
    const std::vector<uint8> lines = LinePaletteChunkData(image);
    builder.Chunk(LinePaletteChunkId(image), lines);
    return builder.Body(MakeBody(header, MakePlaneRows(header, values))).Bytes();
}

// Our decoder's pixels, red green blue; with ocsColors as the original
// chipset shows them; with display by the display's rules, which apply a
// line palette.
bool DecodeIlbm(std::span<const uint8> ilbm, std::vector<uint8>& rgb, bool ocsColors = false,
    bool display = false)
{
    MemoryIO source(ilbm);
    MemoryIO destination;
    DecodeOptions options;
    options.ocsColors = ocsColors;
    options.display = display;
    if (ocsColors || display ? !ProcessChunks(&source, &destination, options, nullptr)
                             : !ProcessChunks(&source, &destination, nullptr))
        return false;
    const std::span<const uint8> bytes = destination.Buffer();
    rgb.clear();
    for (size_t offset = kBitmapHeaderBytes; offset + 4 <= bytes.size(); offset += 4)
        rgb.insert(rgb.end(), { bytes[offset + 2], bytes[offset + 1], bytes[offset] });
    return true;
}

// Returns -1 when the pixel counts differ, as the two pictures cannot then be compared. The alpha
// bytes of the image take no part.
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
    // A mean squared error of 1 gives 10 * log10(65025), about 48.13 dB. The floor keeps equal
    // pictures from dividing by zero; they come out as about 168.13 dB.
    return 10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1e-12));
}

// The sums of one channel over a 4 x 4 block: of a, of b, of a^2 + b^2
// and of a * b.
struct BlockSums {
    double a, b, squares, products;
};

// SSIM of 8 x 8 windows (four 4 x 4 blocks) every 4 pixels, each channel
// apart, averaged over the channels.
double Ssim(const std::vector<uint8>& rgb, const Ppm& image)
{
    const size_t blocksAcross = image.width / 4;
    const size_t blocksDown = image.height / 4;
    if (rgb.size() != size_t(image.width) * image.height * 3 || blocksAcross < 2
        || blocksDown < 2)
        return -1;
    constexpr double kPeak = 255.0;
    constexpr double kC1 = 0.01 * 0.01 * kPeak * kPeak * 64;
    constexpr double kC2 = 0.03 * 0.03 * kPeak * kPeak * 64 * 63;
    std::vector<BlockSums> blocks(blocksAcross * blocksDown);
    double total = 0;
    for (size_t c = 0; c < 3; ++c) {
        for (size_t by = 0; by < blocksDown; ++by) {
            for (size_t bx = 0; bx < blocksAcross; ++bx) {
                BlockSums sums {};
                for (size_t y = 4 * by; y < 4 * by + 4; ++y) {
                    for (size_t x = 4 * bx; x < 4 * bx + 4; ++x) {
                        const size_t pixel = y * image.width + x;
                        const double a = image.rgba[4 * pixel + c];
                        const double b = rgb[3 * pixel + c];
                        sums.a += a;
                        sums.b += b;
                        sums.squares += a * a + b * b;
                        sums.products += a * b;
                    }
                }
                blocks[by * blocksAcross + bx] = sums;
            }
        }
        double channel = 0;
        for (size_t by = 0; by + 1 < blocksDown; ++by) {
            for (size_t bx = 0; bx + 1 < blocksAcross; ++bx) {
                BlockSums window {};
                for (const size_t at : { by * blocksAcross + bx, by * blocksAcross + bx + 1,
                         (by + 1) * blocksAcross + bx, (by + 1) * blocksAcross + bx + 1 }) {
                    window.a += blocks[at].a;
                    window.b += blocks[at].b;
                    window.squares += blocks[at].squares;
                    window.products += blocks[at].products;
                }
                const double variances
                    = window.squares * 64 - window.a * window.a - window.b * window.b;
                const double covariance = window.products * 64 - window.a * window.b;
                channel += (2 * window.a * window.b + kC1) * (2 * covariance + kC2)
                    / ((window.a * window.a + window.b * window.b + kC1) * (variances + kC2));
            }
        }
        total += channel / double((blocksAcross - 1) * (blocksDown - 1));
    }
    return total / 3;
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
        int kind; // 0 palette, 1 ehb, 2 ham6, 3 ham8, 4 sham
        uint32 planes;
        bool dither;
        bool ocs;
        bool lines = false; // line palettes (PCHG)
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
        { "palette4", 0, 4, false, false },
        { "palette4-lines", 0, 4, false, false, true },
        { "palette5-lines", 0, 5, false, false, true },
        { "palette5-ocs-lines", 0, 5, false, true, true },
        { "palette8-lines", 0, 8, false, false, true },
        { "palette8-dither-lines", 0, 8, true, false, true },
        { "ehb-lines", 1, 6, false, false, true },
        { "ehb-ocs-lines", 1, 6, false, true, true },
        // SHAM's registers are 12-bit on every chipset.
        { "sham", 4, 6, false, true },
        { "sham-dither", 4, 6, true, true },
        { "ham8-lines", 3, 8, false, false, true },
    };
    for (const Mode& mode : modes) {
        AmigaColorOptions options;
        options.dither = mode.dither;
        options.ocs = mode.ocs;
        options.linePalettes = mode.lines;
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
            made = MakeHamImage(image,
                mode.kind == 2 ? HamKind::kHam6
                    : mode.kind == 3 ? HamKind::kHam8
                                     : HamKind::kSham,
                options, result);
            break;
        }
        const double makeSeconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<uint8> rgb;
        const std::vector<uint8> ilbm = made ? WriteIlbm(result) : std::vector<uint8>();
        const bool display = made && result.linePalettes != LinePalettes::kNone;
        if (!made || !DecodeIlbm(ilbm, rgb, false, display)) {
            std::fprintf(stderr, "amiga_quality: %s: %s failed\n", path.c_str(), mode.name);
            return 1;
        }
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Verified outside the timing: the decoder shows what was meant.
        const std::vector<Rgb8> meant = ShownColors(result);
        // Made for the original chipset, the picture means what it shows.
        std::vector<uint8> ocsRgb;
        const std::vector<Rgb8> ocsMeant
            = mode.ocs ? ShownColors(result, RegisterView::kOcs) : std::vector<Rgb8>();
        if (std::memcmp(meant.data(), rgb.data(), rgb.size()) != 0
            || (mode.ocs
                && (!DecodeIlbm(ilbm, ocsRgb, true, display)
                    || std::memcmp(ocsMeant.data(), ocsRgb.data(), ocsRgb.size()) != 0))) {
            std::fprintf(stderr, "amiga_quality: %s: %s decodes to other pixels than meant\n",
                path.c_str(), mode.name);
            return 1;
        }
        std::ofstream(directory + "/" + mode.name + ".iff", std::ios::binary)
            .write(reinterpret_cast<const char*>(ilbm.data()), std::streamsize(ilbm.size()));
        std::printf("%s %.2f %.3f %.3f %.4f", mode.name, Psnr(rgb, ppm), makeSeconds, seconds,
            Ssim(rgb, ppm));
        if (mode.ocs)
            std::printf(" %.2f %.4f\n", Psnr(ocsRgb, ppm), Ssim(ocsRgb, ppm));
        else
            std::printf(" - -\n");
    }
    return 0;
}

int MeasurePsnr(const std::string& ilbmPath, const std::string& ppmPath, bool withSsim = false,
    bool ocsColors = false)
{
    Ppm ppm;
    std::ifstream file(ilbmPath, std::ios::binary);
    const std::vector<uint8> ilbm((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<uint8> rgb;
    if (!ReadPpm(ppmPath, ppm) || !DecodeIlbm(ilbm, rgb, ocsColors, true)) {
        std::fprintf(stderr, "amiga_quality: cannot compare %s with %s\n", ilbmPath.c_str(),
            ppmPath.c_str());
        return 1;
    }
    if (withSsim)
        std::printf("%.2f %.4f\n", Psnr(rgb, ppm), Ssim(rgb, ppm));
    else
        std::printf("%.2f\n", Psnr(rgb, ppm));
    return 0;
}

int MeasurePpmPsnr(const std::string& shownPath, const std::string& ppmPath,
    bool withSsim = false)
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
    if (withSsim)
        std::printf("%.2f %.4f\n", Psnr(rgb, ppm), Ssim(rgb, ppm));
    else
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
    if ((argc == 4 || (argc == 5 && std::strcmp(argv[4], "ocs") == 0))
        && std::strcmp(argv[1], "quality") == 0)
        return MeasurePsnr(argv[2], argv[3], true, argc == 5);
    if (argc == 4 && std::strcmp(argv[1], "ppm-quality") == 0)
        return MeasurePpmPsnr(argv[2], argv[3], true);
    std::fprintf(stderr,
        "usage: amiga_quality encode IMAGE.ppm OUTDIR | psnr FILE.iff IMAGE.ppm"
        " | quality FILE.iff IMAGE.ppm [ocs] | ppm-psnr SHOWN.ppm IMAGE.ppm"
        " | ppm-quality SHOWN.ppm IMAGE.ppm\n");
    return 2;
}
