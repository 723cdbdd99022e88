// How a PNG is written: the records that a conversion's options name.
#pragma once

// How hard deflate works; the default stays within a few per cent of
// zlib's own default level.
enum class PngCompression { kFast, kDefault, kBest };

struct PngWriteOptions {
    PngCompression compression = PngCompression::kDefault;
    // Workers besides the caller's thread; 0 for one per core. A small
    // image is deflated on the caller's thread alone.
    unsigned threads = 0;
};
