// An ILBM's colour cycling as an animation: an APNG, a GIF or an animated
// WebP of the frames that its moving ranges make (color_cycling.h).
//
// The image's indices are held once; each frame is those indices through
// the frame's table of registers, and only the rectangle that changed over
// the previous frame is written (a WebP encoder is handed whole frames and
// finds the rectangles itself). A loop longer than the frame limit is cut
// there; an image without moving ranges, or without registers in its pixels
// (HAM, 24 and 32 planes, a mask plane, a line palette), is written as the
// still image that the format holds, and the note says why.
#pragma once

#include "ilbm_png.h"

#include "host/conversion/conversion_options.h"

#include <string>

enum class AnimationOutcome { kAnimated, kStill, kFailed };

// Writes the animation at `output`'s position. kAnimated and kStill may
// leave a note in `note` (a loop cut at the limit; why it is still).
AnimationOutcome ConvertIlbmToAnimation(const LoadedAddon& addon, BPositionIO* input,
    const ImageFacts& facts, const ConversionOptions& options, BPositionIO* output,
    std::string& note, std::string& error);
