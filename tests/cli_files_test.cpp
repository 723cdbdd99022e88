// The host with every kind of file, end to end: outputs that are devices,
// FIFOs and links, what a replaced file keeps, no leftovers however the
// process ends, inputs that are streams, memory bounded by the bytes a file
// holds, and batches that stop when told.

#include "support/bitmap_builder.h"
#include "support/ilbm_builder.h"
#include "support/png_files.h"
#include "support/run_host.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr long kBombResidentLimitKiB = 64 * 1024;
constexpr uid_t kNobody = 65534;

std::string SmallBitmap()
{
    return AsString(BitmapStream(MakeTestBitmap(B_RGB32, 10, 5, Content::kNoise, 3)));
}

// The names in `folder`, sorted.
std::vector<std::string> ListFolder(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const std::string& path)
{
    struct stat status = {};
    lstat(path.c_str(), &status);
    return status.st_mode;
}

size_t EntriesIn(const std::string& folder)
{
    std::error_code missing;
    return size_t(std::distance(std::filesystem::directory_iterator(folder, missing),
        std::filesystem::directory_iterator()));
}

// Reads a FIFO to its end on a thread of its own, as a program reading
// from it would, but gives up after 10 seconds without a writer: a host
// that never opens the FIFO must fail the test, not hang it.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
        : fThread([this, path] {
            const int fileDescriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            char block[65536];
            while (std::chrono::steady_clock::now() < deadline) {
                struct pollfd wait = { fileDescriptor, POLLIN, 0 };
                poll(&wait, 1, 100);
                const ssize_t count = read(fileDescriptor, block, sizeof(block));
                if (count > 0)
                    fBytes.append(block, size_t(count));
                // An end with a hang-up is the writer's close; without one,
                // no writer came yet.
                else if (count == 0 && (wait.revents & POLLHUP) != 0)
                    break;
            }
            close(fileDescriptor);
        })
    {
    }
    std::string Finish()
    {
        fThread.join();
        return fBytes;
    }

private:
    std::string fBytes;
    std::thread fThread;
};

// The host's output for `input` as a plain new file: what any other
// target must receive.
std::string ReferenceOutput(const std::string& input, const std::string& format)
{
    ScratchDirectory directory;
    const std::string output = directory.File("reference");
    EXPECT_EQ(Tarnwick({ "convert", input, output, "--to", format }).exitCode, 0);
    return ReadWholeFile(output);
}

TEST(CliFiles, DevicesAndFifosAsOutputAreWrittenInto)
{
    ScratchDirectory directory;
    const std::string input = directory.File("in.bits");
    WriteWholeFile(input, SmallBitmap());
    // The ILBM writer fills in its sizes last and so is finished elsewhere
    // first; a PNG is written as it is made.
    for (const char* format : { "ilbm", "png" }) {
        SCOPED_TRACE(format);
        const std::string want = ReferenceOutput(input, format);

        const std::string fifo = directory.File(std::string("fifo-") + format);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        FifoReader reader(fifo);
        const ProcessResult result = Tarnwick({ "convert", input, fifo, "--to", format });
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(reader.Finish(), want);
        EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));

        // A null device of our own, so that replacing it would show.
        const std::string null = directory.File(std::string("null-") + format);
        if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            std::printf("not checking a character device: mknod needs root\n");
            continue;
        }
        const ProcessResult toNull = Tarnwick({ "convert", input, null, "--to", format });
        EXPECT_EQ(toNull.exitCode, 0) << toNull.standardError;
        EXPECT_TRUE(S_ISCHR(ModeOf(null))) << "have mode " << std::oct << ModeOf(null);
    }
}

TEST(CliFiles, StandardOutputGetsTheSameBytesAsAFile)
{
    ScratchDirectory directory;
    const std::string input = directory.File("in.bits");
    WriteWholeFile(input, SmallBitmap());
    for (const char* format : { "ilbm", "png" }) {
        SCOPED_TRACE(format);
        // A link to this process's standard output, as /dev/stdout is.
        const std::string link = directory.File(std::string("stdout-") + format);
        ASSERT_EQ(symlink("/proc/self/fd/1", link.c_str()), 0);
        for (const std::string& output : { std::string("-"), link }) {
            SCOPED_TRACE(output);
            const ProcessResult result = Tarnwick({ "convert", input, output, "--to", format });
            EXPECT_EQ(result.exitCode, 0) << result.standardError;
            EXPECT_EQ(result.standardOutput, ReferenceOutput(input, format));
        }
    }
}

TEST(CliFiles, TargetsThatCannotBeWrittenAreRefused)
{
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make; // false: cannot be made here
        std::string reason;                            // after "cannot write OUT: "
    };
    const Case cases[] = {
        { "socket",
            [](const std::string& path) {
                const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address = {};
                address.sun_family = AF_UNIX;
                std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
                const bool bound
                    = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
                close(listener);
                return bound;
            },
            "it is a socket; name a file, a character device or a FIFO" },
        { "block device",
            [](const std::string& path) {
                return mknod(path.c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0;
            },
            "it is a block device; name a file, a character device or a FIFO" },
        { "folder", [](const std::string& path) { return mkdir(path.c_str(), 0755) == 0; },
            "it is a folder; name a file, a character device or a FIFO" },
        { "link to nothing",
            [](const std::string& path) { return symlink("missing.png", path.c_str()) == 0; },
            "it is a symbolic link to DIR/missing.png, which does not exist; create that file "
            "or remove the link" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScratchDirectory directory;
        const std::string input = directory.File("in.bits");
        WriteWholeFile(input, SmallBitmap());
        const std::string output = directory.File("out.png");
        if (!test.make(output)) {
            std::printf("not checking a %s: it cannot be made here\n", test.name);
            continue;
        }
        const mode_t before = ModeOf(output);
        std::string reason = test.reason;
        if (const size_t folder = reason.find("DIR"); folder != std::string::npos)
            reason.replace(folder, 3, directory.Path());
        const ProcessResult result = Tarnwick({ "convert", input, output });
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardError,
            "tarnwick: " + input + ": cannot write " + output + ": " + reason + "\n");
        EXPECT_EQ(ModeOf(output), before);
        EXPECT_EQ(directory.Entries(), (std::vector<std::string> { "in.bits", "out.png" }));
    }
}

