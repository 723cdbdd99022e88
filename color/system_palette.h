// The system colour map, the palette of every B_CMAP8 bitmap, as the host's
// colour code takes it.
#pragma once

#include "color_mapping.h"

#include <span>

std::span<const Rgb8, 256> SystemPalette();

// The nearest-colour table of the system colour map, made on first use and
// shared by all threads.
const NearestColorTable& SystemColorTable();
