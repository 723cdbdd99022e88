// One file's conversion, from whatever the input is to the format asked for,
// through the add-on for ILBM and through libpng for PNG. The single-file
// command and the batch runner share it.
#pragma once

#include "addon_loader.h"
#include "conversion_options.h"
#include "image_probe.h"
#include "host/files/input_file.h"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct ConversionJob {
    std::string inputPath;  // "-" for standard input
    std::string outputPath; // "-" for standard output
    // Without one, an ILBM becomes a Be bitmap, and a Be bitmap or a PNG an
    // ILBM.
    std::optional<ImageFormat> outputFormat;
    // For a file of several images (an IFF CAT or LIST): each becomes an
    // output of its own, named as `outputPath` with "-1", "-2", ... before
    // its extension. Otherwise the first becomes `outputPath`.
    bool everyImage = false;
};

// The output of image `number` (from 1) of a file of several: "-N" before
// the path's extension, or at its end without one.
std::string NumberedOutputPath(const std::string& path, size_t number);

enum class FailureKind {
    kFile,  // the file could not be read, converted or written
    kUsage, // an option given does not apply to this file's conversion
    // A damaged ILBM's complete rows were written (with --salvage); the
    // error says how many, and why the others are missing.
    kSalvaged,
    // No file descriptor was free to open the input or make the output
    // (EMFILE, ENFILE): the same conversion may succeed once other files
    // of the process, or of the system, are closed.
    kNoDescriptor,
};

// Why a conversion failed: a one-line reason that says what to do, and
// what failed.
struct ConversionFailure {
    std::string reason;
    FailureKind kind = FailureKind::kFile;
};

// What a conversion is asked: the add-ons that may convert, the files, and
// the options. The three are borrowed and outlive every call given them.
struct ConversionTask {
    const AddonRoster& addons;
    const ConversionJob& job;
    const ConversionOptions& options;
};

// Converts one file. The output appears only when the conversion succeeded,
// or when it failed but salvaged what the input held.
// On failure, running out of memory included, sets `failure`. `note`, when
// given, gets what a user is told of an input that is converted only in
// part (see ConversionNote), once it was identified.
[[nodiscard]] bool ConvertImage(const ConversionTask& task, ConversionFailure& failure,
    std::string* note = nullptr);

// What a user is told of an input that converts only in part: the first
// frame of an animation. Empty for every other input.
std::string ConversionNote(const ImageFacts& facts);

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
[[nodiscard]] bool ConvertImageUnnamed(const ConversionTask& task,
    std::unique_ptr<UnnamedOutput>& output, ConversionFailure& failure);
[[nodiscard]] bool FinishConversion(std::unique_ptr<UnnamedOutput> output, bool converted,
    ConversionFailure& failure);

// ConvertImageUnnamed in two steps. The first opens and probes the input
// and makes every check that can refuse the job before its output is made;
// it writes nothing, so a batch prepares its next file on another thread
// while it converts this one. The second, given what the first prepared
// when it succeeded, does the rest, with the same results.
struct PreparedConversion {
    InputFile input;
    ImageFacts facts;
    // The images of a CAT or LIST, empty for a file of one image; `facts`
    // are then those of the first.
    ImageCollection collection;
    ImageFormat outputFormat = ImageFormat::kBitmap;
    // The add-on that converts: the one that identified an IFF image, or
    // the one that writes an IFF image asked for.
    const LoadedAddon* addon = nullptr;
};

[[nodiscard]] bool PrepareConversion(const ConversionTask& task, PreparedConversion& prepared,
    ConversionFailure& failure);
[[nodiscard]] bool ConvertPrepared(const ConversionTask& task, PreparedConversion& prepared,
    std::unique_ptr<UnnamedOutput>& output, ConversionFailure& failure);

// The conversion itself, of a prepared input into `destination`, with the
// PNG module loaded when the input or the output is a PNG (else null):
// what ConvertPrepared does once it has made its output. False with kind
// kSalvaged when a damaged ILBM's complete rows were written.
struct PngModule;
class ConversionOutput;
[[nodiscard]] bool TranslatePrepared(const ConversionTask& task, PreparedConversion& prepared,
    const PngModule* png, ConversionOutput& destination, ConversionFailure& failure);

// The identity of an existing file; none for "-" or a path that names
// nothing.
std::optional<FileIdentity> IdentityOfFile(const std::string& path);
