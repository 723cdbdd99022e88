// netpbm's PBM, PGM, PPM and PAM, plain and raw, 1 to 16 bits a sample,
// read row by row: nothing is held but a row and a block of the file.
#pragma once

#include "raster_reader.h"

#include "formats/netpbm.h"

#include <vector>

class NetpbmReader final : public RasterReader {
public:
    [[nodiscard]] bool Open(BPositionIO* source, std::string& error) override;
    const RasterHeader& Header() const override { return fHeader; }
    uint64 HeldBytes() const override { return 0; }
    [[nodiscard]] bool ReadRow(std::span<uint8> rgba, std::string& error) override;

private:
    [[nodiscard]] bool Fill();
    [[nodiscard]] bool ReadRawRow(std::string& error);
    [[nodiscard]] bool ReadPlainRow(std::string& error);
    // The next plain sample, at most `limit`.
    [[nodiscard]] bool ReadPlainSample(uint32& value, std::string& error);

    BPositionIO* fSource = nullptr;
    NetpbmHeader fNetpbm;
    RasterHeader fHeader;
    std::vector<uint8> fBlock; // bytes read from the file, not yet used
    size_t fAt = 0;
    size_t fEnd = 0;
    std::vector<uint16> fSamples; // one row's samples, depth a pixel
    std::vector<uint8> fRaw;      // one raw row
    uint32 fRowsRead = 0;
};
