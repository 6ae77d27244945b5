// The platform layer's promises that the library builds on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace {

using namespace ryl::platform;

TEST(Bstr, LayoutIsLengthPrefixedAndTerminated) {
    auto text = rt::W("Szene \xC3\xA4");
    BSTR b = SysAllocString(text.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), text.size());
    uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<unsigned char*>(b) - 4, 4);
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

TEST(Guid, FreshVersionFourValues) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        GUID g;
        ASSERT_TRUE(NewGuid(g));
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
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
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(CreateFileExclusive(wide.c_str()));

    std::string link = rt::TempDir() + "exclusive.lnk";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_FALSE(CreateFileExclusive(rt::W(link).c_str())) << "must not follow a planted link";
    EXPECT_TRUE(RemoveFile(rt::W(link).c_str()));
    EXPECT_TRUE(RemoveFile(wide.c_str()));
    EXPECT_FALSE(rt::FileExists(path));
    EXPECT_TRUE(RemoveFile(wide.c_str())) << "a file already gone is no error";
}

TEST(Events, ManualResetSemantics) {
    EventHandle e = CreateManualResetEvent(true);
    EXPECT_EQ(WaitEvent(e, 0), WaitResult::Signalled);
    EXPECT_EQ(WaitEvent(e, 0), WaitResult::Signalled) << "stays signalled";
    ResetEvent(e);
    EXPECT_EQ(WaitEvent(e, 0), WaitResult::TimedOut);
    SignalEvent(e);
    EXPECT_EQ(WaitEvent(e, kInfinite), WaitResult::Signalled);
    CloseEvent(e);
}

}  // namespace
