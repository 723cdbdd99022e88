// Two more FORMs of EA IFF 85 that carry a bitmap with the BMHD and CMAP
// chunks of ILBM (see ilbm.h), as the PBM add-on reads and writes them.
//
// PBM ("PBM ", with a blank), the form that PC painting programs and DOS
// games wrote as .lbm files: chunky pixels, one byte each. The BODY holds
// the rows top first, each row w bytes and one pad byte when w is odd, so
// that every row has an even length. With compression 1 each row, its pad
// byte included, is packed on its own with ByteRun1. BMHD nPlanes (1 to 8)
// says how many low bits of each byte count. Readers that take exactly w
// bytes a row need the pad byte inside the row's last run, not in a run of
// its own.
//
// ACBM, the "Amiga contiguous bitmap" of Amiga BASIC: the ABIT chunk holds
// the planes one after the other, all of plane 0 (h rows), then all of
// plane 1, and so on, never packed; each plane row is the width rounded up
// to 16 pixels, one bit a pixel, high bit leftmost, as in ILBM.
#pragma once

#include "formats/ilbm.h"

constexpr uint32 kPbmId = FourCharCode("PBM ");
constexpr uint32 kAcbmId = FourCharCode("ACBM");
constexpr uint32 kAbitId = FourCharCode("ABIT");

// The bytes of one PBM row: the width rounded up to an even count.
constexpr uint32 ChunkyRowBytes(uint32 width)
{
    return width + (width & 1);
}

// The bytes of one ACBM plane: h plane rows.
constexpr uint64 AbitPlaneBytes(uint32 width, uint32 height)
{
    return uint64(PlaneRowBytes(width)) * height;
}
