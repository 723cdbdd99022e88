// One file's conversion, from whatever the input is to the format asked for,
// through the add-on for ILBM and through libpng for PNG. The single-file
// command and the batch runner share it.
#pragma once

#include "addon_loader.h"
#include "amiga_conversion.h"
#include "color_mapping.h"
#include "image_probe.h"
#include "input_file.h"
#include "option_scope.h"
#include "png_writer.h"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The reason given for a conversion that ran out of memory.
inline constexpr const char* kOutOfMemory
    = "out of memory; convert fewer files at once or lower --max-pixels";

// Gives `error` that reason, in a handler of std::bad_alloc that must not
// throw again. Without memory for the text it gives the reason's first
// words, which fit in the 15 characters that a std::string keeps inside
// itself, so that assigning them allocates nothing. (It never leaves the
// reason empty: a PNG conversion words an empty reason as damaged data.)
inline void NoteOutOfMemory(std::string& error) noexcept
{
    try {
        error = kOutOfMemory;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
}

constexpr uint64 kDefaultMaxPixels = uint64(1) << 28;

struct ConversionOptions {
    // How a PNG becomes a Be bitmap: the colour space, the dithering, and
    // the colour that transparent pixels are composited over.
    ColorMode colors = ColorMode::kRgb;
    Dithering dithering = Dithering::kNone;
    Rgb8 background = { 0, 0, 0 };
    // An Amiga picture instead of the colour space: the image is read whole.
    AmigaOutput amiga;
    // ILBM to PNG: today's opaque 8-bit RGB instead of the smallest PNG
    // that holds the image exactly.
    bool opaque = false;
    // ILBM to PNG: a damaged ILBM whose header was read still gives its
    // complete rows, the others transparent (black when opaque).
    bool salvage = false;
    // Larger images are refused before any work starts.
    uint64 maxPixels = kDefaultMaxPixels;
    // How PNG outputs are deflated, and on how many threads.
    PngWriteOptions png;
    // The threads on which the add-on may pack the rows of an ILBM: 0 for
    // several when the image is large, 1 when other conversions keep the
    // cores busy.
    unsigned encodeThreads = 0;
    // No other conversion runs beside this one: its output's storing thread
    // may keep a processor to itself. False in a batch, whose conversions
    // share the processors.
    bool soleConversion = true;
    // The output is handed, once converted, to another thread that stores
    // and names it (see OutputFinisher): its buffers wait for that thread.
    bool finishedElsewhere = false;
    // The options given that apply only to some conversions; one that does
    // not apply to this one fails it.
    std::vector<GivenOption> restricted;
};

struct ConversionJob {
    std::string inputPath;  // "-" for standard input
    std::string outputPath; // "-" for standard output
    // Without one, an ILBM becomes a Be bitmap, and a Be bitmap or a PNG an
    // ILBM.
    std::optional<ImageFormat> outputFormat;
};

enum class FailureKind {
    kFile,  // the file could not be read, converted or written
    kUsage, // an option given does not apply to this file's conversion
    // A damaged ILBM's complete rows were written (with --salvage); the
    // error says how many, and why the others are missing.
    kSalvaged,
};

// Converts one file. The output appears only when the conversion succeeded,
// or when it failed but salvaged what the input held.
// On failure, running out of memory included, sets `error` to a one-line
// reason that says what to do, and `kind`, when given, to what failed.
[[nodiscard]] bool ConvertImage(const LoadedAddon& addon, const ConversionJob& job,
    const ConversionOptions& options, std::string& error, FailureKind* kind = nullptr);

// A converted image whose output has no name yet (see OutputFile): Commit
// stores what is still held back and names it, on any one thread at a
// time. Dropped uncommitted, it leaves no output.
class UnnamedOutput {
public:
    virtual ~UnnamedOutput() = default;
    [[nodiscard]] virtual bool Commit(std::string& error) = 0;
};

// The first part of ConvertImage: the conversion, up to the output's name.
// Where ConvertImage would name an output (a conversion that succeeded, or
// a salvaged one, returning false with kind kSalvaged), `output` holds it;
// FinishConversion then does what ConvertImage does with it.
[[nodiscard]] bool ConvertImageUnnamed(const LoadedAddon& addon, const ConversionJob& job,
    const ConversionOptions& options, std::unique_ptr<UnnamedOutput>& output,
    std::string& error, FailureKind& kind);
[[nodiscard]] bool FinishConversion(std::unique_ptr<UnnamedOutput> output, bool converted,
    std::string& error, FailureKind& kind);

// ConvertImageUnnamed in two steps. The first opens and probes the input
// and makes every check that can refuse the job before its output is made;
// it writes nothing, so a batch prepares its next file on another thread
// while it converts this one. The second, given what the first prepared
// when it succeeded, does the rest, with the same results.
struct PreparedConversion {
    InputFile input;
    ImageFacts facts;
    ImageFormat outputFormat = ImageFormat::kBitmap;
};

[[nodiscard]] bool PrepareConversion(const LoadedAddon& addon, const ConversionJob& job,
    const ConversionOptions& options, PreparedConversion& prepared, std::string& error,
    FailureKind& kind);
[[nodiscard]] bool ConvertPrepared(const LoadedAddon& addon, const ConversionJob& job,
    const ConversionOptions& options, PreparedConversion& prepared,
    std::unique_ptr<UnnamedOutput>& output, std::string& error, FailureKind& kind);

// The identity of an existing file; none for "-" or a path that names
// nothing.
std::optional<FileIdentity> IdentityOfFile(const std::string& path);
