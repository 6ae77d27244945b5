// Names that lead to something other than a regular file (a FIFO, a pipe)
// must be refused at once by the imaging library and the thumbnail, never
// wait for a peer that may not come.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host/imaging.h"
#include "support/test_support.h"
#include "thumbnail/thumbnail_object.h"

namespace {

using ryl::ComPtr;

// Runs call and expects it to come back at once with a refusal. A call
// that waits is let go by unblock (and the test fails), so that a broken
// build reports instead of hanging.
void ExpectPromptRefusal(const char* what, const std::function<bool()>& call,
                         const std::function<void()>& unblock) {
    SCOPED_TRACE(what);
    auto result = std::async(std::launch::async, call);
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting after 5 s";
        unblock();
    }
    EXPECT_FALSE(result.get()) << "refused";
}

ryl::ImagePtr Picture() {
    ryl::ImagePtr image(ImgCreate());
    EXPECT_EQ(ImgAllocate(image.get(), 640, 480, 32), 1);
    return image;
}

ComPtr<IThumbnail> ThumbnailWithPicture() { return ryl::MakeThumbnailOf(Picture()); }

#ifndef _WIN32
// A FIFO in the test's folder, removed with the holder.
struct Fifo {
    std::string path;
    std::basic_string<WCHAR> wide;
    explicit Fifo(const char* name) : path(rt::TempDir() + name), wide(rt::W(path)) {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    ~Fifo() { unlink(path.c_str()); }
    // Lets a reader blocked in open go: a writer comes and leaves.
    void ReleaseReader() const {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    }
    // Lets a writer go: a reader comes and reads to the end.
    void ReleaseWriter() const {
        std::thread([p = path] {
            const int fd = open(p.c_str(), O_RDONLY);
            char buffer[65536];
            while (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) {
            }
            if (fd >= 0) close(fd);
        }).detach();
    }
};

TEST(SpecialFiles, FifoIsRefusedAtOnce) {
    const Fifo in("in.bmp");
    ryl::ImagePtr image(ImgCreate());
    ExpectPromptRefusal(
        "ImgLoad, no writer", [&] { return ImgLoad(image.get(), in.wide.c_str()) != 0; },
        [&] { in.ReleaseReader(); });
    auto loading = ryl::MakeObject<ryl::CThumbnailObj>(320, 240);
    ASSERT_EQ(loading->SetFilePath(in.wide.c_str()), S_OK);
    ExpectPromptRefusal(
        "GetBitmap",
        [&] {
            const BITMAPINFOHEADER* header = nullptr;
            void* bits = nullptr;
            return loading->GetBitmap(&header, &bits) == S_OK;
        },
        [&] { in.ReleaseReader(); });
    EXPECT_EQ(loading->HasImage(), S_FALSE);

    const Fifo out("out.bmp");
    const ryl::ImagePtr picture = Picture();
    ExpectPromptRefusal(
        "ImgSave, no reader", [&] { return ImgSave(picture.get(), out.wide.c_str()) != 0; },
        [&] { out.ReleaseWriter(); });
    const ComPtr<IThumbnail> thumbnail = ThumbnailWithPicture();
    ExpectPromptRefusal(
        "SaveToFile, no reader", [&] { return thumbnail->SaveToFile(out.wide.c_str()) == S_OK; },
        [&] { out.ReleaseWriter(); });
    // A reader that never reads: the pipe would fill up and hold the save.
    const int reader = open(out.path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ExpectPromptRefusal(
        "SaveToFile, idle reader", [&] { return thumbnail->SaveToFile(out.wide.c_str()) == S_OK; },
        [&] { out.ReleaseWriter(); });
    char byte;
    EXPECT_LE(read(reader, &byte, 1), 0) << "nothing written into the FIFO";
    close(reader);
}
#else
TEST(SpecialFiles, PipeIsRefusedAtOnce) {
    const std::wstring name =
        L"\\\\.\\pipe\\rylscene-test-" + std::to_wstring(GetCurrentProcessId()) + L".bmp";
    // A server that takes the connection and never reads.
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     4, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const auto* path = reinterpret_cast<const WCHAR*>(name.c_str());
    const ComPtr<IThumbnail> thumbnail = ThumbnailWithPicture();
    ExpectPromptRefusal(
        "SaveToFile", [&] { return thumbnail->SaveToFile(path) == S_OK; },
        [&] { DisconnectNamedPipe(server); });
    ryl::ImagePtr image(ImgCreate());
    ExpectPromptRefusal(
        "ImgLoad", [&] { return ImgLoad(image.get(), path) != 0; },
        [&] { DisconnectNamedPipe(server); });
    CloseHandle(server);
}
#endif

}  // namespace
