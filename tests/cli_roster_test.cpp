// The host's roster of add-ons end to end: every add-on of the folder is
// asked, each file goes to the one that reads it, and --addon,
// TARNWICK_ADDON and TARNWICK_ADDONS choose the add-ons.

#include "formats/ilbm.h"
#include "formats/pbm.h"
#include "support/ilbm_builder.h"
#include "support/png_files.h"
#include "support/run_host.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// w * h values below 1 << planes, in runs and not.
std::vector<uint8> Values(uint16 width, uint16 height, uint8 planes)
{
    std::vector<uint8> values(size_t(width) * height);
    // The first three pixels of a row repeat the row number, which gives packing a run, and the
    // rest vary from pixel to pixel. The mask keeps each value inside the palette. With width 7
    // and 1 plane, index 8 is column 1 of row 1 and gives 1; index 10 is column 3 and gives 370 +
    // 2 = 372, masked to 0.
    for (size_t index = 0; index < values.size(); ++index)
        values[index] = uint8((index % width < 3 ? index / width : index * 37 + index / 5)
            & ((1u << planes) - 1));
    return values;
}

// Flattens the palette to red, green, blue byte triples, the layout of StoredPng's palette, so the
// two can be compared with ==.
std::vector<uint8> PaletteBytes(const std::vector<ColorRegister>& palette)
{
    std::vector<uint8> bytes;
    for (const ColorRegister& entry : palette)
        bytes.insert(bytes.end(), { entry.red, entry.green, entry.blue });
    return bytes;
}

// The palette gets exactly 1 << planes entries, 32 for 5 planes, so every index that Values makes
// with the same planes has a colour. The caller picks the compression because both packed and
// plain bodies are tested.
std::string PbmFile(uint16 width, uint16 height, uint8 planes, uint8 compression)
{
    return AsString(MakePbm(MakeIlbmHeader(width, height, planes, compression),
        DistinctPalette(size_t(1) << planes), Values(width, height, planes)));
}

// Built from the same palette and indices as PbmFile, so one expectation serves both layouts. The
// body is always uncompressed.
std::string AcbmFile(uint16 width, uint16 height, uint8 planes)
{
    return AsString(MakeAcbm(MakeIlbmHeader(width, height, planes, kCompressionNone),
        DistinctPalette(size_t(1) << planes), Values(width, height, planes)));
}

std::string IlbmFile(uint16 width, uint16 height, uint8 planes)
{
    const std::vector<uint8> values = Values(width, height, planes);
    // MakeIlbm is given its pixels as uint32, so the 8-bit indices are widened first.
    const std::vector<uint32> pixels(values.begin(), values.end());
    return AsString(MakeIlbm(MakeIlbmHeader(width, height, planes),
        DistinctPalette(size_t(1) << planes), pixels));
}

std::string PngFile()
{
    std::vector<uint8> ignored;
    return AsString(MakePng(MakeVariedPng(kPngColorTypeCases[0], ignored)));
}

// In an IFF file the type follows the four bytes of FORM and the four of the size, hence offset 8.
// A file too short for that header gives 0, so a truncated output fails the comparison with the
// expected type instead of being read past its end.
uint32 FormType(const std::string& file)
{
    return file.size() < kFormHeaderBytes ? 0 : ReadBigEndian32(
        reinterpret_cast<const uint8*>(file.data()) + 8);
}

