#include "jpeg_reader.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace {

constexpr size_t kSourceBytes = 64 * 1024;
// A progressive JPEG may hold any number of scans, each of which is a pass
// over the whole image: more than any encoder makes is refused.
constexpr int kMaxScans = 1000;
// What libjpeg may allocate beyond the image's rows: the coefficients of
// a progressive image, at most 2 bytes a sample of 4 components, and its
// tables.
constexpr uint64 kTableBytes = 16 << 20;

struct ErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool endedEarly = false;
};

struct SourceManager {
    jpeg_source_mgr manager;
    BPositionIO* stream = nullptr;
    JOCTET buffer[kSourceBytes];
};

[[noreturn]] void ExitWithError(j_common_ptr info)
{
    auto* error = reinterpret_cast<ErrorManager*>(info->err);
    info->err->format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

void NoteWarning(j_common_ptr info, int level)
{
    // Only warnings (level -1) matter: a file that ends before its image
    // does is refused, not shown half grey.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        reinterpret_cast<ErrorManager*>(info->err)->endedEarly = true;
}

void InitSource(j_decompress_ptr) { }

boolean FillInput(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<SourceManager*>(info->src);
    const ssize_t count = source->stream->Read(source->buffer, kSourceBytes);
    if (count <= 0) {
        // An end of image marker ends what is missing, as libjpeg's own
        // sources do, after a warning.
        WARNMS(info, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        source->manager.next_input_byte = source->buffer;
        source->manager.bytes_in_buffer = 2;
        return TRUE;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = size_t(count);
    return TRUE;
}

void SkipInput(j_decompress_ptr info, long count)
{
    auto* source = reinterpret_cast<SourceManager*>(info->src);
    while (count > long(source->manager.bytes_in_buffer)) {
        count -= long(source->manager.bytes_in_buffer);
        FillInput(info);
    }
    if (count > 0) {
        source->manager.next_input_byte += count;
        source->manager.bytes_in_buffer -= size_t(count);
    }
}

void TermSource(j_decompress_ptr) { }

struct Progress {
    jpeg_progress_mgr manager;
    bool tooManyScans = false;
};

void WatchScans(j_common_ptr common)
{
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number > kMaxScans) {
        reinterpret_cast<Progress*>(common->progress)->tooManyScans = true;
        // Ends the decoding through the error path.
        ERREXIT(common, JERR_NOTIMPL);
    }
}

uint32 ReadExif32(const uint8* bytes, bool bigEndian)
{
    return bigEndian ? uint32(bytes[0]) << 24 | uint32(bytes[1]) << 16 | uint32(bytes[2]) << 8 | bytes[3]
                     : uint32(bytes[3]) << 24 | uint32(bytes[2]) << 16 | uint32(bytes[1]) << 8 | bytes[0];
}

uint16 ReadExif16(const uint8* bytes, bool bigEndian)
{
    return bigEndian ? uint16(bytes[0] << 8 | bytes[1]) : uint16(bytes[1] << 8 | bytes[0]);
}

} // namespace

int ExifOrientation(std::span<const uint8> exif)
{
    // A TIFF header ("II" or "MM", 42, the first directory's offset), then
    // the directory: a count of 12-byte entries, each a tag, a type, a
    // count and a value. Orientation is tag 0x0112, one SHORT.
    if (exif.size() < 8)
        return 1;
    const bool bigEndian = exif[0] == 'M' && exif[1] == 'M';
    if (!bigEndian && !(exif[0] == 'I' && exif[1] == 'I'))
        return 1;
    if (ReadExif16(exif.data() + 2, bigEndian) != 42)
        return 1;
    const uint64 directory = ReadExif32(exif.data() + 4, bigEndian);
    if (directory + 2 > exif.size())
        return 1;
    const uint32 entries = ReadExif16(exif.data() + directory, bigEndian);
    for (uint32 entry = 0; entry < entries; ++entry) {
        const uint64 at = directory + 2 + uint64(entry) * 12;
        if (at + 12 > exif.size())
            return 1;
        if (ReadExif16(exif.data() + at, bigEndian) != 0x0112)
            continue;
        const uint16 value = ReadExif16(exif.data() + at + 8, bigEndian);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

struct JpegState {
    jpeg_decompress_struct info {};
    ErrorManager error {};
    SourceManager source {};
    Progress progress {};
    bool created = false;
    bool started = false;
    bool adobe = false; // inverted inks in a CMYK image
    bool multipleScans = false; // read whole into coefficients first
    uint32 storedWidth = 0;
    uint32 storedHeight = 0;
    int components = 0;
    std::vector<uint8> row;   // one stored row
    std::vector<uint8> whole; // the stored image, when it is turned
    uint32 rowsDelivered = 0;

    ~JpegState()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

JpegReader::JpegReader() : fState(std::make_unique<JpegState>()) { }
JpegReader::~JpegReader() = default;

namespace {

// The calls into libjpeg, each behind the jump that its errors take: no
// object with a destructor lives in these frames.
bool StartReading(JpegState& state, BPositionIO* stream)
{
    jpeg_decompress_struct& info = state.info;
    if (setjmp(state.error.jump) != 0)
        return false;
    info.err = jpeg_std_error(&state.error.manager);
    state.error.manager.error_exit = ExitWithError;
    state.error.manager.emit_message = NoteWarning;
    jpeg_create_decompress(&info);
    state.created = true;
    state.source.stream = stream;
    state.source.manager.init_source = InitSource;
    state.source.manager.fill_input_buffer = FillInput;
    state.source.manager.skip_input_data = SkipInput;
    state.source.manager.resync_to_restart = jpeg_resync_to_restart;
    state.source.manager.term_source = TermSource;
    info.src = &state.source.manager;
    state.progress.manager.progress_monitor = WatchScans;
    info.progress = &state.progress.manager;
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    return true;
}

bool CalculateOutput(JpegState& state)
{
    if (setjmp(state.error.jump) != 0)
        return false;
    jpeg_calc_output_dimensions(&state.info);
    state.multipleScans = jpeg_has_multiple_scans(&state.info);
    return true;
}

bool StartDecompressing(JpegState& state, uint64 memoryLimit)
{
    jpeg_decompress_struct& info = state.info;
    if (setjmp(state.error.jump) != 0)
        return false;
    info.mem->max_memory_to_use = long(std::min<uint64>(memoryLimit, uint64(LONG_MAX)));
    jpeg_start_decompress(&info);
    return true;
}

bool ReadScanline(JpegState& state, uint8* row)
{
    if (setjmp(state.error.jump) != 0)
        return false;
    JSAMPROW rows[1] = { row };
    while (jpeg_read_scanlines(&state.info, rows, 1) != 1) {
        if (state.error.endedEarly)
            return false;
    }
    return !state.error.endedEarly;
}

} // namespace

bool JpegReader::Open(BPositionIO* source, std::string& error)
{
    JpegState& state = *fState;
    const std::optional<uint64> fileBytes = BytesLeft(source);
    if (!StartReading(state, source)) {
        error = state.error.message;
        return false;
    }
    jpeg_decompress_struct& info = state.info;
    const uint32 width = info.image_width;
    const uint32 height = info.image_height;
    // Every block needs at least one bit of Huffman code in its first scan;
    // an MCU of the largest sampling factors covers 8 h x 8 v pixels and
    // holds the blocks of every component. Arithmetic coding may code a
    // block in less: a 64th of a bit is allowed it.
    int maxH = 1;
    int maxV = 1;
    uint64 blocksPerMcu = 0;
    for (int component = 0; component < info.num_components; ++component) {
        maxH = std::max(maxH, info.comp_info[component].h_samp_factor);
        maxV = std::max(maxV, info.comp_info[component].v_samp_factor);
        blocksPerMcu += uint64(info.comp_info[component].h_samp_factor)
            * info.comp_info[component].v_samp_factor;
    }
    const uint64 mcuPixels = uint64(64) * maxH * maxV;
    const uint64 pixels = uint64(width) * height;
    if (fileBytes.has_value()) {
        const uint64 bits = *fileBytes * 8 * (info.arith_code ? 64 : 1);
        const uint64 mostPixels = (bits / std::max<uint64>(blocksPerMcu, 1) + 1) * mcuPixels;
        if (pixels > mostPixels) {
            error = "its data is too short for its " + std::to_string(width) + " x "
                + std::to_string(height) + " pixels";
            return false;
        }
    }
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        fHeader.colors = RasterColors::kGray;
        info.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        fHeader.colors = info.jpeg_color_space == JCS_CMYK ? RasterColors::kCmyk : RasterColors::kYcck;
        info.out_color_space = JCS_CMYK;
        state.adobe = info.saw_Adobe_marker;
        break;
    case JCS_RGB:
        fHeader.colors = RasterColors::kRgb;
        info.out_color_space = JCS_RGB;
        break;
    default:
        fHeader.colors = RasterColors::kYCbCr;
        info.out_color_space = JCS_RGB;
        break;
    }
    int orientation = 1;
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length > 6
            && std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
            orientation = ExifOrientation(
                std::span<const uint8>(marker->data + 6, marker->data_length - 6));
            break;
        }
    }
    state.storedWidth = width;
    state.storedHeight = height;
    fHeader.kind = RasterKind::kJpeg;
    const bool quarterTurn = orientation >= 5;
    fHeader.width = quarterTurn ? height : width;
    fHeader.height = quarterTurn ? width : height;
    fHeader.bitDepth = info.data_precision;
    fHeader.interlaced = info.progressive_mode;
    fHeader.orientation = orientation;
    if (!CalculateOutput(state)) {
        error = state.error.message;
        return false;
    }
    state.components = info.output_components;
    return true;
}

uint64 JpegReader::HeldBytes() const
{
    const JpegState& state = *fState;
    uint64 held = state.multipleScans
        ? uint64(state.storedWidth) * state.storedHeight * 2 * uint64(state.info.num_components)
        : 0;
    if (fHeader.orientation != 1)
        held += uint64(state.storedWidth) * state.storedHeight * uint64(state.components);
    return held;
}

namespace {

// One stored pixel as RGBA. CMYK samples are the light left by each ink
// (Adobe's writers store them so) or, without Adobe's marker, the ink.
void ShowPixel(const uint8* sample, int components, bool adobe, uint8* pixel)
{
    if (components == 1) {
        pixel[0] = pixel[1] = pixel[2] = sample[0];
    } else if (components == 3) {
        pixel[0] = sample[0];
        pixel[1] = sample[1];
        pixel[2] = sample[2];
    } else {
        const uint32 unblack = adobe ? sample[3] : 255 - sample[3];
        for (int channel = 0; channel < 3; ++channel) {
            const uint32 light = adobe ? sample[channel] : 255 - sample[channel];
            pixel[channel] = uint8((light * unblack + 127) / 255);
        }
    }
    pixel[3] = 255;
}

} // namespace

bool JpegReader::ReadRow(std::span<uint8> rgba, std::string& error)
{
    JpegState& state = *fState;
    const auto fail = [&]() {
        if (state.progress.tooManyScans)
            error = "it has more than " + std::to_string(kMaxScans) + " scans";
        else if (state.error.endedEarly)
            error = "it ends before its image does";
        else
            error = state.error.message;
        return false;
    };
    if (state.rowsDelivered == fHeader.height) {
        error = "no rows are left";
        return false;
    }
    if (!state.started) {
        // A progressive or multi-scan image is read whole here, into
        // coefficients of at most 2 bytes a sample of each component;
        // libjpeg may take no more than they and its tables need.
        const uint64 coefficients = uint64(state.storedWidth) * state.storedHeight * 2
            * uint64(state.info.num_components);
        if (!StartDecompressing(state, coefficients + kTableBytes))
            return fail();
        state.started = true;
        state.row.resize(size_t(state.storedWidth) * state.components);
    }
    const int components = state.components;
    const uint8* first = nullptr;
    int64 byteStep = components;
    if (fHeader.orientation == 1) {
        if (!ReadScanline(state, state.row.data()))
            return fail();
        first = state.row.data();
    } else {
        const size_t storedRowBytes = size_t(state.storedWidth) * components;
        if (state.whole.empty()) {
            state.whole.resize(storedRowBytes * state.storedHeight);
            for (uint32 y = 0; y < state.storedHeight; ++y) {
                if (!ReadScanline(state, state.whole.data() + y * storedRowBytes))
                    return fail();
            }
        }
        // Where the shown row's first pixel is stored, and the step to its
        // next pixel, across (dx) or down (dy) the stored image.
        const int64 width = state.storedWidth;
        const int64 height = state.storedHeight;
        const int64 row = state.rowsDelivered;
        int64 x0 = 0;
        int64 y0 = 0;
        int64 dx = 0;
        int64 dy = 0;
        switch (fHeader.orientation) {
        case 2: // mirrored across
            x0 = width - 1, y0 = row, dx = -1;
            break;
        case 3: // turned half round
            x0 = width - 1, y0 = height - 1 - row, dx = -1;
            break;
        case 4: // mirrored down
            x0 = 0, y0 = height - 1 - row, dx = 1;
            break;
        case 5: // transposed
            x0 = row, y0 = 0, dy = 1;
            break;
        case 6: // to be turned a quarter clockwise
            x0 = row, y0 = height - 1, dy = -1;
            break;
        case 7: // transversed
            x0 = width - 1 - row, y0 = height - 1, dy = -1;
            break;
        default: // 8: to be turned a quarter anticlockwise
            x0 = width - 1 - row, y0 = 0, dy = 1;
            break;
        }
        first = state.whole.data() + (y0 * width + x0) * components;
        byteStep = (dy * width + dx) * components;
    }
    for (uint32 x = 0; x < fHeader.width; ++x)
        ShowPixel(first + int64(x) * byteStep, components, state.adobe, &rgba[size_t(x) * 4]);
    ++state.rowsDelivered;
    return true;
}