// A failed write says what failed and what to do about that cause: a
// reader that went away, a closed descriptor, a full disk, a file size
// limit, and the scratch folder when the bytes were bound for it.
TEST(CliFiles, EachFailedWriteNamesItsCause)
{
    ScratchDirectory directory;
    const std::string input = directory.File("in.bits");
    // 64 KiB of noise: more than a 2 KiB file size limit or a 32 KiB
    // folder, as a Be bitmap, a PNG or an ILBM.
    WriteWholeFile(input,
        AsString(BitmapStream(MakeTestBitmap(B_RGB32, 128, 128, Content::kNoise, 5))));
    const std::string fifo = directory.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string full = directory.File("full");
    ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
    // A folder of 32 KiB for the scratch file, where mounting is allowed.
    const bool fullMounted
        = std::system(
              ("mount -t tmpfs -o size=32k tarnwick-test '" + full + "' 2>/dev/null").c_str())
        == 0;
    const std::string noSpace = "No space left on device; ";
    const std::string tooLarge = "File too large; raise the file size limit (ulimit -f) or ";
    struct Case {
        const char* name;
        std::string line; // $0 the host, $1 the input, $2 the FIFO, $3 the scratch folder
        std::string message; // after "tarnwick: IN: "
        bool needsMount = false;
    };
    const std::string toOutput = "exec \"$0\" convert \"$1\" - --to ";
    // A FIFO whose only reader is gone: writes fail with EPIPE, since the
    // shell passes on SIGPIPE ignored.
    const std::string noReader = "trap '' PIPE; exec 3<>\"$2\" 4>\"$2\" 3<&-; ";
    const std::string limited = "trap '' XFSZ; ulimit -f 2; ";
    const Case cases[] = {
        { "PNG to a pipe without a reader", noReader + toOutput + "png >&4",
            "cannot write standard output: Broken pipe; the program reading the output ended "
            "before it was complete" },
        { "ILBM to a pipe without a reader", noReader + toOutput + "ilbm >&4",
            "cannot write standard output: Broken pipe; the program reading the output ended "
            "before it was complete" },
        { "PNG to a closed standard output", toOutput + "png >&-",
            "cannot write standard output: Bad file descriptor; standard output is closed: "
            "redirect it to a file or a pipe" },
        { "ILBM to a closed standard output", toOutput + "ilbm >&-",
            "cannot write standard output: Bad file descriptor; standard output is closed: "
            "redirect it to a file or a pipe" },
        { "PNG to a full device", toOutput + "png >/dev/full",
            "cannot write standard output: " + noSpace + "free some space or write elsewhere" },
        { "ILBM to a full device", toOutput + "ilbm >/dev/full",
            "cannot write standard output: " + noSpace + "free some space or write elsewhere" },
        { "a file over the size limit", limited + "exec \"$0\" convert \"$1\" \"$3/out.png\"",
            "cannot write $3/out.png: " + tooLarge + "write elsewhere" },
        // The limit holds for files only: the pipe would take it all.
        { "ILBM to a pipe, its scratch file over the size limit",
            "set -o pipefail; export TMPDIR=\"$3\"; (" + limited + toOutput
                + "ilbm) | cat >/dev/null",
            "cannot keep the output for standard output in a temporary file in $3: " + tooLarge
                + "set TMPDIR to another folder" },
        { "ILBM to a pipe, its scratch folder full",
            "set -o pipefail; export TMPDIR=\"$4\"; " + toOutput + "ilbm | cat >/dev/null",
            "cannot keep the output for standard output in a temporary file in $4: " + noSpace
                + "free some space there or set TMPDIR to another folder",
            true },
        { "standard input, its scratch file over the size limit",
            "export TMPDIR=\"$3\"; cat \"$1\" | (" + limited + "exec \"$0\" identify -)",
            "cannot keep the input in a temporary file in $3: " + tooLarge
                + "set TMPDIR to another folder" },
        { "standard input, its scratch folder full",
            "export TMPDIR=\"$4\"; cat \"$1\" | \"$0\" identify -",
            "cannot keep the input in a temporary file in $4: " + noSpace
                + "free some space there or set TMPDIR to another folder",
            true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.needsMount && !fullMounted) {
            std::printf("not checking %s: a small file system cannot be mounted here\n", test.name);
            continue;
        }
        ScratchDirectory scratch;
        const ProcessResult result
            = TarnwickShell(test.line, { input, fifo, scratch.Path(), full });
        std::string message = test.message;
        for (const auto& [name, value] :
            { std::pair<std::string, std::string> { "$3", scratch.Path() }, { "$4", full } }) {
            if (const size_t at = message.find(name); at != std::string::npos)
                message.replace(at, name.size(), value);
        }
        const bool fromStandardInput = test.line.find("identify -") != std::string::npos;
        EXPECT_EQ(result.standardError,
            "tarnwick: " + (fromStandardInput ? std::string("-") : input) + ": " + message + "\n");
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(scratch.Entries(), std::vector<std::string> {});
    }
    if (fullMounted) {
        EXPECT_EQ(std::system(("umount '" + full + "'").c_str()), 0);
    }
}

// An empty file is told so, not that its name may be wrong.
TEST(CliFiles, AnEmptyInputIsCalledEmpty)
{
    ScratchDirectory directory;
    const std::string empty = directory.File("empty.iff");
    WriteWholeFile(empty, "");
    const std::string reason = ": is empty: it holds no image; make it again or name another\n";
    // A FIFO whose writer writes nothing.
    ASSERT_EQ(mkfifo(directory.File("fifo").c_str(), 0644), 0);
    std::thread writer([&] { close(open(directory.File("fifo").c_str(), O_WRONLY)); });
    for (const std::vector<std::string>& arguments :
        { std::vector<std::string> { "identify", empty },
            std::vector<std::string> { "convert", empty, directory.File("out.png") } }) {
        SCOPED_TRACE(arguments[0]);
        const ProcessResult result = Tarnwick(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardError, "tarnwick: " + empty + reason);
    }
    for (const char* source : { "</dev/null", "< \"$1\"", "<\"$2\"" }) {
        SCOPED_TRACE(source);
        const ProcessResult result
            = TarnwickShell(std::string("exec \"$0\" identify - ") + source,
                { empty, directory.File("fifo") });
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardError, "tarnwick: -" + std::string(reason));
    }
    writer.join();
    EXPECT_EQ(directory.Entries(), (std::vector<std::string> { "empty.iff", "fifo" }));
}

