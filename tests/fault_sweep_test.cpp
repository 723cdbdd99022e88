// Conversions whose streams fail at every byte offset. For valid images of
// every kind, both ways: the source ends or fails after k bytes, and the
// destination refuses the write that would take it past k bytes (with an
// error, or by taking only what fits). Each run must answer B_OK exactly when
// the stream let the conversion finish, B_NO_TRANSLATOR otherwise, and leave
// the destination holding exactly what was written before the fault. Some
// decodes run again with translation options on, and some conversions on
// several threads, which must leave exactly what one thread leaves.

#include "addon/exports.h"
#include "formats/options.h"
#include "addon/setting.h"
#include "formats/be_bitmap.h"
#include "formats/ilbm.h"
#include "formats/pbm.h"
#include "pbm_addon/setting.h"
#include "pbm_addon/translator.h"
#include "support/faulty_stream.h"
#include "support/ilbm_builder.h"
#include "support/recording_stream.h"
#include "support/sample_images.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace {

// What a destination that takes `limit` bytes in all holds after the writes
// of a fault-free conversion, when the conversion stops at the first write
// that the destination does not take whole, as FaultyStream refuses it.
std::vector<uint8> ExpectedAfterWriteFault(const std::vector<WriteOperation>& operations,
    size_t limit, WriteFault fault)
{
    MemoryIO destination;
    size_t accepted = 0;
    for (const WriteOperation& operation : operations) {
        const size_t allowed = std::min(operation.bytes.size(), limit - accepted);
        if (allowed < operation.bytes.size() && (fault == WriteFault::kError || allowed == 0))
            break;
        EXPECT_EQ(destination.WriteAt(operation.position, operation.bytes.data(), allowed),
            ssize_t(allowed));
        accepted += allowed;
        if (allowed < operation.bytes.size())
            break;
    }
    return std::vector<uint8>(destination.Buffer().begin(), destination.Buffer().end());
}

size_t WrittenBytes(const std::vector<WriteOperation>& operations)
{
    size_t total = 0;
    for (const WriteOperation& operation : operations)
        total += operation.bytes.size();
    return total;
}

// The bytes that the sequential writes of a conversion put down, in order,
// before any rewrite in place: what a destination holds when the conversion
// stops early for its source.
std::vector<uint8> SequentialBytes(const std::vector<WriteOperation>& operations)
{
    std::vector<uint8> bytes;
    for (const WriteOperation& operation : operations) {
        if (operation.position != off_t(bytes.size()))
            break;
        bytes.insert(bytes.end(), operation.bytes.begin(), operation.bytes.end());
    }
    return bytes;
}

