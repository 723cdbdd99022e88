#include "conversion.h"

#include "stream_keeping.h"
#include "sub_stream.h"

#include "host/files/input_file.h"
#include "host/files/output_file.h"
#include "host/process/interruption.h"
#include "png_module.h"

#include "Message.h"
#include "formats/options.h"
#include "formats/ilbm.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <thread>

namespace {

ImageFormat DefaultOutputFormat(ImageFormat input)
{
    return IsIffImage(input) ? ImageFormat::kBitmap : ImageFormat::kIlbm;
}

// Whether the image module does the conversion: it reads every image of
// pixels and writes PNG and netpbm files.
bool NeedsModule(ImageFormat input, ImageFormat output)
{
    return IsPixelFormat(input) || IsModuleOutput(output);
}

std::string TranslateFailureReason(ImageFormat input, ImageFormat output)
{
    if (input == ImageFormat::kIlbm)
        return "cannot decode: the ILBM data is damaged, truncated or of a kind that Tarnwick "
               "does not read";
    if (IsIffImage(input))
        return std::string("cannot decode: the ") + (input == ImageFormat::kPbm ? "PBM" : "ACBM")
            + " data is damaged, truncated or of a kind that Tarnwick does not read";
    if (output == ImageFormat::kPbm)
        return "cannot encode: the Be bitmap is damaged, truncated, of a colour space other than "
               "B_GRAY1 and B_CMAP8, or too large for PBM";
    return "cannot encode: the Be bitmap is damaged, truncated, of a colour space other than "
           "B_GRAY1, B_CMAP8 and B_RGB32, or too large for ILBM";
}

// The add-on that converts `facts`' image into `output`, which the caller
// has checked to differ from it: the one that identified an IFF image, the
// one that writes an IFF image asked for. Null, with `error` set, when no
// one add-on does both.
const LoadedAddon* ConvertingAddon(const AddonRoster& roster, const ImageFacts& facts,
    ImageFormat output, std::string& error)
{
    if (output == ImageFormat::kAcbm) {
        error = "no add-on writes ACBM images; choose another format with --to";
        return nullptr;
    }
    if (IsIffImage(facts.format) && IsWrittenIffImage(output)) {
        error = std::string("no add-on converts ") + FormatWithArticle(facts.format) + " into "
            + FormatWithArticle(output) + "; convert it into a Be bitmap or a PNG first";
        return nullptr;
    }
    if (IsIffImage(facts.format))
        return facts.addon;
    if (IsWrittenIffImage(output)) {
        const LoadedAddon* writer = AddonWriting(roster, output);
        if (writer == nullptr)
            error = std::string("none of the add-ons loaded writes ") + FormatWithArticle(output)
                + "; load the add-ons that came with tarnwick";
        return writer;
    }
    // A Be bitmap or a PNG into a PNG or a Be bitmap: no add-on is asked.
    return facts.addon != nullptr ? facts.addon : roster.addons.front().get();
}

// Whether the output path names the very file that is being read, which
// the input knows from its open descriptor.
bool IsSameFile(const InputFile& input, const std::string& outputPath)
{
    const std::optional<FileIdentity> identity = input.Identity();
    return identity.has_value() && identity == IdentityOfFile(outputPath);
}

// At this many pixels or more, every output is some MiB.
constexpr double kStoreBehindAtOncePixels = 4.0 * 1024 * 1024;

// A single conversion's two threads each poll for the other this long
// before they sleep: a 256 KiB buffer takes about 60 to 150 µs to fill or
// to store, and waking a sleeping thread often takes longer in a virtual
// machine.
constexpr uint32 kSpinMicroseconds = 200;

// Where the converted bytes go: see OutputFile. Only the ILBM and PBM
// writers move back in their output.
class Destination final : public ConversionOutput, public UnnamedOutput {
public:
    bool Open(const std::string& path, ImageFormat format, const ConversionOptions& options,
        const ImageFacts& facts, std::string& error)
    {
        const OutputAccess access = IsWrittenIffImage(format) ? OutputAccess::kPositioned
                                                              : OutputAccess::kSequential;
        AsyncFileIO::Tuning tuning;
        tuning.ownProcessor = options.soleConversion;
        if (options.soleConversion)
            tuning.spinMicroseconds = kSpinMicroseconds;
        // A large image's output will pass the stream's threshold anyway:
        // storing it behind the converter from its first buffer hides the
        // first few MiB too.
        if (facts.width * facts.height >= kStoreBehindAtOncePixels)
            tuning.overlapAfterBytes = 0;
        tuning.storeAtFlush = options.finishedElsewhere;
        return fFile.Open(path, access, error, tuning);
    }