TEST(CliFiles, ALinkedTargetIsReplacedAndTheLinkStays)
{
    ScratchDirectory directory;
    const std::string input = directory.File("in.bits");
    WriteWholeFile(input, SmallBitmap());
    const std::string target = directory.File("target.png");
    WriteWholeFile(target, "old");
    ASSERT_EQ(symlink("target.png", directory.File("link.png").c_str()), 0);

    const ProcessResult result = Tarnwick({ "convert", input, directory.File("link.png") });
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_TRUE(S_ISLNK(ModeOf(directory.File("link.png"))));
    EXPECT_EQ(ReadWholeFile(target), ReferenceOutput(input, "png"));
    EXPECT_EQ(directory.Entries(), (std::vector<std::string> { "in.bits", "link.png", "target.png" }));
}

// The kernel's protected_symlinks rule, kept whatever the system's setting
// (often off in containers): in a sticky folder that everyone may write,
// another user's link would let that user aim root's output at any file.
// The host follows only the links of the user and of the folder's owner,
// as the last name and on the way.
TEST(CliFiles, LinksInAStickyFolderAreFollowedOnlyForTheUserOrTheFoldersOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own links as another user";
    ScratchDirectory directory;
    ASSERT_EQ(chmod(directory.Path().c_str(), 0755), 0);
    const std::string input = directory.File("s.bits");
    WriteWholeFile(input, SmallBitmap());
    const std::string guarded = directory.File("guarded");
    ASSERT_EQ(mkdir(guarded.c_str(), 0755), 0);
    const std::string victim = guarded + "/victim.png";
    const std::string want = ReferenceOutput(input, "png");
    struct Case {
        const char* name;
        uid_t folderOwner;
        uid_t linkOwner;
        std::string linkText;
        std::string out; // below the sticky folder
        bool followed;
    };
    const Case cases[] = {
        { "another user's link to a file", 0, kNobody, victim, "evil.png", false },
        { "another user's link to a folder on the way", 0, kNobody, guarded, "evil/victim.png",
            false },
        { "the user's own link", 0, 0, victim, "mine.png", true },
        { "the folder owner's link", kNobody, kNobody, victim, "owners.png", true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WriteWholeFile(victim, "victim");
        const std::string sticky = directory.File("sticky");
        ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
        ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
        ASSERT_EQ(chown(sticky.c_str(), test.folderOwner, test.folderOwner), 0);
        const std::string link = sticky + "/" + test.out.substr(0, test.out.find('/'));
        ASSERT_EQ(symlink(test.linkText.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), test.linkOwner, test.linkOwner), 0);

        const std::string output = sticky + "/" + test.out;
        const ProcessResult result = Tarnwick({ "convert", input, output });
        if (test.followed) {
            EXPECT_EQ(result.exitCode, 0) << result.standardError;
            EXPECT_EQ(ReadWholeFile(victim), want);
        } else {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.standardError,
                "tarnwick: " + input + ": cannot write " + output
                    + ": Permission denied; it is a symbolic link of another user (65534) in a "
                      "folder that everyone may write, which is not followed; name the file it "
                      "points to\n");
            EXPECT_EQ(ReadWholeFile(victim), "victim");
        }
        EXPECT_TRUE(S_ISLNK(ModeOf(link)));
        EXPECT_EQ(ListFolder(guarded), std::vector<std::string> { "victim.png" });
        std::filesystem::remove_all(sticky);
    }
}

// cp writes into a file that the user may write in a folder that the user
// may not: so does the host, finishing the output in a scratch file first,
// so that a failed conversion leaves the old contents.
TEST(CliFiles, AWritableFileInAFolderTheUserMayNotWriteIsWrittenInto)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run the host as another user";
    ScratchDirectory directory;
    ASSERT_EQ(chmod(directory.Path().c_str(), 0755), 0);
    const std::string input = directory.File("in.bits");
    WriteWholeFile(input, SmallBitmap());
    ASSERT_EQ(chmod(input.c_str(), 0644), 0);
    // Half an ILBM: its BODY ends early, so its conversion fails part way.
    const std::string ilbm = ReferenceOutput(input, "ilbm");
    const std::string damaged = directory.File("damaged.iff");
    WriteWholeFile(damaged, ilbm.substr(0, ilbm.size() / 2));
    ASSERT_EQ(chmod(damaged.c_str(), 0644), 0);
    const std::string folder = directory.File("theirs");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The scratch files go where the user may write (/tmp may not be so).
    const std::string scratch = directory.File("scratch");
    ASSERT_EQ(mkdir(scratch.c_str(), 0777), 0);
    ASSERT_EQ(chmod(scratch.c_str(), 0777), 0);
    struct Case {
        std::string input;
        const char* format;
        bool converts;
    };
    const Case cases[] = { { input, "png", true }, { input, "ilbm", true },
        { damaged, "png", false } };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.input + " to " + test.format);
        const std::string output = folder + "/own." + test.format;
        WriteWholeFile(output, "old contents");
        ASSERT_EQ(chmod(output.c_str(), 0666), 0);
        struct stat before = {};
        ASSERT_EQ(stat(output.c_str(), &before), 0);

        const ProcessResult result = RunProcess({ "/usr/bin/setpriv", "--reuid=65534",
                                                    "--regid=65534", "--clear-groups",
                                                    TARNWICK_HOST_PATH, "convert", test.input,
                                                    output },
            "", { "TMPDIR=" + scratch });
        struct stat after = {};
        ASSERT_EQ(stat(output.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (test.converts) {
            EXPECT_EQ(result.exitCode, 0) << result.standardError;
            EXPECT_EQ(ReadWholeFile(output), ReferenceOutput(test.input, test.format));
        } else {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(ReadWholeFile(output), "old contents");
        }
        EXPECT_EQ(ListFolder(folder),
            std::vector<std::string> { std::string("own.") + test.format });
        EXPECT_EQ(ListFolder(scratch), std::vector<std::string> {});
        std::remove(output.c_str());
    }
}