bool IsPrefix(std::span<const uint8> prefix, std::span<const uint8> whole)
{
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

struct SweepCase {
    std::string name;
    std::vector<uint8> input;
    uint32 sourceType;
    uint32 requestedType;
    uint8 setting;      // compression_setting while encoding
    size_t inputNeeded; // the source bytes the conversion must read
    std::vector<const char*> options = {}; // the options asked for, each a bool set true
    BMessage extension = {}; // further fields of the add-on's, as they are given
    // The add-on: the ILBM one's Translate and setting, or the PBM one's.
    status_t (*translate)(BPositionIO*, const translator_info*, BMessage*, uint32,
        BPositionIO*) = Translate;
    std::atomic<uint8>* settingFlag = &compression_setting;
};

// The offset just past the BODY data of a well-formed ILBM or PBM stream, or
// the ABIT data of an ACBM: the last byte the decoder needs.
size_t BodyDataEnd(std::span<const uint8> ilbm)
{
    size_t offset = kFormHeaderBytes;
    while (offset + kChunkHeaderBytes <= ilbm.size()) {
        const uint32 id = ReadBigEndian32(ilbm.data() + offset);
        const uint32 size = ReadBigEndian32(ilbm.data() + offset + 4);
        offset += kChunkHeaderBytes;
        if (id == kBodyId || id == kAbitId)
            return offset + size;
        offset += size + (size & 1);
    }
    ADD_FAILURE() << "no BODY chunk";
    return ilbm.size();
}

// The PBM add-on's conversions: PBM and ACBM files decoded, with and
// without options, and B_CMAP8 and B_GRAY1 bitmaps written as PBM, packed
// and not.
void AddPbmCases(std::vector<SweepCase>& cases)
{
    auto addDecode = [&](const std::string& name, std::vector<uint8> file, uint32 form,
                         std::vector<const char*> flags = {}) {
        SweepCase sweep { "pbm_decode_" + name, file, form, B_TRANSLATOR_BITMAP, 1,
            BodyDataEnd(file), std::move(flags) };
        sweep.translate = PbmTranslate;
        sweep.settingFlag = &pbm_compression_setting;
        cases.push_back(std::move(sweep));
    };
    auto values = [](uint16 width, uint16 height, uint8 planes) {
        std::vector<uint8> pixels(size_t(width) * height);
        for (size_t index = 0; index < pixels.size(); ++index)
            pixels[index] = uint8((index % 7 < 3 ? 5 : index * 37) & ((1u << planes) - 1));
        return pixels;
    };
    std::vector<ColorRegister> palette(32);
    for (size_t index = 0; index < palette.size(); ++index)
        palette[index] = { uint8(index * 8), uint8(255 - index * 5), uint8(index * 3 + 1) };
    addDecode("pbm_33x5_5planes_packed",
        MakePbm(MakeIlbmHeader(33, 5, 5), palette, values(33, 5, 5)), kPbmId);
    addDecode("pbm_33x5_5planes_packed_indices",
        MakePbm(MakeIlbmHeader(33, 5, 5), palette, values(33, 5, 5)), kPbmId,
        { options::kIndices });
    addDecode("pbm_7x4_8planes_unpacked",
        MakePbm(MakeIlbmHeader(7, 4, 8, kCompressionNone), {}, values(7, 4, 8)), kPbmId);
    addDecode("acbm_20x6_3planes", MakeAcbm(MakeIlbmHeader(20, 6, 3, kCompressionNone),
        std::span(palette).first(8), values(20, 6, 3)), kAcbmId);
    BitmapHeader transparent = MakeIlbmHeader(17, 3, 6, kCompressionNone);
    transparent.masking = kMaskingHasTransparentColor;
    transparent.transparentColor = 5;
    addDecode("acbm_17x3_ham6_alpha", MakeAcbm(transparent, std::span(palette).first(16),
        values(17, 3, 6), kCamgHamFlag), kAcbmId, { options::kAlpha });

    const TestBitmap indexed = MakeTestBitmap(B_CMAP8, 27, 5, Content::kRuns, 15);
    const TestBitmap gray = MakeTestBitmap(B_GRAY1, 19, 4, Content::kNoise, 16);
    BMessage ownPalette;
    ownPalette.AddData(options::kPalette, B_RAW_TYPE, palette.data(), 3 * 31);
    ownPalette.AddInt32(options::kTransparentColor, 3);
    for (uint8 setting : { uint8(0), uint8(1) }) {
        const std::string packing = setting == 1 ? "packed" : "unpacked";
        struct Encode {
            std::string name;
            std::vector<uint8> bitmap;
            BMessage extension;
        };
        const Encode encodes[] = {
            { "cmap8_27x5", BitmapStream(indexed), {} },
            { "gray1_19x4", BitmapStream(gray), {} },
            { "options_cmap8_27x5", BitmapStream(indexed), ownPalette },
        };
        for (const Encode& encode : encodes) {
            SweepCase sweep { "pbm_encode_" + encode.name + "_" + packing, encode.bitmap,
                B_TRANSLATOR_BITMAP, kPbmId, setting, encode.bitmap.size(), {}, encode.extension };
            sweep.translate = PbmTranslate;
            sweep.settingFlag = &pbm_compression_setting;
            cases.push_back(sweep);
            // What was written decodes under the same faults.
            MemoryIO source(encode.bitmap);
            MemoryIO destination;
            translator_info info = {};
            info.type = B_TRANSLATOR_BITMAP;
            BMessage extension = encode.extension;
            pbm_compression_setting.store(setting);
            const status_t written = PbmTranslate(&source, &info,
                extension.IsEmpty() ? nullptr : &extension, kPbmId, &destination);
            pbm_compression_setting.store(1);
            EXPECT_EQ(written, B_OK) << encode.name;
            addDecode(encode.name + "_" + packing,
                std::vector<uint8>(destination.Buffer().begin(), destination.Buffer().end()),
                kPbmId);
        }
    }
}

std::vector<SweepCase> MakeSweepCases()
{
    std::vector<SweepCase> cases;
    // Images whose options change the output: a mask plane, HAM, indices of
    // palettes, and a true-colour image that indices leave in B_RGB32.
    struct OptionCase {
        const char* image;
        const char* suffix;
        std::vector<const char*> options;
    };
    const OptionCase optionCases[] = {
        { "palette8_33x4_mask_packed", "_alpha", { options::kAlpha } },
        { "ham6_40x4_unpacked", "_alpha", { options::kAlpha } },
        { "palette5_20x7_packed", "_indices", { options::kIndices } },
        { "ehb6_24x5_unpacked", "_indices_alpha", { options::kIndices, options::kAlpha } },
        { "true24_30x4_mask_packed", "_indices_alpha", { options::kIndices, options::kAlpha } },
    };
    size_t optionCasesFound = 0;
    for (const SampleImage& image : SampleIlbms()) {
        cases.push_back({ "decode_" + image.name, image.bytes, kIlbmId, B_TRANSLATOR_BITMAP, 1,
            BodyDataEnd(image.bytes) });
        for (const OptionCase& optionCase : optionCases) {
            if (image.name != optionCase.image)
                continue;
            cases.push_back({ "decode_" + image.name + optionCase.suffix, image.bytes, kIlbmId,
                B_TRANSLATOR_BITMAP, 1, BodyDataEnd(image.bytes), optionCase.options });
            ++optionCasesFound;
        }
    }
    EXPECT_EQ(optionCasesFound, std::size(optionCases)) << "a sample image was renamed";
    for (const SampleImage& image : SampleBitmaps()) {
        for (uint8 setting : { uint8(0), uint8(1) }) {
            const std::string packing = setting == 1 ? "packed" : "unpacked";
            cases.push_back({ "encode_" + image.name + "_" + packing, image.bytes,
                B_TRANSLATOR_BITMAP, kIlbmId, setting, image.bytes.size() });
            std::vector<uint8> ilbm = EncodeWithSetting(image.bytes, setting);
            if (!ilbm.empty()) {
                const size_t needed = BodyDataEnd(ilbm);
                cases.push_back({ "decode_" + image.name + "_" + packing, std::move(ilbm),
                    kIlbmId, B_TRANSLATOR_BITMAP, 1, needed });
            }
        }
    }
    // A B_CMAP8 bitmap written with a palette of its own in 5 planes, a
    // display mode, a transparent colour and an aspect: a CMAP of odd size
    // with its pad byte, and a CAMG chunk.
    TestBitmap indexed = MakeTestBitmap(B_CMAP8, 27, 5, Content::kRuns, 12, 30);
    for (uint8& index : indexed.pixels)
        index &= 31;
    std::vector<uint8> palette(3 * 31);
    for (size_t at = 0; at < palette.size(); ++at)
        palette[at] = uint8(at * 29 + 3);
    BMessage extension;
    extension.AddData(options::kPalette, B_RAW_TYPE, palette.data(), ssize_t(palette.size()));
    extension.AddInt32(options::kPlanes, 5);
    extension.AddInt32(options::kDisplayMode, 0x8000);
    extension.AddInt32(options::kTransparentColor, 7);
    extension.AddInt32(options::kXAspect, 10);
    extension.AddInt32(options::kYAspect, 11);
    const std::vector<uint8> indexedStream = BitmapStream(indexed);
    for (uint8 setting : { uint8(0), uint8(1) }) {
        cases.push_back({ std::string("encode_options_cmap8_5planes_") + (setting == 1 ? "packed" : "unpacked"),
            indexedStream, B_TRANSLATOR_BITMAP, kIlbmId, setting, indexedStream.size(), {}, extension });
    }
    // Rows packed on several threads: the same faults must leave the same
    // bytes. The tall image's rows, of one plane, go in two batches.
    BMessage indexedThreads = extension;
    indexedThreads.AddInt32(options::kThreads, 4);
    TestBitmap tall = MakeTestBitmap(B_CMAP8, 1, 260, Content::kNoise, 13);
    for (uint8& index : tall.pixels)
        index &= 1;
    const std::vector<uint8> tallStream = BitmapStream(tall);
    BMessage onePlane;
    onePlane.AddInt32(options::kPlanes, 1);
    onePlane.AddData(options::kPalette, B_RAW_TYPE, palette.data(), 6);
    onePlane.AddInt32(options::kThreads, 4);
    const std::vector<uint8> wideStream = BitmapStream(MakeTestBitmap(B_RGB32, 33, 17, Content::kNoise, 14));
    BMessage twoThreads;
    twoThreads.AddInt32(options::kThreads, 2);
    for (uint8 setting : { uint8(0), uint8(1) }) {
        const std::string packing = setting == 1 ? "packed" : "unpacked";
        cases.push_back({ "encode_threads4_options_cmap8_5planes_" + packing, indexedStream,
            B_TRANSLATOR_BITMAP, kIlbmId, setting, indexedStream.size(), {}, indexedThreads });
        cases.push_back({ "encode_threads2_rgb32_33x17_" + packing, wideStream, B_TRANSLATOR_BITMAP,
            kIlbmId, setting, wideStream.size(), {}, twoThreads });
        cases.push_back({ "encode_threads4_cmap8_1plane_1x260_" + packing, tallStream,
            B_TRANSLATOR_BITMAP, kIlbmId, setting, tallStream.size(), {}, onePlane });
    }
    // Rows decoded on several threads. The tall image's rows go in two
    // batches.
    BMessage decodeTwoThreads;
    decodeTwoThreads.AddInt32(options::kThreads, 2);
    BMessage decodeFourThreads;
    decodeFourThreads.AddInt32(options::kThreads, 4);
    const BitmapHeader tallHeader = MakeIlbmHeader(1, 300, 2);
    std::vector<uint32> tallPixels(300);
    for (size_t row = 0; row < tallPixels.size(); ++row)
        tallPixels[row] = uint32(row * 7 / 5 % 4);
    const std::vector<uint8> tallIlbm = MakeIlbm(tallHeader, {}, tallPixels);
    cases.push_back({ "decode_threads4_palette2_1x300_packed", tallIlbm, kIlbmId,
        B_TRANSLATOR_BITMAP, 1, BodyDataEnd(tallIlbm), {}, decodeFourThreads });
    for (const SampleImage& image : SampleIlbms()) {
        const bool twoThreads = image.name == "true24_30x4_mask_packed"
            || image.name == "palette5_20x7_unpacked";
        const bool fourThreads = image.name == "ham8_35x3_packed"
            || image.name == "palette8_33x4_mask_packed";
        if (!twoThreads && !fourThreads)
            continue;
        cases.push_back({ std::string(twoThreads ? "decode_threads2_" : "decode_threads4_")
                + image.name + "_alpha",
            image.bytes, kIlbmId, B_TRANSLATOR_BITMAP, 1, BodyDataEnd(image.bytes),
            { options::kAlpha }, twoThreads ? decodeTwoThreads : decodeFourThreads });
    }
    AddPbmCases(cases);
    return cases;
}

status_t Convert(const SweepCase& sweep, BPositionIO& source, BPositionIO& destination)
{
    sweep.settingFlag->store(sweep.setting);
    translator_info info = {};
    info.type = sweep.sourceType;
    BMessage message = sweep.extension;
    for (const char* option : sweep.options)
        message.AddBool(option, true);
    BMessage* const extension = message.IsEmpty() ? nullptr : &message;
    const status_t result
        = sweep.translate(&source, &info, extension, sweep.requestedType, &destination);
    sweep.settingFlag->store(1);
    return result;
}

// gtest names a case by its parameter; the bytes would say nothing.
void PrintTo(const SweepCase& sweep, std::ostream* stream)
{
    *stream << sweep.name;
}

class FaultSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweep, EveryOffset)
{
    const SweepCase& sweep = GetParam();

