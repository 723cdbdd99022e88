/*
 * Checks the scope of each given option against the formats of a conversion, in the order given,
 * and stops at the first that does not fit. Rules about the output hold at once, but rules about
 * the input are skipped while it is unknown, so options that pass without an input can still be
 * refused once it is known. The error is written only on a refusal.
 */
#include "option_scope.h"

bool OptionsApply(const std::vector<GivenOption>& given, std::optional<ImageFormat> input,
    ImageFormat output, std::string& error)
{
    for (const GivenOption& option : given) {
        switch (option.scope) {
        case OptionScope::kAny:
        case OptionScope::kBatch:
            break;
        case OptionScope::kPngToIlbm:
            // A PNG output previews the ILBM.
            if (output != ImageFormat::kIlbm && output != ImageFormat::kPng) {
                error = option.name + " applies only to ILBM output from a PNG, and this output is "
                    + FormatWithArticle(output);
                return false;
            }
            // Only a PNG output is refused here; an ILBM output with the same wrong input goes on
            // to the next case and its shorter message. ILBM to PNG stops here, while PNG to PNG
            // passes both checks.
            if (output == ImageFormat::kPng && input.has_value() && !IsPixelFormat(*input)) {
                error = option.name + " applies only to ILBM output from a PNG, or to its "
                    + "preview as a PNG, and this input is " + FormatWithArticle(*input);
                return false;
            }
            [[fallthrough]];
        case OptionScope::kPngInput:
            if (input.has_value() && !IsPixelFormat(*input)) {
                error = option.name + " applies only to a PNG input, and this input is "
                    + FormatWithArticle(*input);
                return false;
            }
            break;
        case OptionScope::kIlbmToPng:
            if (output != ImageFormat::kPng) {
                error = option.name + " applies only to PNG output from an ILBM, and this output "
                    + "is " + FormatWithArticle(output);
                return false;
            }
            // Wider than kIlbmInput below, which takes kIlbm alone.
            if (input.has_value() && !IsIffImage(*input)) {
                error = option.name + " applies only to PNG output from an ILBM, and this input "
                    + "is " + FormatWithArticle(*input);
                return false;
            }
            break;
        case OptionScope::kIlbmInput:
            if (input.has_value() && *input != ImageFormat::kIlbm) {
                error = option.name + " applies only to an ILBM input, and this input is "
                    + FormatWithArticle(*input);
                return false;
            }
            break;
        case OptionScope::kPngOutput:
        case OptionScope::kIlbmOutput: {
            // For kIlbmOutput the wanted format is kIlbm, so a kPbm output differs from it but is
            // let through by the second test; kPngOutput with a kPbm output is refused.
            const ImageFormat wanted
                = option.scope == OptionScope::kPngOutput ? ImageFormat::kPng : ImageFormat::kIlbm;
            // The PBM add-on has a compression setting of its own.
            if (output != wanted
                && !(option.scope == OptionScope::kIlbmOutput && output == ImageFormat::kPbm)) {
                error = option.name + " applies only to " + FormatWithArticle(wanted)
                    + " output, and this output is " + FormatWithArticle(output);
                return false;
            }
            break;
        }
        }
    }
    return true;
}