// An output replaced by rename first has a temporary name: a run killed
// outright between the two leaves it complete under that name. The next run
// that writes in the folder removes such a file, but only one that is the
// user's and that no live process holds its lock on.
TEST(CliFiles, LeftoversOfARunKilledWhileNamingAreRemovedByTheNext)
{
    ScratchDirectory directory;
    const std::string input = directory.File("in.bits");
    WriteWholeFile(input, SmallBitmap());
    const std::string output = directory.File("out.png");
    WriteWholeFile(output, "old");
    const std::vector<std::string> kept = {
        "in.bits",
        "out.png",
        "out.png.tarnwick-Live01", // another run is naming it
        "out.png.tmp-abc123",      // some other program's
        "out.png.tarnwick-abc",    // not a name the host makes
        "out.png.tarnwick-ab-cde",
    };
    const std::string leftover = "out.png.tarnwick-Ab12Cd";
    for (const std::string& name : { leftover, std::string(".tarnwick-Zx98Yw") })
        WriteWholeFile(directory.File(name), "complete");
    for (size_t index = 2; index < kept.size(); ++index)
        WriteWholeFile(directory.File(kept[index]), "complete");
    const int live = open(directory.File(kept[2]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    std::vector<std::string> want = kept;
    if (geteuid() == 0) {
        const std::string theirs = "out.png.tarnwick-Th31r5";
        WriteWholeFile(directory.File(theirs), "complete");
        ASSERT_EQ(chown(directory.File(theirs).c_str(), kNobody, kNobody), 0);
        want.push_back(theirs);
    }
    std::sort(want.begin(), want.end());

    const ProcessResult result = Tarnwick({ "convert", input, output });
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(ReadWholeFile(output), ReferenceOutput(input, "png"));
    EXPECT_EQ(directory.Entries(), want);
    close(live);
}

TEST(CliFiles, AReplacedFileKeepsItsModeAndGroup)
{
    struct Case {
        mode_t mode;
        gid_t group;
    };
    // A group that is not root's own shows whether the group carried over.
    const Case cases[] = { { 0600, getgid() }, { 0640, kNobody }, { 0755, getgid() } };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.mode));
        ScratchDirectory directory;
        const std::string input = directory.File("in.bits");
        WriteWholeFile(input, SmallBitmap());
        const std::string output = directory.File("out.png");
        WriteWholeFile(output, "old contents");
        ASSERT_EQ(chmod(output.c_str(), test.mode), 0);
        const bool groupSet = chown(output.c_str(), uid_t(-1), test.group) == 0;
        // Another name for the old file keeps the old contents.
        ASSERT_EQ(link(output.c_str(), directory.File("old.png").c_str()), 0);

        const ProcessResult result = Tarnwick({ "convert", input, output });
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        struct stat status = {};
        ASSERT_EQ(stat(output.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, test.mode);
        if (groupSet) {
            EXPECT_EQ(status.st_gid, test.group);
        }
        EXPECT_EQ(ReadWholeFile(output), ReferenceOutput(input, "png"));
        EXPECT_EQ(ReadWholeFile(directory.File("old.png")), "old contents");
    }
}

// Root may write any file, so the user who may not is played by nobody.
TEST(CliFiles, AFileTheUserMayNotWriteIsRefused)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run the host as another user";
    ScratchDirectory directory;
    // The folder is open to all, so that only the file's own mode refuses.
    ASSERT_EQ(chmod(directory.Path().c_str(), 0777), 0);
    const std::string input = directory.File("in.bits");
    WriteWholeFile(input, SmallBitmap());
    ASSERT_EQ(chmod(input.c_str(), 0644), 0);
    const std::string output = directory.File("out.png");
    WriteWholeFile(output, "read-only");
    ASSERT_EQ(chmod(output.c_str(), 0444), 0);

    const ProcessResult result = RunProcess({ "/usr/bin/setpriv", "--reuid=65534",
        "--regid=65534", "--clear-groups", TARNWICK_HOST_PATH, "convert", input, output });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError,
        "tarnwick: " + input + ": cannot write " + output
            + ": Permission denied; the file is not writable by you\n");
    EXPECT_EQ(ReadWholeFile(output), "read-only");
    EXPECT_EQ(directory.Entries(), (std::vector<std::string> { "in.bits", "out.png" }));
}

// However the process ends, an output that did not complete has no name:
// interrupted (the host removes its temporary file and dies of the signal)
// or killed outright. (A file size limit is a failed write, tested with the
// others.) Noise makes the PNG encoder slow enough that a signal arrives
// while it works.
TEST(CliFiles, NoTemporaryFileSurvivesTheProcess)
{
    ScratchDirectory directory;
    const std::string input = directory.File("noise.bits");
    WriteWholeFile(input,
        AsString(BitmapStream(MakeTestBitmap(B_RGB32, 3000, 3000, Content::kNoise, 7))));
    const std::string output = directory.File("noise.png");

    for (const int signal : { SIGINT, SIGKILL }) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t child = StartTarnwick({ "convert", input, output });
        ASSERT_GE(child, 0);
        // Once the output is open the conversion runs.
        const bool writing = WaitUntilWritingIn(child, directory.Path(), { "noise.bits" });
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(writing) << "the conversion never started";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << "have status " << status << ", want death by the signal during the conversion";
        EXPECT_EQ(directory.Entries(), std::vector<std::string> { "noise.bits" });
    }
}