    BPositionIO* Stream() override { return fFile.Stream(); }

    // The reason of the last refused write, when a write was refused. The
    // PNG module asks from its own binary, which no exception may reach:
    // without memory for the reason, the refusal is still reported.
    bool WriteFailed(std::string& error) override
    {
        try {
            return fFile.WriteFailed(error);
        } catch (const std::bad_alloc&) {
            return true;
        }
    }

    bool Commit(std::string& error) override { return fFile.Commit(error); }

private:
    OutputFile fFile;
};

// An image that a conversion makes in memory on its way to the output.
class MemoryOutput final : public ConversionOutput {
public:
    BPositionIO* Stream() override { return &fStream; }
    bool WriteFailed(std::string&) override { return false; }

private:
    MemoryIO fStream;
};

// The conversion of `input` into `middle`'s format (made by `first`), then
// of that into the output (by `second`), each by the module's functions,
// as two conversions through a file between them would be.
template <typename First, typename Second>
bool ConvertThrough(const AddonRoster& addons, MemoryOutput& middle, First first, Second second,
    bool display, std::string& error)
{
    if (!first())
        return false;
    ImageFacts facts;
    BPositionIO* stream = middle.Stream();
    if (!ProbeImage(addons, stream, facts, error, display))
        return false;
    stream->Seek(0, SEEK_SET);
    return second(stream, facts);
}

// libpng writes at most this many pixels a side unless told otherwise
// (PNG_USER_WIDTH_MAX, PNG_USER_HEIGHT_MAX); PNG itself holds 2^31 - 1.
constexpr double kPngMaxSide = 1000000;

// Whether a PNG can hold the image: refused before a byte is written or a
// row buffer sized for it.
bool FitsPng(const ImageFacts& facts, std::string& error)
{
    if (facts.width <= kPngMaxSide && facts.height <= kPngMaxSide)
        return true;
    char reason[256];
    std::snprintf(reason, sizeof(reason),
        "the image is %.0f x %.0f pixels, and libpng writes at most %.0f pixels a side; "
        "convert it to another format",
        facts.width, facts.height, kPngMaxSide);
    error = reason;
    return false;
}

// The outputs of a file's images, each named as soon as it was made: there
// is nothing left to name.
class NamedOutputs final : public UnnamedOutput {
public:
    bool Commit(std::string&) override { return true; }
};

// Threads pay for themselves only on a large image: below this, starting
// them costs about what they save.
constexpr double kParallelEncodePixels = 4.0 * 1024 * 1024;
constexpr unsigned kMaxEncodeThreads = 8;

// The threads to ask the add-on to pack an ILBM's rows on; 1 for the one
// thread of a plain call.
unsigned EncodeThreads(const ConversionOptions& options, const ImageFacts& facts,
    ImageFormat outputFormat)
{
    if (outputFormat != ImageFormat::kIlbm)
        return 1;
    if (options.encodeThreads != 0)
        return options.encodeThreads;
    if (facts.width * facts.height < kParallelEncodePixels)
        return 1;
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxEncodeThreads);
}

// What failed when a file could not be opened or made, told by the errno
// that the failed call left (the caller clears it first): a descriptor
// table that was full is a failure of the moment, not of the file.
FailureKind KindOfOpenFailure()
{
    return errno == EMFILE || errno == ENFILE ? FailureKind::kNoDescriptor : FailureKind::kFile;
}

} // namespace

std::string NumberedOutputPath(const std::string& path, size_t number)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A name that starts with its only dot has no extension.
    const size_t at = dot == std::string::npos || dot <= nameStart ? path.size() : dot;
    return path.substr(0, at) + "-" + std::to_string(number) + path.substr(at);
}

