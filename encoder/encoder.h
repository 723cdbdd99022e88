// The ILBM encoder: a Be bitmap stream becomes an ILBM stream.
#pragma once

#include "DataIO.h"

// Converts the Be bitmap stream at the source's current position into an
// ILBM stream written from the destination's current position; the
// destination must start the ILBM stream at position 0 and support WriteAt.
// Returns true only when the whole stream was written with its final sizes.
[[nodiscard]] bool WriteIff(BPositionIO* source, BPositionIO* destination);