// Streams are looked at before they are kept: the host reads the first
// bytes and then only as many as the header announces. What it leaves in
// the pipe is counted by the command after it.
TEST(CliFiles, StandardInputIsReadNoFurtherThanItsHeaderReaches)
{
    const std::string bitmap = SmallBitmap();
    const std::string form = AsString(IlbmBuilder().FormSize(100).Bytes());
    TranslatorBitmap inflated = MakeBitmapHeader(1, 1, B_RGB32, 4);
    inflated.dataSize = 0xFFFFFFF0; // not what one row of 4 bytes gives
    const std::string inflatedBitmap = AsString(MakeBitmapStream(inflated, {}));
    constexpr size_t kTotalBytes = 1 << 20;
    // A 1 x 1 ILBM whose FORM holds the whole MiB: junk after its BODY.
    const ColorRegister registers[2] = { { 0, 0, 0 }, { 255, 255, 255 } };
    const uint32 pixel = 1;
    std::string small = AsString(MakeIlbm(MakeIlbmHeader(1, 1, 1), registers, { &pixel, 1 }));
    const std::string formSize = { 0, 0x0F, char(0xFF), char(0xF8) }; // 1 MiB less 8
    small.replace(4, 4, formSize);
    // One plane row of 2 bytes packs into at most 3.
    const size_t smallBound = small.find("BODY") + 8 + 3;
    struct Case {
        const char* name;
        std::string head; // followed by zeros, 1 MiB in all
        std::string command;
        size_t wantRead;
    };
    const Case cases[] = {
        { "no image", "", "identify", 33 },
        { "ILBM announcing 100 bytes", form, "identify", 8 + 100 + 1 },
        { "Be bitmap", bitmap, "identify", bitmap.size() },
        { "Be bitmap announcing more data than its rows", inflatedBitmap, "identify", 33 },
        { "ILBM whose FORM holds more than its BODY can take", small, "identify", smallBound },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScratchDirectory directory;
        std::string input = test.head;
        input.resize(kTotalBytes, '\0');
        WriteWholeFile(directory.File("input"), input);
        const ProcessResult result = TarnwickShell(
            "cat \"$1\" | { \"$0\" " + test.command + " - 2>/dev/null; wc -c; }",
            { directory.File("input") });
        const size_t left = size_t(std::stoul(result.standardOutput.substr(
            result.standardOutput.find_last_of('\n', result.standardOutput.size() - 2) + 1)));
        EXPECT_EQ(kTotalBytes - left, test.wantRead) << result.standardOutput;
    }

    // What is kept of that ILBM is all the decoder needs.
    ScratchDirectory directory;
    std::string padded = small;
    padded.resize(kTotalBytes, '\x55');
    WriteWholeFile(directory.File("small.iff"), padded);
    const ProcessResult fromFile
        = Tarnwick({ "convert", directory.File("small.iff"), "-", "--to", "bits" });
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.standardError;
    const ProcessResult fromStream = TarnwickShell(
        "cat \"$1\" | \"$0\" convert - - --to bits", { directory.File("small.iff") });
    EXPECT_EQ(fromStream.exitCode, 0) << fromStream.standardError;
    EXPECT_EQ(fromStream.standardOutput, fromFile.standardOutput);
}

TEST(CliFiles, FifosAndDevicesAsInputEndWithDataOrAMessage)
{
    ScratchDirectory directory;
    const std::string fifo = directory.File("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

    // Nobody writes: a message at once, not a wait. (timeout ends a hang.)
    const ProcessResult alone = RunProcess({ "/usr/bin/timeout", "10", TARNWICK_HOST_PATH,
        "identify", fifo });
    EXPECT_EQ(alone.exitCode, 1);
    EXPECT_EQ(alone.standardError,
        "tarnwick: " + fifo + ": is a FIFO that no program writes to; start the writer first\n");

    // A writer holds it open: its image is read, up to the header's end.
    const int writer = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    const std::string bitmap = SmallBitmap();
    ASSERT_EQ(write(writer, bitmap.data(), bitmap.size()), ssize_t(bitmap.size()));
    const ProcessResult written = RunProcess({ "/usr/bin/timeout", "10", TARNWICK_HOST_PATH,
        "identify", fifo });
    close(writer);
    EXPECT_EQ(written.exitCode, 0) << written.standardError;
    EXPECT_EQ(written.standardOutput, fifo + ": Be bitmap (image/x-be-bitmap)\n");

    // An endless device is refused after a few bytes.
    const ProcessResult zeros = RunProcess({ "/usr/bin/timeout", "10", TARNWICK_HOST_PATH,
        "identify", "/dev/zero" });
    EXPECT_EQ(zeros.exitCode, 1);
    EXPECT_EQ(zeros.standardError,
        "tarnwick: /dev/zero: not an Amiga IFF ILBM image, a Be bitmap stream, "
        "a PNG, JPEG, GIF, WebP or netpbm image; "
        "check the file name\n");

    // A batch does not wait on a FIFO; it converts the rest.
    const std::string image = directory.File("image.bits");
    WriteWholeFile(image, bitmap);
    const ProcessResult batch = RunProcess({ "/usr/bin/timeout", "10", TARNWICK_HOST_PATH,
        "convert", "-t", directory.File("out"), "--to", "png", fifo, image });
    EXPECT_EQ(batch.exitCode, 1);
    EXPECT_EQ(batch.standardError,
        "tarnwick: " + fifo
            + ": is a FIFO; a batch converts regular files: convert it on its own with tarnwick "
              "convert\n");
    EXPECT_EQ(batch.standardOutput, "converted 1, failed 1\n");
}

TEST(CliFiles, ATerminalAsInputGetsAHint)
{
    const std::string bitmap = SmallBitmap();
    const ProcessResult result
        = RunProcessOnTerminal({ "/usr/bin/timeout", "--foreground", "10", TARNWICK_HOST_PATH,
                                     "identify", "-" },
            bitmap);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput,
        "tarnwick: reading an image from the terminal; pipe a file in or name one\n"
        "-: Be bitmap (image/x-be-bitmap)\n");
}