std::optional<FileIdentity> IdentityOfFile(const std::string& path)
{
    struct stat status;
    if (path == "-" || stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity { status.st_dev, status.st_ino };
}

std::string ConversionNote(const ImageFacts& facts)
{
    if (!IsRasterFormat(facts.format) || !facts.raster.animated)
        return {};
    return std::string("an animated ") + ImageFormatName(facts.format)
        + "; only its first frame is converted";
}

bool ConvertImage(const ConversionTask& task, ConversionFailure& failure, std::string* note)
{
    std::unique_ptr<UnnamedOutput> output;
    PreparedConversion prepared;
    bool converted = PrepareConversion(task, prepared, failure);
    if (converted && note != nullptr) {
        try {
            *note = ConversionNote(prepared.facts);
        } catch (const std::bad_alloc&) {
            // Without memory for it the note is left out.
        }
    }
    converted = converted && ConvertPrepared(task, prepared, output, failure);
    return FinishConversion(std::move(output), converted, failure);
}

bool FinishConversion(std::unique_ptr<UnnamedOutput> output, bool converted,
    ConversionFailure& failure)
try {
    std::string& error = failure.reason;
    FailureKind& kind = failure.kind;
    if (output == nullptr)
        return false;
    if (converted)
        return output->Commit(error);
    // Salvaged: written, and still a failure, since the file holds only
    // part of the image.
    const std::string salvaged = error;
    kind = FailureKind::kFile;
    if (!output->Commit(error))
        return false;
    error = salvaged;
    kind = FailureKind::kSalvaged;
    return false;
} catch (const std::bad_alloc&) {
    NoteOutOfMemory(failure.reason);
    return false;
}

// Running out of memory anywhere in a conversion is a failure like any other.
bool PrepareConversion(const ConversionTask& task, PreparedConversion& prepared,
    ConversionFailure& failure)
try {
    const auto& [addons, job, options] = task;
    std::string& error = failure.reason;
    FailureKind& kind = failure.kind;
    kind = FailureKind::kFile;
    InputFile& input = prepared.input;
    ImageFacts& facts = prepared.facts;
    errno = 0;
    if (!input.Open(job.inputPath, error, KeepingForImages(options.maxPixels),
            options.quiet ? TerminalHint::kNone : TerminalHint::kShown)) {
        kind = KindOfOpenFailure();
        return false;
    }
    if (!ProbeImage(addons, input.Stream(), facts, error, !options.plain, &prepared.collection))
        return false;
    if (options.ocsColors) {
        facts.ilbm.ocsColors = facts.format == ImageFormat::kIlbm;
        for (CollectedImage& image : prepared.collection.images)
            image.facts.ilbm.ocsColors = image.facts.format == ImageFormat::kIlbm;
    }
    // Of a file of several images, those that are converted.
    std::vector<const ImageFacts*> converted = { &facts };
    if (job.everyImage && prepared.collection.images.size() > 1) {
        converted.clear();
        for (const CollectedImage& image : prepared.collection.images)
            converted.push_back(&image.facts);
    }
    for (const ImageFacts* image : converted) {
        if (image->width * image->height > double(options.maxPixels)) {
            char reason[256];
            std::snprintf(reason, sizeof(reason),
                "the image is %.0f x %.0f pixels, more than --max-pixels %" PRIu64
                "; raise the limit to convert it",
                image->width, image->height, options.maxPixels);
            error = reason;
            return false;
        }
    }
    const ImageFormat outputFormat = job.outputFormat.value_or(DefaultOutputFormat(facts.format));
    prepared.outputFormat = outputFormat;
    if (!OptionsApply(options.restricted, facts.format, outputFormat, error)) {
        kind = FailureKind::kUsage;
        return false;
    }
    // netpbm's formats are written from each other: a plain PGM becomes a
    // PAM or a raw PPM, as netpbm's own converters make them.
    const bool netpbm = (facts.format == ImageFormat::kPnm || facts.format == ImageFormat::kPam)
        && (outputFormat == ImageFormat::kPnm || outputFormat == ImageFormat::kPam);
    // A PNG given --colors previews its ILBM.
    const bool preview = facts.format == ImageFormat::kPng && options.colorsGiven;
    if (outputFormat == facts.format && !netpbm && !preview) {
        error = std::string("is already ") + FormatWithArticle(facts.format)
            + "; choose another format with --to";
        return false;
    }
    if (IsSameFile(input, job.outputPath)) {
        error = "the output " + job.outputPath + " is the input file; name another output";
        return false;
    }
    // A preview's ILBM is written by the add-on that writes ILBM images.
    const bool previewed = IsPixelFormat(facts.format) && outputFormat == ImageFormat::kPng
        && options.colorsGiven;
    prepared.addon = ConvertingAddon(addons, facts, previewed ? ImageFormat::kIlbm : outputFormat,
        error);
    if (prepared.addon == nullptr)
        return false;
    // An IFF image or a Be bitmap becomes a netpbm image through a PNG.
    const bool throughPng = !IsPixelFormat(facts.format)
        && (outputFormat == ImageFormat::kPnm || outputFormat == ImageFormat::kPam);
    // Each image of a group is converted as the first is.
    for (const ImageFacts* image : converted) {
        if (ConvertingAddon(addons, *image, outputFormat, error) == nullptr
            || ((outputFormat == ImageFormat::kPng || throughPng) && !FitsPng(*image, error)))
            return false;
    }
    return true;
} catch (const std::bad_alloc&) {
    NoteOutOfMemory(failure.reason);
    return false;
}

namespace {

// One image, from `source` at its start, into `destination`, by `addon`.
bool TranslateImage(const ConversionTask& task, const LoadedAddon& addon, BPositionIO* source,
    const ImageFacts& facts, ImageFormat outputFormat, const PngModule* png,
    ConversionOutput& destination, ConversionFailure& failure)
{
    const auto& [addons, job, options] = task;
    std::string& error = failure.reason;
    FailureKind& kind = failure.kind;
    // The probe left the input anywhere; every image starts at its first byte.
    source->Seek(0, SEEK_SET);

    bool converted;
    MemoryOutput middle;
    if (outputFormat == ImageFormat::kPng && IsPixelFormat(facts.format) && options.colorsGiven) {
        // What the Amiga would show: the ILBM made in memory, then its PNG,
        // as the ILBM's own conversion into a PNG makes it.
        converted = ConvertThrough(
            addons, middle,
            [&] {
                return png->fromPng(addon, source, facts, ImageFormat::kIlbm, options,
                    middle, error);
            },
            [&](BPositionIO* ilbm, const ImageFacts& ilbmFacts) {
                const LoadedAddon& decoder = ilbmFacts.addon != nullptr ? *ilbmFacts.addon : addon;
                const PngResult result
                    = png->toPng(decoder, ilbm, ilbmFacts, options, destination, error);
                if (result != PngResult::kConverted && error.empty())
                    error = TranslateFailureReason(ImageFormat::kIlbm, ImageFormat::kPng);
                return result == PngResult::kConverted;
            },
            !options.plain, error);
    } else if ((outputFormat == ImageFormat::kPnm || outputFormat == ImageFormat::kPam)
        && !IsPixelFormat(facts.format)) {
        // An ILBM or a Be bitmap: its PNG made in memory, then its pixels.
        converted = ConvertThrough(
            addons, middle,
            [&] {
                const PngResult result
                    = png->toPng(addon, source, facts, options, middle, error);
                if (result != PngResult::kConverted && error.empty())
                    error = TranslateFailureReason(facts.format, ImageFormat::kPng);
                return result == PngResult::kConverted;
            },
            [&](BPositionIO* pngStream, const ImageFacts& pngFacts) {
                return png->fromPng(addon, pngStream, pngFacts, outputFormat, options,
                    destination, error);
            },
            true, error);
    } else if (outputFormat == ImageFormat::kPng) {
        PngResult result = png->toPng(addon, source, facts, options, destination, error);
        if (result == PngResult::kFailed && error.empty())
            error = TranslateFailureReason(facts.format, outputFormat);
        if (result == PngResult::kSalvaged) {
            kind = FailureKind::kSalvaged;
            return false;
        }
        if (result == PngResult::kNoted) {
            // A note, not a failure: the file is written as it says.
            if (!options.quiet)
                std::fprintf(stderr, "tarnwick: %s: %s\n", job.inputPath.c_str(), error.c_str());
            error.clear();
        }
        converted = result == PngResult::kConverted || result == PngResult::kNoted;
    } else if (IsPixelFormat(facts.format)) {
        converted = png->fromPng(addon, source, facts, outputFormat, options,
            destination, error);
    } else {
        const uint32 requested = TypeOfFormat(outputFormat);
        BMessage message;
        const unsigned threads = EncodeThreads(options, facts, outputFormat);
        if ((threads > 1 && message.AddInt32(options::kThreads, int32(threads)) != B_OK)
            || (facts.ilbm.display && message.AddBool(options::kDisplay, true) != B_OK)
            || (facts.ilbm.ocsColors && message.AddBool(options::kOcsColors, true) != B_OK)
            || (facts.ilbm.colorMapOnly && message.AddBool(options::kColorMaps, true) != B_OK)) {
            error = "out of memory";
            return false;
        }
        converted = addon.translate(source, &facts.info,
                        message.IsEmpty() ? nullptr : &message, requested, destination.Stream())
            == B_OK;
        if (!converted && !destination.WriteFailed(error))
            error = TranslateFailureReason(facts.format, outputFormat);
    }
    return converted;
}

// One image, from `source` at its start, into `outputPath`.
bool ConvertOneImage(const ConversionTask& task, const LoadedAddon& addon, BPositionIO* source,
    const ImageFacts& facts, ImageFormat outputFormat, const std::string& outputPath,
    std::unique_ptr<UnnamedOutput>& output, ConversionFailure& failure)
{
    const ConversionOptions& options = task.options;
    std::string& error = failure.reason;
    FailureKind& kind = failure.kind;
    kind = FailureKind::kFile;
    // The PNG code is loaded before the output is made, so that a missing
    // module leaves no file behind.
    const PngModule* png = nullptr;
    if (NeedsModule(facts.format, outputFormat) && (png = LoadPngModule(error)) == nullptr)
        return false;
    auto made = std::make_unique<Destination>();
    Destination& destination = *made;
    errno = 0;
    if (!destination.Open(outputPath, outputFormat, options, facts, error)) {
        kind = KindOfOpenFailure();
        return false;
    }
    const bool converted
        = TranslateImage(task, addon, source, facts, outputFormat, png, destination, failure);
    if (converted || kind == FailureKind::kSalvaged)
        output = std::move(made);
    return converted;
}


// Every image of a CAT or LIST into its own numbered output, one after the
// other. Each output is named as soon as its image converted (or was
// salvaged), so that a group of many images holds one output open at a
// time, and an image that fails does not stop the others, as in a batch.
// The file fails when any image failed, with the first one's reason.
bool ConvertEveryImage(const ConversionTask& task, PreparedConversion& prepared,
    std::unique_ptr<UnnamedOutput>& output, ConversionFailure& failure)
{
    const auto& [addons, job, options] = task;
    std::optional<ConversionFailure> first;
    const std::vector<CollectedImage>& images = prepared.collection.images;
    for (size_t index = 0; index < images.size() && !InterruptRequested(); ++index) {
        const std::string path = NumberedOutputPath(job.outputPath, index + 1);
        std::unique_ptr<UnnamedOutput> made;
        ConversionFailure image;
        bool converted = false;
        const LoadedAddon* addon
            = ConvertingAddon(addons, images[index].facts, prepared.outputFormat, image.reason);
        if (addon != nullptr && IsSameFile(prepared.input, path)) {
            image.reason = "the output " + path + " is the input file; name another output";
        } else if (addon != nullptr) {
            SubStream source(prepared.input.Stream(), images[index].offset, images[index].length);
            converted = ConvertOneImage(task, *addon, &source, images[index].facts,
                prepared.outputFormat, path, made, image);
        }
        if (made != nullptr) {
            const std::string salvaged = image.reason;
            if (!made->Commit(image.reason)) {
                converted = false;
                image.kind = FailureKind::kFile;
            } else if (!converted) {
                image.reason = salvaged;
            }
        }
        if (!converted && !first.has_value()) {
            first = ConversionFailure { "image " + std::to_string(index + 1) + " of "
                    + std::to_string(images.size()) + ": " + image.reason,
                image.kind };
        }
    }
    if (first.has_value()) {
        failure = *first;
        return false;
    }
    if (InterruptRequested()) {
        failure = ConversionFailure { "interrupted", FailureKind::kFile };
        return false;
    }
    output = std::make_unique<NamedOutputs>();
    return true;
}

} // namespace

bool ConvertPrepared(const ConversionTask& task, PreparedConversion& prepared,
    std::unique_ptr<UnnamedOutput>& output, ConversionFailure& failure)
try {
    const ConversionJob& job = task.job;
    failure.kind = FailureKind::kFile;
    output.reset();
    const std::vector<CollectedImage>& images = prepared.collection.images;
    if (images.empty())
        return ConvertOneImage(task, *prepared.addon, prepared.input.Stream(), prepared.facts,
            prepared.outputFormat, job.outputPath, output, failure);
    if (job.everyImage && images.size() > 1)
        return ConvertEveryImage(task, prepared, output, failure);
    // One output takes the first image.
    SubStream source(prepared.input.Stream(), images.front().offset, images.front().length);
    return ConvertOneImage(task, *prepared.addon, &source, images.front().facts,
        prepared.outputFormat, job.outputPath, output, failure);
} catch (const std::bad_alloc&) {
    output.reset();
    NoteOutOfMemory(failure.reason);
    return false;
}

bool TranslatePrepared(const ConversionTask& task, PreparedConversion& prepared,
    const PngModule* png, ConversionOutput& destination, ConversionFailure& failure)
{
    return TranslateImage(task, *prepared.addon, prepared.input.Stream(), prepared.facts,
        prepared.outputFormat, png, destination, failure);
}

bool ConvertImageUnnamed(const ConversionTask& task, std::unique_ptr<UnnamedOutput>& output,
    ConversionFailure& failure)
{
    output.reset();
    PreparedConversion prepared;
    return PrepareConversion(task, prepared, failure)
        && ConvertPrepared(task, prepared, output, failure);
}