TEST(Roster, InfoListsEveryAddonOfTheFolderAndPassesOverTheOthersSilently)
{
    const ProcessResult result = Tarnwick({ "info" });
    EXPECT_EQ(result.exitCode, 0);
    // The folder also holds the PNG module and the kit, which are ours and
    // no add-ons, and the host itself.
    EXPECT_EQ(result.standardError, "");
    const std::string& text = result.standardOutput;
    // The comma matters: "Tarnwick, version" can't match inside "TarnwickPbm, version", so the two
    // searches find different headings. The leading newline of the second needle ties it to the
    // start of a line.
    const size_t ilbm = text.find("Tarnwick, version 202\n");
    const size_t pbm = text.find("\nTarnwickPbm, version 100\n");
    ASSERT_NE(ilbm, std::string::npos) << text;
    ASSERT_NE(pbm, std::string::npos) << text;
    EXPECT_LT(ilbm, pbm) << "want the folder's add-ons by file name";
    // The search starts at the PBM add-on's heading, so a format listed before that heading
    // doesn't count.
    for (const char* format : { "PBM   group bits  quality 0.6  capability 0.8  IFF PBM (image/x-iff-pbm)",
             "ACBM  group bits  quality 0.6  capability 0.8  Amiga IFF ACBM (image/x-iff-acbm)" })
        EXPECT_NE(text.find(format, pbm), std::string::npos) << format;
}