// An IHDR with the given fields and a valid CRC, then IEND.
std::string PngWithHeader(uint32 width, uint32 height, uint8 bitDepth, uint8 colorType)
{
    std::vector<uint8> bytes = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I',
        'H', 'D', 'R' };
    for (uint32 value : { width, height })
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(uint8(value >> shift));
    bytes.insert(bytes.end(), { bitDepth, colorType, 0, 0, 0 });
    const uLong crc = crc32(0, bytes.data() + 12, 17);
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(uint8(crc >> shift));
    bytes.insert(bytes.end(), { 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82 });
    static_assert(8 + 25 + 12 == 45);
    return AsString(bytes);
}

TEST(CliFiles, IdentifyRefusesThePngsThatConvertRefuses)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        { "zero size", PngWithHeader(0, 0, 8, PNG_COLOR_TYPE_RGB) },
        { "bit depth 7", PngWithHeader(4, 4, 7, PNG_COLOR_TYPE_GRAY) },
        { "colour type 5", PngWithHeader(4, 4, 8, 5) },
        { "16-bit palette", PngWithHeader(4, 4, 16, PNG_COLOR_TYPE_PALETTE) },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScratchDirectory directory;
        const std::string input = directory.File("bad.png");
        WriteWholeFile(input, test.bytes);
        const ProcessResult identified = Tarnwick({ "identify", input });
        const ProcessResult converted = Tarnwick({ "convert", input, directory.File("out.iff") });
        EXPECT_EQ(identified.exitCode, 1);
        EXPECT_EQ(identified.standardOutput, "");
        EXPECT_EQ(identified.standardError.rfind("tarnwick: " + input + ": libpng cannot read this PNG (", 0),
            0u)
            << identified.standardError;
        EXPECT_EQ(converted.exitCode, 1);
        EXPECT_EQ(converted.standardError, identified.standardError);
    }
}

// Files of a few dozen bytes that announce huge images. Each is refused or
// converted within a small, fixed amount of memory, whatever it announces.
TEST(CliFiles, SmallFilesTakeLittleMemory)
{
    // Interlaced PNGs whose last chunk header announces image data that the
    // file does not hold.
    auto interlacedBomb = [](uint32 side, uint8 bitDepth, uint8 colorType) {
        std::string bytes = PngWithHeader(side, side, bitDepth, colorType);
        bytes[28] = 1; // interlaced
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()) + 12, 17);
        for (int index = 0; index < 4; ++index)
            bytes[size_t(29 + index)] = char(uint8(crc >> (24 - 8 * index)));
        bytes.resize(33);
        bytes += std::string("\x00\x10\x00\x00IDAT", 8);
        return bytes;
    };
    const std::string rgbaBomb = interlacedBomb(16384, 8, PNG_COLOR_TYPE_RGB_ALPHA);
    const std::string greyBomb = interlacedBomb(32768, 1, PNG_COLOR_TYPE_GRAY);
    ASSERT_EQ(greyBomb.size(), 41u);
    // A planeless ILBM makes its rows from nothing; 16384 x 4096 of them are
    // 256 MiB of Be bitmap.
    const std::string planeless = AsString(
        IlbmBuilder().Header(MakeIlbmHeader(16384, 4096, 0)).Body(std::span<const uint8>()).Bytes());
    // A Be bitmap row of 2^24 pixels, wider than libpng writes.
    const std::string wideBitmap = AsString(MakeBitmapStream(
        TranslatorBitmap { B_TRANSLATOR_BITMAP, BRect(0, 0, 16777215, 0), 67108864, B_RGB32,
            67108864 },
        std::vector<uint8>(64)));
    struct Case {
        const char* name;
        std::string bytes;
        std::string command; // $1 is the file
        int wantExit;
        std::string wantError; // after "tarnwick: FILE: "; empty: none
    };
    const Case cases[] = {
        { "interlaced RGBA PNG without its data", rgbaBomb, "\"$0\" convert \"$1\" \"$1.iff\"", 1,
            "libpng cannot read this PNG (the image data is far too short for a 16384 x 16384 "
            "image); export it again" },
        { "interlaced 1-bit PNG without its data", greyBomb,
            "\"$0\" convert \"$1\" \"$1.iff\" --max-pixels 4294967296 --colors gray1", 1,
            "libpng cannot read this PNG (the image data is far too short for a 32768 x 32768 "
            "image); export it again" },
        { "planeless ILBM to standard output", planeless,
            "set -o pipefail; \"$0\" convert \"$1\" - | wc -c >/dev/null", 0, "" },
        { "Be bitmap wider than libpng writes", wideBitmap, "\"$0\" convert \"$1\" \"$1.png\"", 1,
            "the image is 16777216 x 1 pixels, and libpng writes at most 1000000 pixels a side; "
            "convert it to another format" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScratchDirectory directory;
        const std::string input = directory.File("bomb");
        WriteWholeFile(input, test.bytes);
        const ProcessResult result = TarnwickShell(test.command, { input });
        EXPECT_EQ(result.exitCode, test.wantExit);
        EXPECT_EQ(result.standardError,
            test.wantError.empty() ? "" : "tarnwick: " + input + ": " + test.wantError + "\n");
        EXPECT_LT(result.peakResidentKiB, kBombResidentLimitKiB);
        EXPECT_EQ(directory.Entries(), std::vector<std::string> { "bomb" });
    }
}

// Batch inputs that take a while each, so that an interruption finds
// conversions running and files still to start: names of one noisy file.
std::vector<std::string> WriteSlowInputs(const ScratchDirectory& directory, int count)
{
    const std::string first = directory.File("in0.bits");
    WriteWholeFile(first,
        AsString(BitmapStream(MakeTestBitmap(B_RGB32, 700, 700, Content::kNoise, 5))));
    std::vector<std::string> inputs = { first };
    for (int index = 1; index < count; ++index) {
        inputs.push_back(directory.File("in" + std::to_string(index) + ".bits"));
        EXPECT_EQ(link(first.c_str(), inputs.back().c_str()), 0);
    }
    return inputs;
}

// Waits up to 10 seconds for `folder` to hold a file.
bool WaitForAFileIn(const std::string& folder)
{
    for (int step = 0; step < 10000; ++step) {
        std::error_code missing;
        if (std::filesystem::directory_iterator(folder, missing)
            != std::filesystem::directory_iterator())
            return true;
        usleep(1000);
    }
    return false;
}

