// The host's image and Amiga colour code, with libpng, zlib, libjpeg-turbo,
// giflib, libwebp and libimagequant behind it, built as a module
// (`TarnwickPng`) that the host loads beside its executable only when a
// conversion reads or writes a PNG or another image of pixels:
// a conversion between ILBM and Be bitmap then loads none of these
// libraries. The host hands the module what they share (its interruption
// flag and its memory budget) as a table of services when it loads it;
// the module reaches nothing else of the host.
#pragma once

#include "addon_loader.h"
#include "conversion_options.h"
#include "image_probe.h"

#include "DataIO.h"

#include <string>

// Where a conversion writes, and whether a write was refused (the reason
// of the last refused write).
class ConversionOutput {
public:
    virtual BPositionIO* Stream() = 0;
    virtual bool WriteFailed(std::string& error) = 0;

protected:
    ~ConversionOutput() = default;
};

// How a conversion into a PNG ended, when it wrote one. kNoted: converted,
// and the error string holds a note for standard error (an animation
// written as a still image, or cut at its frame limit).
enum class PngResult { kFailed, kConverted, kSalvaged, kNoted };

// What the host's process gives the module: the calls stay valid until
// the process ends, and may be made from any thread.
struct HostServices {
    // True once a signal asked the host to end.
    bool (*interruptRequested)();
    // Memory that an image held whole takes from the budget shared by the
    // process's conversions: waits until `bytes` fit and takes them, or
    // returns false, taking nothing, when an interruption ends the wait.
    bool (*reserveMemory)(uint64 bytes);
    void (*releaseMemory)(uint64 bytes);
};

struct PngModule {
    // kPngModuleVersion: a module of another build of the host is refused.
    uint32 version;
    // Reads a PNG's header by libpng's rules, from the stream's start.
    bool (*readHeader)(BPositionIO* stream, PngHeader& header, std::string& reason);
    // Reads the header of a JPEG, GIF, WebP or netpbm image by its
    // reader's rules, from the stream's start; `reason` is the line that a
    // user reads.
    bool (*readRasterHeader)(RasterKind kind, BPositionIO* stream, RasterHeader& header,
        std::string& reason);
    // An ILBM, a Be bitmap or an image of pixels (IsPixelFormat) into a
    // PNG. An empty error on kFailed means that the add-on refused the
    // input.
    PngResult (*toPng)(const LoadedAddon& addon, BPositionIO* input, const ImageFacts& facts,
        const ConversionOptions& options, ConversionOutput& output, std::string& error);
    // An image of pixels into a Be bitmap, an ILBM or a netpbm image.
    bool (*fromPng)(const LoadedAddon& addon, BPositionIO* input, const ImageFacts& facts,
        ImageFormat outputFormat, const ConversionOptions& options, ConversionOutput& output,
        std::string& error);
};

// Changes whenever PngModule or a type it passes changes.
constexpr uint32 kPngModuleVersion = 5;

// The module's one export, called once, with the services the module
// keeps.
#define TARNWICK_PNG_MODULE_SYMBOL "tarnwick_png_module"
extern "C" const PngModule* tarnwick_png_module(const HostServices* services);

// The module, loaded on first use and kept until the process ends; safe
// from several threads. Null, with a one-line reason, when it cannot be
// loaded.
const PngModule* LoadPngModule(std::string& error);