// PBM and ACBM files of the PBM add-on's layouts become indexed PNGs of
// their own palette and indices through the folder's host, which names
// the add-on that answered; an ILBM still goes to the ILBM add-on, unnamed.
TEST(Roster, EachImageGoesToTheAddonThatReadsIt)
{
    // The field identified is what must follow the file name and ": " in the verbose output. It
    // runs into the second line on purpose: there a PBM or ACBM shows its add-on, and an ILBM
    // shows its size at once, which proves that no add-on line comes before it.
    struct Case {
        const char* name;
        std::string file;
        uint16 width;
        uint16 height;
        uint8 planes;
        const char* identified;
    };
    const Case cases[] = {
        { "PBM, 1 plane, odd width, packed", PbmFile(7, 3, 1, kCompressionByteRun1), 7, 3, 1,
            "IFF PBM, 1 plane (image/x-iff-pbm)\n  add-on: TarnwickPbm, version 100\n" },
        { "PBM, 5 planes, unpacked", PbmFile(9, 4, 5, kCompressionNone), 9, 4, 5,
            "IFF PBM, 5 planes (image/x-iff-pbm)\n  add-on: TarnwickPbm, version 100\n" },
        { "PBM, 8 planes, odd width, packed", PbmFile(33, 5, 8, kCompressionByteRun1), 33, 5, 8,
            "IFF PBM, 8 planes (image/x-iff-pbm)\n  add-on: TarnwickPbm, version 100\n" },
        { "ACBM, 3 planes", AcbmFile(17, 3, 3), 17, 3, 3,
            "Amiga IFF ACBM, 3 planes (image/x-iff-acbm)\n  add-on: TarnwickPbm, version 100\n" },
        { "ILBM, 4 planes", IlbmFile(11, 3, 4), 11, 3, 4,
            "Amiga IFF ILBM, 4 planes (image/x-iff-ilbm)\n  size: 11 x 3 pixels\n" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScratchDirectory directory;
        // Every case is written under the same name, the ACBM and PBM files included, so the
        // suffix can't tell the host which add-on to use; only the contents can.
        const std::string input = directory.File("in.lbm");
        WriteWholeFile(input, test.file);
        const ProcessResult identified = Tarnwick({ "identify", "-v", input });
        EXPECT_EQ(identified.exitCode, 0) << identified.standardError;
        // Compares just the start of the output, the 2 being the length of ": ". Whatever identify
        // -v prints after that is left open, and output that is too short fails the comparison.
        EXPECT_EQ(identified.standardOutput.substr(0, input.size() + 2 + std::strlen(test.identified)),
            input + ": " + test.identified);

        const ProcessResult converted = Tarnwick({ "convert", input, directory.File("out.png") });
        ASSERT_EQ(converted.exitCode, 0) << converted.standardError;
        // The PNG is read as stored, not decoded to RGBA, so that the palette and the indices
        // themselves can be checked.
        const StoredPng png = ReadStoredPngFile(directory.File("out.png"));
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(png.width, test.width);
        EXPECT_EQ(png.palette, PaletteBytes(DistinctPalette(size_t(1) << test.planes)));
        // This also covers the height, which has no check of its own: a 7 x 3 image must yield
        // exactly 21 samples.
        EXPECT_EQ(png.samples, Values(test.width, test.height, test.planes));

        // The default output of an IFF image is a Be bitmap, as for an ILBM.
        const ProcessResult bits = Tarnwick({ "convert", input, "-" });
        EXPECT_EQ(bits.exitCode, 0) << bits.standardError;
        EXPECT_EQ(bits.standardOutput.substr(0, 4), "bits");
    }
}

// One batch of every kind of input converts each through its add-on: the
// same bytes as a host of that add-on alone writes, and one summary.
TEST(Roster, AMixedBatchConvertsEveryFileAndCountsThemAll)
{
    ScratchDirectory directory;
    // The stems must differ, because each output in the target directory is named after its
    // input's stem with .bits added.
    const std::vector<std::pair<std::string, std::string>> inputs = {
        { "ilbm.iff", IlbmFile(13, 4, 5) },
        { "pbm.lbm", PbmFile(13, 4, 8, kCompressionByteRun1) },
        { "acbm.lbm", AcbmFile(13, 4, 2) },
        { "picture.png", PngFile() },
    };
    // The directory out isn't created here, so the batch has to make it.
    std::vector<std::string> arguments = { "convert", "-t", directory.File("out"), "--to", "bits" };
    for (const auto& [name, bytes] : inputs) {
        WriteWholeFile(directory.File(name), bytes);
        arguments.push_back(directory.File(name));
    }
    const ProcessResult batch = Tarnwick(arguments);
    EXPECT_EQ(batch.exitCode, 0) << batch.standardError;
    EXPECT_EQ(batch.standardOutput, "converted 4, failed 0\n");
    EXPECT_EQ(batch.standardError, "");

    const struct {
        const char* input;
        const char* output;
        const char* addon;
    } alone[] = {
        { "ilbm.iff", "ilbm.bits", TARNWICK_ADDON_PATH },
        { "pbm.lbm", "pbm.bits", TARNWICK_PBM_ADDON_PATH },
        { "acbm.lbm", "acbm.bits", TARNWICK_PBM_ADDON_PATH },
        { "picture.png", "picture.bits", TARNWICK_ADDON_PATH },
    };
    // Each input is converted again with a single add-on named, this time to standard output, and
    // compared with the file the batch wrote. A difference would mean that the other add-ons or
    // the neighbouring inputs had influenced the result.
    for (const auto& entry : alone) {
        SCOPED_TRACE(entry.input);
        const ProcessResult single = Tarnwick(
            { "--addon", entry.addon, "convert", directory.File(entry.input), "--to", "bits", "-" });
        ASSERT_EQ(single.exitCode, 0) << single.standardError;
        const std::string written = ReadWholeFile(directory.File("out/") + entry.output);
        // Without this check two empty results would compare equal and pass.
        EXPECT_FALSE(written.empty());
        EXPECT_EQ(written, single.standardOutput);
    }
}

// --addon, given more than once, loads those add-ons instead of the
// folder's; one alone is today's host, which names a PBM and refuses it.
TEST(Roster, AddonsNamedReplaceTheFolders)
{
    ScratchDirectory directory;
    const std::string pbm = directory.File("pc.lbm");
    WriteWholeFile(pbm, PbmFile(6, 2, 4, kCompressionByteRun1));

    const ProcessResult alone
        = Tarnwick({ "--addon", TARNWICK_ADDON_PATH, "convert", pbm, directory.File("a.bits") });
    EXPECT_EQ(alone.exitCode, 1);
    EXPECT_EQ(alone.standardError,
        "tarnwick: " + pbm
            + ": this is an IFF PBM image (chunky pixels, not bitplanes); Tarnwick reads FORM "
              "ILBM images of 1 to 8 or 24 planes\n");
    const ProcessResult fromEnvironment = RunProcess(
        { TARNWICK_HOST_PATH, "info" }, "", { "TARNWICK_ADDON=" TARNWICK_PBM_ADDON_PATH });
    EXPECT_EQ(fromEnvironment.exitCode, 0);
    // rfind with position 0 can match only at the very start, so this means "begins with": the PBM
    // add-on is the first one listed.
    EXPECT_EQ(fromEnvironment.standardOutput.rfind("TarnwickPbm, version 100\n", 0), 0u);
    EXPECT_EQ(fromEnvironment.standardOutput.find("Tarnwick, version"), std::string::npos);

    // Uses both spellings, "--addon path" and "--addon=path". The ILBM add-on comes first and
    // refused this same file when it was alone, so exit code 0 shows that the second add-on was
    // loaded too and got the file.
    const ProcessResult both = Tarnwick({ "--addon", TARNWICK_ADDON_PATH, "--addon="
        TARNWICK_PBM_ADDON_PATH, "convert", pbm, directory.File("b.bits") });
    EXPECT_EQ(both.exitCode, 0) << both.standardError;
    const ProcessResult info = Tarnwick({ "--addon", TARNWICK_PBM_ADDON_PATH, "info" });
    EXPECT_EQ(info.standardOutput.rfind("TarnwickPbm, version 100\n", 0), 0u);
    EXPECT_EQ(info.standardOutput.find("Tarnwick, version"), std::string::npos);

    // Each add-on named must load.
    const ProcessResult missing = Tarnwick({ "--addon", TARNWICK_PBM_ADDON_PATH, "--addon",
        directory.File("nothing"), "info" });
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.standardError.find("cannot load the add-on " + directory.File("nothing")),
        std::string::npos)
        << missing.standardError;
    // The first add-on named does load, yet nothing about it may be printed: one that can't be
    // loaded fails the whole command before the listing starts.
    EXPECT_EQ(missing.standardOutput, "");
}