// With one job, a second thread names the worker's outputs (on a machine of
// two cores or more); with eight, each worker names its own.
TEST(CliFiles, AnInterruptedBatchStopsSoonAndLeavesOnlyWholeFiles)
{
    for (const auto& [interrupts, jobs] : { std::pair { 1, "8" }, std::pair { 2, "8" },
             std::pair { 1, "1" }, std::pair { 2, "1" } }) {
        SCOPED_TRACE(std::to_string(interrupts) + " interrupts, --jobs " + jobs);
        ScratchDirectory directory;
        const std::vector<std::string> inputs = WriteSlowInputs(directory, 200);
        const std::string folder = directory.File("out");
        const std::string summary = directory.File("summary");

        std::vector<std::string> arguments
            = { "convert", "-t", folder, "--to", "png", "--jobs", jobs };
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        const pid_t child = StartTarnwick(arguments, summary);
        ASSERT_GE(child, 0);
        // An output has a name only once it is complete: one has, and most
        // are still to come.
        const bool writing = WaitForAFileIn(folder);
        const auto interrupted = std::chrono::steady_clock::now();
        for (int index = 0; index < interrupts; ++index)
            kill(child, SIGINT);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - interrupted).count();
        ASSERT_TRUE(writing) << "the batch never started";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "have status " << status;
        // A hang check, not a speed goal: a conversion is abandoned at its
        // next read or write, and none takes seconds between them.
        EXPECT_LT(seconds, 5.0);

        size_t whole = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const DecodedPng decoded = DecodePngFile(entry.path().string());
            EXPECT_TRUE(decoded.ok && decoded.width == 700 && decoded.height == 700)
                << entry.path() << " is not a whole output";
            ++whole;
        }
        EXPECT_LT(whole, inputs.size()) << "the interruption came after the end";
        if (interrupts == 1) {
            EXPECT_EQ(ReadWholeFile(summary).rfind("converted " + std::to_string(whole)
                              + ", failed 0, interrupted before ",
                          0),
                0u)
                << ReadWholeFile(summary);
        }
    }
}

// The output folder is made with the folders above it, as mkdir -p makes
// them; a path through a file names no folder.
TEST(CliFiles, ABatchMakesItsFolderOrSaysWhyItCannot)
{
    ScratchDirectory directory;
    const std::string input = directory.File("small.bits");
    WriteWholeFile(input, SmallBitmap());
    const std::string file = directory.File("file");
    WriteWholeFile(file, "x");
    struct Case {
        std::string folder;
        std::string wantError; // empty: converted
    };
    const Case cases[] = {
        { directory.File("a/b/c"), "" },
        { directory.File("a/b/c/"), "" }, // made already
        { directory.File("d//e/"), "" },
        { directory.File("a/../f"), "" },
        { file, "tarnwick: " + file
                + ": cannot use this folder: Not a directory; name a folder that can be written\n" },
        { file + "/sub", "tarnwick: " + file
                + "/sub: cannot use this folder: Not a directory; name a folder that can be "
                  "written\n" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.folder);
        const ProcessResult result
            = Tarnwick({ "convert", "-t", test.folder, "--to", "ilbm", input });
        if (test.wantError.empty()) {
            EXPECT_EQ(result.exitCode, 0) << result.standardError;
            std::string folder = test.folder;
            if (!folder.ends_with('/'))
                folder += '/';
            EXPECT_TRUE(std::filesystem::is_regular_file(folder + "small.iff"));
        } else {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.standardError, test.wantError);
        }
    }
}

// RLIMIT_NPROC binds ordinary users only, so a user of its own runs the
// batch: the limit counts every process of the user, and other tests run
// theirs as nobody at the same time.
TEST(CliFiles, JobsBeyondTheThreadLimitMeanFewerWorkers)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run the host as another user";
    ScratchDirectory directory;
    ASSERT_EQ(chmod(directory.Path().c_str(), 0777), 0);
    std::vector<std::string> arguments
        = { "convert", "-t", directory.File("out"), "--to", "png", "--jobs", "200" };
    // Conversions that last, so that the first workers are still running
    // when the limit refuses the next: small ones end before it is reached.
    const std::vector<std::string> inputs = WriteSlowInputs(directory, 40);
    ASSERT_EQ(chmod(inputs.front().c_str(), 0644), 0);
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    const ProcessResult result = TarnwickShell(
        "ulimit -u 12; exec /usr/bin/setpriv --reuid=64917 --regid=64917 --clear-groups \"$0\" \"$@\"",
        arguments);
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "converted 40, failed 0\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.File("out")),
                  std::filesystem::directory_iterator()),
        40);
}

// The start of a shell line for a host that runs short of descriptors: it
// closes those beyond the standard streams that the shell got from the
// processes above it (the test runner's, the test's own), so that a limit
// on open files set after it leaves the room that the limit names.
constexpr const char* kCloseInheritedFiles
    = "for fd in /proc/self/fd/*; do fd=${fd##*/}; [ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\"; "
      "done; ";

// The sanitizers' runtime opens descriptors of its own: a type check of
// UndefinedBehaviorSanitizer that misses its cache opens a pipe to look at
// the object, and with no descriptor free it reports a sound object as one
// of another type. Under it a host with no descriptor to spare cannot run,
// and a batch sized to its limit has none to spare: only the widest limit
// is tried there (a loaded machine made the narrower ones fail now and
// then), and the release build tries them all.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerRuntime = true;
#else
constexpr bool kSanitizerRuntime = false;
#endif

// `count` names of one small ILBM, for batches that are quick however
// many files they hold at once.
std::vector<std::string> WriteSmallIlbms(const ScratchDirectory& directory, int count)
{
    const std::string bitmap = directory.File("small.bits");
    WriteWholeFile(bitmap, SmallBitmap());
    const std::string first = directory.File("in0.iff");
    EXPECT_EQ(Tarnwick({ "convert", bitmap, first }).exitCode, 0);
    std::vector<std::string> inputs = { first };
    for (int index = 1; index < count; ++index) {
        inputs.push_back(directory.File("in" + std::to_string(index) + ".iff"));
        EXPECT_EQ(link(first.c_str(), inputs.back().c_str()), 0);
    }
    return inputs;
}