    // The fault-free conversion, with every write logged.
    MemoryIO cleanSource(sweep.input);
    RecordingStream recorder;
    ASSERT_EQ(Convert(sweep, cleanSource, recorder), B_OK);
    const std::vector<WriteOperation>& operations = recorder.Operations();
    const std::span<const uint8> output = recorder.Buffer();
    const std::vector<uint8> sequential = SequentialBytes(operations);
    const size_t written = WrittenBytes(operations);

    size_t runs = 0;
    size_t succeeded = 0;

    // A conversion on several threads must also leave exactly what the same
    // conversion on one leaves, whatever the fault.
    int32 threads = 0;
    const bool parallel = sweep.extension.FindInt32(options::kThreads, &threads) == B_OK;
    SweepCase oneThread = sweep;
    oneThread.extension.RemoveName(options::kThreads);

    // The source ends or fails at offset `limit`, with reads of any size or
    // of at most 7 bytes.
    for (size_t cap : { std::numeric_limits<size_t>::max(), size_t(7) }) {
        for (ReadFault fault : { ReadFault::kEnd, ReadFault::kError }) {
            for (size_t limit = 0; limit <= sweep.input.size(); ++limit) {
                SCOPED_TRACE(testing::Message()
                    << "source " << (fault == ReadFault::kEnd ? "ends" : "fails") << " at "
                    << limit << (cap == 7 ? ", reads of at most 7 bytes" : ""));
                FaultyStream source(
                    { .maxBytesPerRead = cap, .readLimit = limit, .readFault = fault },
                    sweep.input);
                FaultyStream destination({});
                const status_t result = Convert(sweep, source, destination);
                ++runs;
                const bool enough = limit >= sweep.inputNeeded;
                ASSERT_EQ(result, enough ? B_OK : B_NO_TRANSLATOR)
                    << "have " << result << ", want " << (enough ? "B_OK" : "B_NO_TRANSLATOR");
                if (result == B_OK) {
                    ++succeeded;
                    ASSERT_TRUE(std::ranges::equal(destination.Buffer(), output));
                } else {
                    ASSERT_TRUE(IsPrefix(destination.Buffer(), sequential))
                        << "have " << destination.Buffer().size()
                        << " bytes, not a prefix of the " << sequential.size() << " written";
                }
                if (parallel) {
                    FaultyStream plainSource(
                        { .maxBytesPerRead = cap, .readLimit = limit, .readFault = fault },
                        sweep.input);
                    FaultyStream plainDestination({});
                    ASSERT_EQ(Convert(oneThread, plainSource, plainDestination), result);
                    ASSERT_TRUE(std::ranges::equal(destination.Buffer(), plainDestination.Buffer()))
                        << "have " << destination.Buffer().size() << " bytes, want the "
                        << plainDestination.Buffer().size() << " that one thread leaves";
                }
            }
        }
    }

