// Which conversions an option of convert applies to. An option given for a
// conversion it cannot change is a usage error, never silently ignored: the
// parser refuses what it can tell from the command line, and the conversion
// refuses the rest once it knows what the input is.
#pragma once

#include "image_formats.h"

#include <string>
#include <vector>

enum class OptionScope {
    kAny,
    kBatch,      // only with -o DIR
    // only when the input is a PNG or another image of pixels (JPEG, GIF,
    // WebP, netpbm), as the messages' "PNG" stands for
    kPngInput,
    kPngOutput,  // only when the output is a PNG
    kIlbmOutput, // only when the output is an ILBM or an IFF PBM
    kPngToIlbm,  // only when an image of pixels becomes an ILBM
    kIlbmToPng,  // only when an ILBM, IFF PBM or ACBM input becomes a PNG
    kIlbmInput,  // only when the input is an ILBM
};

// An option that was given, with what it needs of the conversion.
struct GivenOption {
    std::string name; // "--colors", as the user spelt its long form
    OptionScope scope;
};

// Whether every option in `given` applies to a conversion of `input` (none:
// not known yet) into `output`. On failure sets `error` to why one does not.
[[nodiscard]] bool OptionsApply(const std::vector<GivenOption>& given,
    std::optional<ImageFormat> input, ImageFormat output, std::string& error);