// A batch starts no more workers than the limit on open files holds, each
// counted with everything it may hold open, and with room for one
// conversion it converts every file, whatever --jobs asks. Below that, one
// line says why nothing is converted: at 5 the three standard streams
// leave two descriptors, and a conversion needs its input, its output and
// the output's folder.
TEST(CliFiles, ABatchKeepsToTheLimitOnOpenFiles)
{
    ScratchDirectory directory;
    const std::vector<std::string> inputs = WriteSmallIlbms(directory, 200);
    const std::string reference = ReferenceOutput(inputs.front(), "png");
    struct Case {
        int limit;
        std::vector<std::string> jobs;
        bool converts;
    };
    const Case cases[] = {
        { 32, {}, true },
        { 16, {}, true },
        { 16, { "--jobs", "64" }, true },
        { 8, {}, true },
        { 8, { "--jobs", "1" }, true }, // a worker that would finish elsewhere
        { 6, {}, true },
        { 5, {}, false },
    };
    for (const Case& test : cases) {
        const std::string folder = directory.File("out" + std::to_string(test.limit)
            + (test.jobs.empty() ? "" : "-" + test.jobs.back()));
        SCOPED_TRACE(folder);
        std::vector<std::string> arguments = { "convert", "-t", folder, "--to", "png" };
        arguments.insert(arguments.end(), test.jobs.begin(), test.jobs.end());
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        if (kSanitizerRuntime && test.limit < 32) {
            std::printf("skipped under the sanitizers' runtime: ulimit -n %d\n", test.limit);
            continue;
        }
        const ProcessResult result = TarnwickShell(std::string(kCloseInheritedFiles)
                + "ulimit -n " + std::to_string(test.limit) + "; exec \"$0\" \"$@\"",
            arguments);
        if (!test.converts) {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.standardOutput, "");
            EXPECT_EQ(result.standardError,
                "tarnwick: cannot convert: the limit of 5 open files leaves 2 free, and a "
                "conversion needs 3; raise it with ulimit -n\n");
            EXPECT_EQ(EntriesIn(folder), 0u);
            continue;
        }
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.standardError, "");
        EXPECT_EQ(result.standardOutput, "converted 200, failed 0\n");
        ASSERT_EQ(EntriesIn(folder), inputs.size());
        for (int index = 0; index < int(inputs.size()); ++index) {
            const std::string output = folder + "/in" + std::to_string(index) + ".png";
            ASSERT_EQ(ReadWholeFile(output), reference) << output;
        }
    }
}

// Files that find no free descriptor while the batch runs (the limit
// lowered under it, as other files of the process or of the system would
// take them) are not failures: their workers stop while others go on, and
// those files are converted once the others are done, one at a time.
TEST(CliFiles, FilesThatFindNoFreeDescriptorAreConvertedLater)
{
    if (kSanitizerRuntime)
        GTEST_SKIP() << "the sanitizers' runtime needs descriptors that this test leaves none of";
    for (const char* jobs : { "8", "3" }) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        ScratchDirectory directory;
        const std::vector<std::string> inputs = WriteSlowInputs(directory, 40);
        const std::string folder = directory.File("out");
        const std::string summary = directory.File("summary");
        std::vector<std::string> arguments = { "/bin/bash", "-c",
            std::string(kCloseInheritedFiles) + "exec \"$0\" \"$@\"", TARNWICK_HOST_PATH,
            "convert", "-t", folder, "--to", "png", "--jobs", jobs };
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        const pid_t child = StartProcess(arguments, summary);
        ASSERT_GE(child, 0);
        const bool started = WaitForAFileIn(folder);
        // The descriptors open above the new limit stay open; a file opened
        // later gets one only where one below it is free. Four stay for a
        // conversion alone beside the standard streams.
        const struct rlimit lowered = { 7, 7 };
        const int limited = prlimit(child, RLIMIT_NOFILE, &lowered, nullptr);
        const size_t outputsThen = EntriesIn(folder);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(started) << "the batch never started";
        ASSERT_EQ(limited, 0) << std::strerror(errno);
        EXPECT_LT(outputsThen, inputs.size()) << "the limit came after the end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "have status " << status;
        EXPECT_EQ(ReadWholeFile(summary), "converted 40, failed 0\n");
        EXPECT_EQ(EntriesIn(folder), inputs.size());
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const DecodedPng decoded = DecodePngFile(entry.path().string());
            EXPECT_TRUE(decoded.ok && decoded.width == 700 && decoded.height == 700)
                << entry.path() << " is not a whole output";
        }
    }
}

// A batch loads the PNG module before its workers start only when a file
// may need it: its outputs are PNGs, or an input is not named as an ILBM or
// a Be bitmap. Between those two nothing of it is loaded.
TEST(CliFiles, ABatchLoadsThePngModuleOnlyWhenAFileMayNeedIt)
{
    ScratchDirectory directory;
    const std::vector<std::string> inputs = WriteSmallIlbms(directory, 3);
    const std::string unnamed = directory.File("unnamed");
    ASSERT_EQ(link(inputs.front().c_str(), unnamed.c_str()), 0);
    struct Case {
        std::vector<std::string> arguments;
        bool wantModule;
    };
    const Case cases[] = {
        { { "--to", "bits", inputs[0], inputs[1], inputs[2] }, false },
        { { "--to", "bits", inputs[0], unnamed }, true },
        { { "--to", "png", inputs[0] }, true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments.back());
        ScratchDirectory out;
        std::vector<std::string> command = { TARNWICK_HOST_PATH, "convert", "-t", out.Path() };
        command.insert(command.end(), test.arguments.begin(), test.arguments.end());
        // LD_DEBUG lists every object the dynamic loader opens.
        const ProcessResult result = RunProcess(command, "", { "LD_DEBUG=files" });
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardError.find("TarnwickPng") != std::string::npos, test.wantModule);
        EXPECT_EQ(EntriesIn(out.Path()), test.arguments.size() - 2);
    }
}

} // namespace
