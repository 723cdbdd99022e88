// The encoder's options as the extension message carries them.
#pragma once

#include "Message.h"
#include "encoder/encoder.h"

// Reads the fields of the add-on's that shape an ILBM, once, at the start of
// a conversion; the message may be null. Every field that is not there
// keeps its default, so a message without them gives the plain file. A
// field of the wrong type marks the options malformed, which the writer
// refuses.
EncodeOptions ReadEncodeOptions(const BMessage* message);
