// The Interface Kit's global values, as far as Tarnwick touches them.
#pragma once

#include "GraphicsDefs.h"

// The system colour map: the one table by which B_CMAP8 index bytes are
// meant. It lives as long as the process and never changes.
const color_map* system_colors();
