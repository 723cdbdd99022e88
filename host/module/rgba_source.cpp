/*
 * Passes rows on from the PNG and raster readers and turns their failures into the message a user
 * reads. A raster source must be opened first, as it has no reader until then.
 */
#include "rgba_source.h"

#include "amiga_conversion.h"

bool PngRgbaSource::ReadRow(std::span<uint8> rgba, std::string& error)
{
    if (fReader.ReadRow(rgba, error))
        return true;
    error = UnreadablePngMessage(error);
    return false;
}

std::optional<PixelAspect> PngRgbaSource::Aspect() const
{
    return AspectOfPhysicalScale(fReader.Header().pixelsPerUnitX, fReader.Header().pixelsPerUnitY);
}

bool RasterRgbaSource::Open(RasterKind kind, BPositionIO* input, std::string& error)
{
    fKind = kind;
    fReader = MakeRasterReader(kind);
    if (fReader->Open(input, error))
        return true;
    error = UnreadableRasterMessage(kind, error);
    return false;
}

bool RasterRgbaSource::ReadRow(std::span<uint8> rgba, std::string& error)
{
    // Done once, at the first row, so an image opened but never read takes nothing from the
    // budget.
    if (!fReserved) {
        if (!fHeld.Reserve(fReader->HeldBytes())) {
            error = "interrupted";
            return false;
        }
        fReserved = true;
    }
    if (fReader->ReadRow(rgba, error))
        return true;
    error = UnreadableRasterMessage(fKind, error);
    return false;
}