    // The destination takes `limit` bytes in all, then refuses.
    for (WriteFault fault : { WriteFault::kShortCount, WriteFault::kError }) {
        for (size_t limit = 0; limit <= written; ++limit) {
            SCOPED_TRACE(testing::Message()
                << "destination takes " << limit << " bytes, then "
                << (fault == WriteFault::kError ? "fails" : "returns short counts"));
            MemoryIO source(sweep.input);
            FaultyStream destination({ .writeLimit = limit, .writeFault = fault });
            const status_t result = Convert(sweep, source, destination);
            ++runs;
            const bool enough = limit >= written;
            ASSERT_EQ(result, enough ? B_OK : B_NO_TRANSLATOR)
                << "have " << result << ", want " << (enough ? "B_OK" : "B_NO_TRANSLATOR");
            succeeded += result == B_OK;
            const std::vector<uint8> expected = ExpectedAfterWriteFault(operations, limit, fault);
            ASSERT_TRUE(std::ranges::equal(destination.Buffer(), expected))
                << "have " << destination.Buffer().size() << " bytes, want the " << expected.size()
                << " written before the fault";
        }
    }

    RecordProperty("runs", int(runs));
    std::printf("%s: %zu input bytes, %zu output bytes, %zu runs, %zu B_OK, %zu B_NO_TRANSLATOR\n",
        sweep.name.c_str(), sweep.input.size(), output.size(), runs, succeeded, runs - succeeded);
}

INSTANTIATE_TEST_SUITE_P(Images, FaultSweep, testing::ValuesIn(MakeSweepCases()),
    [](const testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

} // namespace
