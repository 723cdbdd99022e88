#include "decoder.h"

// FIXME: The ILBM decoder is not written yet; no stream is accepted.
bool ProcessChunks(BPositionIO*, BPositionIO*, IffInfo*)
{
    return false;
}
