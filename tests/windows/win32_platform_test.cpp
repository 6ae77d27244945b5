// The Windows backend of the platform layer against the system itself.
#include <gtest/gtest.h>

#include <objbase.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

using ryl::platform::WString;

WString Env(const wchar_t* name) {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH + 1);
    return n > 0 && n <= MAX_PATH ? WString(buffer, n) : WString();
}

bool Exists(const WString& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A file of the test's own temporary folder.
WString TempFile(const wchar_t* name) {
    WString folder;
    EXPECT_TRUE(ryl::platform::GetTempFolder(folder));
    return folder + name;
}

TEST(Win32TempFolder, IsTheProcessTemporaryFolderWithSeparator) {
    WString folder;
    ASSERT_TRUE(ryl::platform::GetTempFolder(folder));
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), L'\\');
    DWORD attributes = GetFileAttributesW(folder.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    // The test runner's private folder, so that left-over files are seen.
    WString tmp = Env(L"TMP");
    if (!tmp.empty()) {
        if (tmp.back() != L'\\') tmp += L'\\';
        EXPECT_EQ(_wcsicmp(folder.c_str(), tmp.c_str()), 0);
    }
}

TEST(Win32Files, ExclusiveCreationAndRemoval) {
    const WString path = TempFile(L"exclusive.tmp");
    ASSERT_TRUE(ryl::platform::CreateFileExclusive(path.c_str()));
    EXPECT_TRUE(Exists(path));
    // Any existing name is refused, and the file is left as it was.
    EXPECT_FALSE(ryl::platform::CreateFileExclusive(path.c_str()));
    EXPECT_TRUE(Exists(path));
    EXPECT_TRUE(ryl::platform::RemoveFile(path.c_str()));
    EXPECT_FALSE(Exists(path));
    // A missing file is no error; a null name is.
    EXPECT_TRUE(ryl::platform::RemoveFile(path.c_str()));
    EXPECT_FALSE(ryl::platform::RemoveFile(nullptr));
    EXPECT_FALSE(ryl::platform::CreateFileExclusive(nullptr));
    // Nor is a folder that does not exist a place to create in.
    EXPECT_FALSE(ryl::platform::CreateFileExclusive(TempFile(L"missing\\x.tmp").c_str()));
}

TEST(Win32Files, RemovalNeverHitsALookAlikeName) {
    // FULLWIDTH LATIN SMALL LETTER A best-fits to "a" in the Western code
    // pages; removing the full-width name must not delete "xa.tmp".
    const WString plain = TempFile(L"xa.tmp");
    const WString lookAlike = TempFile(L"x\xFF41.tmp");
    ASSERT_TRUE(ryl::platform::CreateFileExclusive(plain.c_str()));
    const bool removed = ryl::platform::RemoveFile(lookAlike.c_str());
    EXPECT_TRUE(Exists(plain));
    if (GetACP() != CP_UTF8) {
        EXPECT_FALSE(removed);
    }
    DeleteFileW(plain.c_str());
}

TEST(Win32Guid, FreshVersionFourValues) {
    GUID a{}, b{};
    ASSERT_TRUE(ryl::platform::NewGuid(a));
    ASSERT_TRUE(ryl::platform::NewGuid(b));
    EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(a.Data3 >> 12, 4);
    EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
}

TEST(Win32Events, ManualResetSemantics) {
    using ryl::platform::WaitResult;
    auto event = ryl::platform::CreateManualResetEvent(false);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(ryl::platform::WaitEvent(event, 0), WaitResult::TimedOut);
    ryl::platform::SignalEvent(event);
    // Stays set for every waiter until reset.
    EXPECT_EQ(ryl::platform::WaitEvent(event, 0), WaitResult::Signalled);
    EXPECT_EQ(ryl::platform::WaitEvent(event, ryl::platform::kInfinite), WaitResult::Signalled);
    ryl::platform::ResetEvent(event);
    EXPECT_EQ(ryl::platform::WaitEvent(event, 1), WaitResult::TimedOut);
    ryl::platform::CloseEvent(event);

    auto set = ryl::platform::CreateManualResetEvent(true);
    EXPECT_EQ(ryl::platform::WaitEvent(set, 0), WaitResult::Signalled);
    ryl::platform::CloseEvent(set);
    EXPECT_EQ(ryl::platform::WaitEvent(nullptr, 0), WaitResult::Failed);
}

struct WorkerView {
    uint64_t id = 0;
    HRESULT second = E_FAIL;  // CoInitialize once the worker's apartment exists
    HRESULT multi = S_OK;     // asking for the multi-threaded one instead
};

unsigned Worker(void* argument) {
    auto* view = static_cast<WorkerView*>(argument);
    view->id = ryl::platform::CurrentThreadId();
    ryl::platform::ComInitialize();
    view->second = CoInitialize(nullptr);
    if (SUCCEEDED(view->second)) CoUninitialize();
    view->multi = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(view->multi)) CoUninitialize();
    ryl::platform::ComUninitialize();
    return 7;
}

TEST(Win32Threads, WorkerRunsInItsOwnSingleThreadedApartment) {
    WorkerView view;
    auto thread = ryl::platform::StartThread(Worker, &view);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(ryl::platform::JoinThread(thread));
    EXPECT_TRUE(ryl::platform::JoinThread(thread));  // joining again is harmless
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    ryl::platform::CloseThread(thread);

    EXPECT_NE(view.id, 0u);
    EXPECT_NE(view.id, ryl::platform::CurrentThreadId());
    EXPECT_EQ(view.second, S_FALSE);
    EXPECT_EQ(view.multi, RPC_E_CHANGED_MODE);
    EXPECT_FALSE(ryl::platform::JoinThread(nullptr));
}

TEST(Win32Faults, InjectedFailuresAreReportedOnce) {
    auto& faults = ryl::platform::Faults();
    faults.threadStarts = 1;
    WorkerView view;
    EXPECT_EQ(ryl::platform::StartThread(Worker, &view), nullptr);
    faults.tempFolder = 1;
    WString folder;
    EXPECT_FALSE(ryl::platform::GetTempFolder(folder));
    EXPECT_TRUE(ryl::platform::GetTempFolder(folder));
    faults.guids = 1;
    GUID guid{};
    EXPECT_FALSE(ryl::platform::NewGuid(guid));
    EXPECT_TRUE(ryl::platform::NewGuid(guid));
}

TEST(Win32Bstr, OleAutomationLayout) {
    BSTR text = SysAllocString(L"scene");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 5u);
    uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const char*>(text) - 4, 4);
    EXPECT_EQ(bytes, 10u);
    EXPECT_EQ(text[5], L'\0');
    SysFreeString(text);
}

}  // namespace
