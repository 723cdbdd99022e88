// The PBM and ACBM decoder: a FORM PBM or FORM ACBM stream (formats/pbm.h)
// becomes a B_RGB32 Be bitmap stream, or asked for indices a B_CMAP8 one.
//
// It walks the chunks as the ILBM chunk reader does, with the same BMHD and
// CMAP rules (chunk_rules.h), up to the BODY chunk of a PBM or the ABIT
// chunk of an ACBM; nothing after it is read. PBM rows unpack with the row
// unpacker's ByteRun1; ACBM planes are read a band of rows at a time, each
// band of each plane from its own place in the ABIT data, and turned into
// pixel values by the plane transpose.
#pragma once

#include "DataIO.h"
#include "decoder/decoder.h"
#include "formats/ilbm.h"
#include "formats/ilbm_extras.h"

// What the chunks of a PBM or ACBM stream say, up to its pixel data.
struct PbmInfo {
    uint32 form;         // kPbmId or kAcbmId
    BitmapHeader header; // the BMHD as read
    bool ham;            // an ACBM whose CAMG asks for HAM6 or HAM8
    bool extraHalfBrite; // an ACBM of 6 planes read as Extra-Half-Brite
    int32 colorMapEntries; // the CMAP's entries, 0 without one
    IlbmExtras extras;     // described: the texts, DPI, GRAB and colour ranges
};

// Reads a PBM or ACBM stream from the source's current position up to its
// pixel data and fills `info`, which is written only on success; nothing is
// written anywhere. False for a stream that is not an image the decoder
// accepts: another FORM, no BMHD before the pixel data, a plane count
// outside 1 to 8, an unknown compression (and any for ACBM), a mask plane,
// or a Be bitmap too large for its 32-bit size.
// With `describe`, the texts, DPI, GRAB and colour ranges before the pixel
// data are read into info.extras as an ILBM's are; without, they are passed
// over unread.
[[nodiscard]] bool ReadPbmInfo(BPositionIO* source, PbmInfo& info, bool describe = false);

// Converts a PBM or ACBM stream from the source's current position into a
// Be bitmap stream written at the destination's current position; the
// header is written once the pixel data's chunk is reached. B_RGB32 unless
// `options.indices` asks for the pixel values of an image that is not HAM
// (B_CMAP8, w bytes a row); `options.alpha` gives the pixels of a
// transparent colour (masking 2) alpha 0. The rows are decoded on the
// calling thread whatever `options.threads` says, and by the plain rules
// whatever `options.display` says. `image`, when given, is
// filled, and `notice` told, just before the header is written, as the ILBM
// reader does. Returns false on any refusal or stream failure; what was
// written before stays.
[[nodiscard]] bool DecodePbm(BPositionIO* source, BPositionIO* destination,
    const DecodeOptions& options, DecodedImage* image, HeaderNotice notice = {});