// TARNWICK_ADDONS names the folder: its add-ons load, a library of someone
// else's that is no add-on gets a line and is passed over, files that are
// no libraries are passed over silently, and a folder without an add-on is
// a failure.
TEST(Roster, TheFolderThatTarnwickAddonsNames)
{
    ScratchDirectory directory;
    const std::string folder = directory.File("addons");
    std::filesystem::create_directory(folder);
    // The add-on is copied without a suffix, and README has none either, so the file name can't
    // tell the host which of the two is a library.
    std::filesystem::copy_file(TARNWICK_PBM_ADDON_PATH, folder + "/TarnwickPbm");
    // This is the kit under a foreign name. In the host's own folder it is passed over silently,
    // whereas here it must be reported like a stranger's library.
    std::filesystem::copy_file(TARNWICK_KIT_PATH, folder + "/libother.so");
    WriteWholeFile(folder + "/README", "not a library\n");
    const std::string pbm = directory.File("pc.lbm");
    WriteWholeFile(pbm, PbmFile(6, 2, 4, kCompressionNone));

    const ProcessResult result
        = RunProcess({ TARNWICK_HOST_PATH, "identify", pbm }, "", { "TARNWICK_ADDONS=" + folder });
    // The foreign library costs only a line on standard error; the exit code stays 0 and the
    // answer on standard output is unaffected.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, pbm + ": IFF PBM, 4 planes (image/x-iff-pbm)\n");
    EXPECT_EQ(result.standardError,
        "tarnwick: the add-on " + folder + "/libother.so is not a translator: it lacks "
            "translatorName, translatorInfo, translatorVersion, inputFormats, outputFormats, "
            "Identify, Translate, MakeConfig; passed over\n");

    const std::string empty = directory.File("empty");
    std::filesystem::create_directory(empty);
    const ProcessResult none
        = RunProcess({ TARNWICK_HOST_PATH, "info" }, "", { "TARNWICK_ADDONS=" + empty });
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.standardError,
        "tarnwick: no translator add-on in " + empty
            + "; reinstall tarnwick or name one with --addon\n");
    EXPECT_EQ(none.standardOutput, "");
}

