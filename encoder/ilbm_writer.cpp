#include "encoder.h"

// FIXME: The ILBM encoder is not written yet; no bitmap is converted.
bool WriteIff(BPositionIO*, BPositionIO*)
{
    return false;
}
