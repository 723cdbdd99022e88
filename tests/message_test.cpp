// The stand-in message's named fields, as the add-on's options use them.

#include "Message.h"

#include "support/address_limit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Builds messages by hand and reads them back through the typed Find, Replace, Remove and GetInfo
// calls. A name holds a list of items of one type, and the tests pin the order of names and items,
// the status code a bad call gives, the independence of a copy, and that a failed allocation
// changes nothing. The first three tests work on local messages and share no state. The last one
// forks, limits the child's address space and reports through the exit code, so the runner itself
// keeps its memory.
TEST(Message, FieldsKeepTheirItemsInOrderAndTheirType)
{
    BMessage message;
    EXPECT_TRUE(message.IsEmpty());
    ASSERT_EQ(message.AddInt32("n", 7), B_OK);
    ASSERT_EQ(message.AddInt32("n", -3), B_OK);
    ASSERT_EQ(message.AddBool("b", true), B_OK);
    const unsigned char rgb[6] = { 1, 2, 3, 4, 5, 6 };
    ASSERT_EQ(message.AddData("p", B_RAW_TYPE, rgb, sizeof(rgb)), B_OK);

    int32 value = 0;
    ASSERT_EQ(message.FindInt32("n", &value), B_OK);
    EXPECT_EQ(value, 7);
    // The overload with an index reaches later items; the call without one reads item 0.
    ASSERT_EQ(message.FindInt32("n", 1, &value), B_OK);
    EXPECT_EQ(value, -3);
    bool flag = false;
    ASSERT_EQ(message.FindBool("b", &flag), B_OK);
    EXPECT_TRUE(flag);
    const void* data = nullptr;
    ssize_t numBytes = 0;
    ASSERT_EQ(message.FindData("p", B_RAW_TYPE, &data, &numBytes), B_OK);
    ASSERT_EQ(numBytes, 6);
    EXPECT_EQ(std::memcmp(data, rgb, sizeof(rgb)), 0);
    // B_ANY_TYPE matches a field whatever its stored type, here B_RAW_TYPE.
    ASSERT_EQ(message.FindData("p", B_ANY_TYPE, &data, &numBytes), B_OK);

    // Names are counted, not items: "n" holds two items and still counts once, so four added items
    // give 3.
    EXPECT_EQ(message.CountNames(B_ANY_TYPE), 3);
    EXPECT_EQ(message.CountNames(B_INT32_TYPE), 1);
    std::vector<std::string> names;
    const char* name = nullptr;
    type_code type = 0;
    int32 count = 0;
    // GetInfo walks the names by index in the order they were first added. An index past the last
    // name returns an error, which ends the loop.
    for (int32 i = 0; message.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; ++i)
        names.push_back(name + std::string(":") + std::to_string(count));
    EXPECT_EQ(names, (std::vector<std::string> { "n:2", "b:1", "p:1" }));

    // Without an index the first item is replaced: 7 becomes 9, while -3 stays behind it.
    ASSERT_EQ(message.ReplaceInt32("n", 9), B_OK);
    ASSERT_EQ(message.FindInt32("n", &value), B_OK);
    EXPECT_EQ(value, 9);
    ASSERT_EQ(message.RemoveName("b"), B_OK);
    EXPECT_FALSE(message.HasData("b", B_BOOL_TYPE));
    ASSERT_EQ(message.MakeEmpty(), B_OK);
    EXPECT_TRUE(message.IsEmpty());
    EXPECT_EQ(message.CountNames(B_ANY_TYPE), 0);
}