// --to pbm writes IFF PBM through the PBM add-on, and a batch names them
// .ipbm; .lbm still means ILBM and .pbm is not claimed; nothing writes
// ACBM.
TEST(Roster, ToPbmWritesIffPbm)
{
    ScratchDirectory directory;
    const std::string png = directory.File("in.png");
    WriteWholeFile(png, PngFile());

    // The output name ends in .lbm, which alone would mean ILBM, so this shows that --to wins over
    // the suffix. The next conversion drops --to and must yield an ILBM. These are assertions
    // because the files are read right afterwards.
    ASSERT_EQ(Tarnwick({ "convert", "--colors", "cmap8", png, "--to", "pbm",
                  directory.File("out.lbm") })
                  .exitCode,
        0);
    EXPECT_EQ(FormType(ReadWholeFile(directory.File("out.lbm"))), kPbmId);
    ASSERT_EQ(Tarnwick({ "convert", "--colors", "cmap8", png, directory.File("plain.lbm") })
                  .exitCode,
        0);
    EXPECT_EQ(FormType(ReadWholeFile(directory.File("plain.lbm"))), kIlbmId);
    // Here the suffix .ipbm alone selects the PBM format, and gray1 covers the 1-bit bitmap next
    // to the 8-bit one of cmap8.
    ASSERT_EQ(Tarnwick({ "convert", "--colors", "gray1", png, directory.File("own.ipbm") })
                  .exitCode,
        0);
    EXPECT_EQ(FormType(ReadWholeFile(directory.File("own.ipbm"))), kPbmId);

    const ProcessResult batch = Tarnwick(
        { "convert", "-q", "--colors", "cmap8", "-t", directory.File("out"), "--to", "pbm", png });
    EXPECT_EQ(batch.exitCode, 0) << batch.standardError;
    EXPECT_EQ(FormType(ReadWholeFile(directory.File("out/in.ipbm"))), kPbmId);

    // The PBM written reads back, through its add-on, to the image written.
    const ProcessResult back
        = Tarnwick({ "convert", directory.File("out/in.ipbm"), directory.File("back.bits") });
    EXPECT_EQ(back.exitCode, 0) << back.standardError;
    // The reference for the round trip skips the PBM: the PNG becomes a cmap8 bitmap on standard
    // output, which is fed through standard input into a second conversion to PNG. The other path
    // goes through in.ipbm, so a difference between the two images comes from writing or reading
    // the PBM.
    const ProcessResult direct = Tarnwick({ "convert", "--colors", "cmap8", png, "--to", "bits",
        "-" });
    ASSERT_EQ(direct.exitCode, 0);
    const ProcessResult backPng
        = Tarnwick({ "convert", directory.File("out/in.ipbm"), directory.File("back.png") });
    const ProcessResult directPng
        = Tarnwick({ "convert", "-", "--to", "png", directory.File("direct.png") },
            direct.standardOutput);
    ASSERT_EQ(backPng.exitCode, 0) << backPng.standardError;
    ASSERT_EQ(directPng.exitCode, 0) << directPng.standardError;
    // Compares decoded pixels rather than file bytes, since the claim is that the image is the
    // same, not that both PNGs are stored alike.
    EXPECT_EQ(DecodePngFile(directory.File("back.png")).rgba,
        DecodePngFile(directory.File("direct.png")).rgba);

    // Without an 8-bit or 1-bit bitmap the PBM add-on writes nothing.
    const ProcessResult rgb = Tarnwick({ "convert", png, "--to", "pbm", directory.File("rgb.ipbm") });
    EXPECT_EQ(rgb.exitCode, 1);
    EXPECT_EQ(rgb.standardError,
        "tarnwick: " + png
            + ": cannot encode: the add-on could not write this image as a PBM (from --colors "
              "cmap8 or gray1, at most 65535 x 65535 pixels)\n");
    // A failed conversion must not leave an output file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(directory.File("rgb.ipbm")));

    // Exit code 2 sets a format that can't be asked for apart from a conversion that was tried and
    // failed, which gives 1.
    EXPECT_EQ(Tarnwick({ "convert", png, "--to", "acbm", directory.File("x") }).exitCode, 2);
    // Needs the plain.lbm written earlier in this test, which was checked to be an ILBM.
    const ProcessResult toPbmFromIlbm = Tarnwick(
        { "convert", directory.File("plain.lbm"), "--to", "pbm", directory.File("y.ipbm") });
    EXPECT_EQ(toPbmFromIlbm.exitCode, 1);
    EXPECT_EQ(toPbmFromIlbm.standardError,
        "tarnwick: " + directory.File("plain.lbm")
            + ": no add-on converts an ILBM into a PBM; convert it into a Be bitmap or a PNG "
              "first\n");
}

