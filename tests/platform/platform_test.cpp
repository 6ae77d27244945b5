// The platform layer's promises that the library builds on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace {

using namespace ryl::platform;

// Pins down what the library relies on from the platform layer: strings with a length prefix, the
// temporary folder, file creation and removal, GUIDs and events. The tests are independent of one
// another, and each cleans up the files and folders it makes. Names cross between UTF-8 on the
// file system and UTF-16 in the interfaces, so several tests check that text without a counterpart
// in the other encoding is refused. The folder test changes TMPDIR for the whole process and puts
// it back in every round.
TEST(Bstr, LayoutIsLengthPrefixedAndTerminated) {
    auto text = rt::W("Szene \xC3\xA4");
    BSTR b = SysAllocString(text.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), text.size());
    uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<unsigned char*>(b) - 4, 4);
    // The prefix counts bytes, without the terminator. This text is 7 UTF-16 units, because the
    // two UTF-8 bytes of the umlaut become one unit, so the prefix is 14.
    EXPECT_EQ(prefix, text.size() * 2);
    EXPECT_EQ(b[text.size()], 0);
    EXPECT_EQ(std::basic_string<WCHAR>(b), text);
    SysFreeString(b);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
}

TEST(TempFolder, EndsWithSeparatorAndHonoursTmpdir) {
    WString folder;
    ASSERT_TRUE(GetTempFolder(folder));
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), u'/');
    EXPECT_EQ(rt::Narrow(folder.c_str()), rt::TempDir());
}

TEST(TempFolder, NameThatIsNotUtf8IsRefusedNotMangled) {
    const char* before = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer from getenv; afterwards "before" only tells
    // whether the variable was set at all.
    const std::string saved = before ? before : "";
    struct Name {
        const char* bytes;
        // Whether GetTempFolder should accept a folder with this name.
        bool taken;
    } names[] = {
        {"t-\xC3\xA4-\xF0\x9F\x98\x80", true},
        {"t-\xC0\xAE\xC0\xAE", false},  // an overlong ".." must not lead to the parent
        {"t-\xED\xA0\x80", false},      // a surrogate encoded in UTF-8
        {"t-\xE2\x82", false},          // truncated
        {"t-\xFF", false},
    };
    for (const Name& name : names) {
        SCOPED_TRACE(name.bytes);
        const std::string dir = rt::TempDir() + name.bytes;
        // The folder really exists in each case, so a refusal comes from its name and not from a
        // missing directory.
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        setenv("TMPDIR", dir.c_str(), 1);
        WString folder;
        const bool got = GetTempFolder(folder);
        // Restored before the results are checked. A variable that was unset is removed again,
        // since an empty TMPDIR is not the same as none.
        if (before)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
        rmdir(dir.c_str());
        EXPECT_EQ(got, name.taken);
        if (name.taken) {
            EXPECT_EQ(rt::Narrow(folder.c_str()), dir + "/");
        }
    }
}

TEST(Files, UnpairedSurrogateNamesNoFile) {
    const WString base = rt::W(rt::TempDir() + "name-");
    const WString lone = base + static_cast<WCHAR>(0xD800) + static_cast<WCHAR>('x');
    EXPECT_FALSE(CreateFileExclusive(lone.c_str()));
    // False here means the name could not be expressed at all; for a well-formed name of a missing
    // file RemoveFile returns true.
    EXPECT_FALSE(RemoveFile(lone.c_str()));
    // High and low surrogate together encode U+1F600: 0x10000 + (0x3D << 10) + 0x200. In UTF-8
    // that is F0 9F 98 80, the name looked for below.
    const WString pair = base + static_cast<WCHAR>(0xD83D) + static_cast<WCHAR>(0xDE00);
    ASSERT_TRUE(CreateFileExclusive(pair.c_str()));
    EXPECT_TRUE(rt::FileExists(rt::TempDir() + "name-\xF0\x9F\x98\x80"));
    EXPECT_TRUE(RemoveFile(pair.c_str()));
}

TEST(Guid, FreshVersionFourValues) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        GUID g;
        ASSERT_TRUE(NewGuid(g));
        // The top four bits of Data3 hold the version, and the top two bits of Data4[0] must be
        // 10, so that byte lies between 0x80 and 0xBF.
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        // Built with an explicit length because the raw bytes may contain zeros, which would cut
        // short a C string.
        seen.insert(std::string(reinterpret_cast<const char*>(&g), sizeof g));
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Files, ExclusiveCreationIsOwnerOnlyAndRefusesExistingNames) {
    std::string path = rt::TempDir() + "exclusive.bin";
    auto wide = rt::W(path);
    ASSERT_TRUE(CreateFileExclusive(wide.c_str()));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Owner may read and write, nobody else may do anything; the mask drops the file type bits
    // that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(CreateFileExclusive(wide.c_str()));

    std::string link = rt::TempDir() + "exclusive.lnk";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_FALSE(CreateFileExclusive(rt::W(link).c_str())) << "must not follow a planted link";
    EXPECT_TRUE(RemoveFile(rt::W(link).c_str()));
    EXPECT_TRUE(RemoveFile(wide.c_str()));
    // Needed besides the return value above, since RemoveFile also returns true when there was
    // nothing to remove.
    EXPECT_FALSE(rt::FileExists(path));
    EXPECT_TRUE(RemoveFile(wide.c_str())) << "a file already gone is no error";
}

TEST(Events, ManualResetSemantics) {
    // The argument is the initial state: true makes the event signalled, as the first wait with a
    // zero timeout shows.
    EventHandle e = CreateManualResetEvent(true);
    EXPECT_EQ(WaitEvent(e, 0), WaitResult::Signalled);
    // A successful wait does not consume the signal; only ResetEvent clears it, so any number of
    // waiters can pass.
    EXPECT_EQ(WaitEvent(e, 0), WaitResult::Signalled) << "stays signalled";
    ResetEvent(e);
    EXPECT_EQ(WaitEvent(e, 0), WaitResult::TimedOut);
    SignalEvent(e);
    EXPECT_EQ(WaitEvent(e, kInfinite), WaitResult::Signalled);
    CloseEvent(e);
}

}  // namespace