TEST(Message, LookupsReportWhatIsWrong)
{
    BMessage message;
    ASSERT_EQ(message.AddInt32("n", 1), B_OK);
    int32 value = 0;
    bool flag = false;
    const void* data = nullptr;
    ssize_t numBytes = 0;
    // The calls run while the table is being initialized, in the order written, against the same
    // message. The loop below compares stored results, so a failing row does not keep the others
    // from being checked.
    const struct {
        const char* what;
        status_t have;
        status_t want;
    } cases[] = {
        { "absent name", message.FindInt32("m", &value), B_NAME_NOT_FOUND },
        { "other type", message.FindBool("n", &flag), B_BAD_TYPE },
        { "index past the end", message.FindInt32("n", 1, &value), B_BAD_INDEX },
        { "negative index", message.FindInt32("n", -1, &value), B_BAD_INDEX },
        { "data of another type", message.FindData("n", B_RAW_TYPE, &data, &numBytes), B_BAD_TYPE },
        { "add of another type", message.AddBool("n", true), B_BAD_TYPE },
        { "replace of an absent name", message.ReplaceInt32("m", 2), B_NAME_NOT_FOUND },
        { "replace with another type", message.ReplaceBool("n", true), B_BAD_TYPE },
        { "null name", message.AddInt32(nullptr, 2), B_BAD_VALUE },
        { "negative size", message.AddData("d", B_RAW_TYPE, &value, -1), B_BAD_VALUE },
        { "remove of an absent name", message.RemoveName("m"), B_NAME_NOT_FOUND },
        { "info past the end", message.GetInfo(B_ANY_TYPE, 1, nullptr, nullptr), B_BAD_INDEX },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.have, c.want);
    }
    ASSERT_EQ(message.FindInt32("n", &value), B_OK);
    EXPECT_EQ(value, 1); // nothing above changed the field
    EXPECT_EQ(message.CountNames(B_ANY_TYPE), 1);
}

TEST(Message, CopiesAreIndependent)
{
    // The copy has to carry the what code along with the fields, and replacing 1 by 2 in it must
    // not reach the original.
    BMessage original(42);
    ASSERT_EQ(original.AddInt32("n", 1), B_OK);
    BMessage copy = original;
    ASSERT_EQ(copy.ReplaceInt32("n", 2), B_OK);
    int32 value = 0;
    ASSERT_EQ(original.FindInt32("n", &value), B_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(copy.what, 42u);
}

// Without memory for an item, adding or replacing fails with B_NO_MEMORY
// and leaves the message as it was; no exception leaves the library, whose
// unwinder could not carry it into the caller's frames. Run in a child
// process under an address-space limit that leaves no room for a copy of
// the item.
TEST(Message, WithoutMemoryAddsAndReplacesFailAndChangeNothing)
{
    if (!kAddressLimitsWork)
        GTEST_SKIP() << kNoAddressLimits;
    constexpr size_t kItemBytes = 64 << 20;
    // The item is mapped before the fork, so the child inherits it and needs no new address space
    // for it once limited. It is read-only and anonymous, hence 64 MiB of zeros that the test
    // never writes.
    void* item = mmap(nullptr, kItemBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(item, MAP_FAILED);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child never returns into the test runner.
        try {
            BMessage message(7);
            // The fields are stored before the limit is set, so that a failure here means a broken
            // set-up and not the condition under test.
            if (message.AddInt32("small", 1) != B_OK
                || message.AddData("big", B_RAW_TYPE, "x", 1) != B_OK)
                _exit(10);
            if (!LimitAddressSpace(8 << 20))
                _exit(11);
            if (message.AddData("new", B_RAW_TYPE, item, kItemBytes) != B_NO_MEMORY)
                _exit(12);
            // The name exists already with an item of the same type, so this fails while appending
            // to a field rather than while creating one.
            if (message.AddData("big", B_RAW_TYPE, item, kItemBytes) != B_NO_MEMORY)
                _exit(13);
            if (message.ReplaceData("big", B_RAW_TYPE, 0, item, kItemBytes) != B_NO_MEMORY)
                _exit(14);
            const void* data = nullptr;
            ssize_t size = 0;
            type_code type = 0;
            int32 count = 0;
            const char* name = nullptr;
            // "big" was added second, so it has index 1. A count of 1 shows that the failed add
            // left no second item, and the single byte "x" shows that the failed replace kept the
            // old data.
            if (message.CountNames(B_ANY_TYPE) != 2 || message.HasData("new", B_ANY_TYPE)
                || message.GetInfo(B_ANY_TYPE, 1, &name, &type, &count) != B_OK || count != 1
                || message.FindData("big", B_RAW_TYPE, &data, &size) != B_OK || size != 1
                || std::memcmp(data, "x", 1) != 0)
                _exit(15);
            // _exit skips the exit handlers and stream buffers that the child inherited from the
            // runner, which would otherwise run or be flushed twice.
            _exit(0);
        } catch (...) {
            _exit(16);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    munmap(item, kItemBytes);
    // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal has to be
    // reported first.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: set-up, 11: no limit, 12: adding a field, 13: "
                                         "adding an item, 14: replacing, 15: the message "
                                         "changed, 16: an exception";
}

} // namespace