// --opaque and --salvage apply to PBM and ACBM inputs as to an ILBM.
TEST(Roster, OpaqueAndSalvageApplyToPbmAndAcbm)
{
    ScratchDirectory directory;
    const std::string pbm = directory.File("in.lbm");
    // Uncompressed and of even width, so a row takes exactly 20 bytes with no padding. The salvage
    // step below relies on that to cut at a row boundary.
    const std::string file = PbmFile(20, 16, 6, kCompressionNone);
    WriteWholeFile(pbm, file);
    ASSERT_EQ(Tarnwick({ "convert", "--opaque", pbm, directory.File("opaque.png") }).exitCode, 0);
    const StoredPng opaque = ReadStoredPngFile(directory.File("opaque.png"));
    // The same kind of input without --opaque is stored as a palette PNG, so RGB here shows that
    // the option took effect.
    EXPECT_EQ(opaque.colorType, PNG_COLOR_TYPE_RGB);

    // Cut inside the BODY: the rows before the cut are whole.
    const std::string cut = directory.File("cut.lbm");
    // Removes 20 * 9 = 180 bytes, the last 9 of the 16 rows, which leaves 7 whole rows. Changing
    // the size or the compression of the file changes the count in the message expected below.
    WriteWholeFile(cut, file.substr(0, file.size() - 20 * 9));
    const ProcessResult salvaged = Tarnwick({ "convert", "--salvage", cut, directory.File("s.png") });
    // Salvaging still reports failure through the exit code although it writes an image, so a
    // script can tell a partial result from a whole one.
    EXPECT_EQ(salvaged.exitCode, 1);
    EXPECT_EQ(salvaged.standardError,
        "tarnwick: " + cut + ": salvaged 7 of 16 rows: the BODY ends early\n");
    const DecodedPng partial = DecodePngFile(directory.File("s.png"));
    ASSERT_TRUE(partial.ok);
    // The picture keeps its full height; the lost rows are left transparent, not cropped.
    EXPECT_EQ(partial.height, 16u);
    const DecodedPng whole = DecodePngFile(directory.File("opaque.png"));
    // Covers the 7 salvaged rows only, 20 * 7 * 4 = 560 bytes of RGBA, and stops at the first
    // difference so that one fault doesn't flood the log.
    for (size_t index = 0; index < size_t(20) * 7 * 4; ++index) {
        if (partial.rgba[index] != whole.rgba[index]) {
            ADD_FAILURE() << "byte " << index << ": have " << int(partial.rgba[index]) << ", want "
                          << int(whole.rgba[index]);
            break;
        }
    }
    // Byte 20 * 15 * 4 + 3 = 1203 is the alpha of the first pixel in row 15, the last row and well
    // inside the part that was cut off.
    EXPECT_EQ(partial.rgba[size_t(20) * 15 * 4 + 3], 0) << "a missing row is transparent";

    const std::string acbm = directory.File("in.acbm");
    WriteWholeFile(acbm, AcbmFile(20, 4, 3));
    const ProcessResult acbmOpaque = Tarnwick({ "convert", "--opaque", acbm, directory.File("a.png") });
    EXPECT_EQ(acbmOpaque.exitCode, 0) << acbmOpaque.standardError;
    EXPECT_EQ(ReadStoredPngFile(directory.File("a.png")).colorType, PNG_COLOR_TYPE_RGB);
}

} // namespace
