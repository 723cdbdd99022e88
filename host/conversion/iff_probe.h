// IFF files that the add-on does not take as they stand. Why it refused an
// ILBM or another FORM, told from a walk of its chunks as the decoder reads
// them; and the images of a CAT or LIST, each FORM of which the add-on is
// asked about on its own, through a window onto the file.
#pragma once

#include "image_probe.h"

#include <functional>
#include <string>

// Why the add-on refused the IFF file in `stream`, `end` bytes long: an
// ILBM and what of its chunks it cannot take, another image form, any
// other FORM by its type; empty for anything else. Offsets are told from
// the start of the file, which the stream's 0 is `base` bytes into. With
// `display` the Amiga display's rules count (32 planes have one).
std::string DescribeRefusedIff(BPositionIO* stream, off_t end, off_t base, bool display);

// Whether the stream starts with a CAT or LIST chunk.
bool IsIffGroup(BPositionIO* stream);

// Asks whether one FORM, a stream of its own, is an image that can be
// converted, filling `facts`; else says why in `reason`, or leaves it
// empty when the add-on refused it.
using IdentifyForm
    = std::function<bool(BPositionIO* form, ImageFacts& facts, std::string& reason)>;

// Fills `collection` with the images of the CAT or LIST in `stream`, `end`
// bytes long, in the order of the file, groups inside it included. A FORM
// that `identify` refuses fails the whole file, naming the image; so does a
// group without images. On failure sets `error` to a one-line reason.
[[nodiscard]] bool CollectIffGroup(BPositionIO* stream, off_t end, bool display,
    const IdentifyForm& identify, ImageCollection& collection, std::string& error);
