// A host outside the source tree: only the installed headers and libraries.
// Usage: consumer <video>. Runs a detection over the video, takes one
// thumbnail, and checks what an install must deliver: the factories, the
// worker thread, the stand-in libraries found by the loader, the FFmpeg
// source and its error codes. Prints "consumer ok ..." and exits 0.
#include <rylscene/ffmpeg_source.h>
#include <rylscene/rylscene.h>

#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

// Drives an installed library the way an outside host would and turns every broken expectation
// into a count that decides the exit code. main opens the video, runs a detection whose events
// arrive in OnEvent, and blocks in WaitAndJoin until the end is reported and the worker has
// finished. It then reads the scenes, takes a thumbnail from the same source, and releases the
// objects in an order that lets it see the thumbnail files first exist and then vanish. Check
// records a failure and carries on, so one run can show several.
int failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "consumer: FAILED: %s\n", what);
        ++failures;
    }
}

// Command-line UTF-8 to the interfaces' UTF-16 and back, by the standard
// library (which throws on ill-formed input).
std::u16string Utf16(const std::string& text) {
    // The char8_t string matters: path reads it as UTF-8 on every platform, whereas plain char
    // would be taken in the platform's native encoding.
    return std::filesystem::path(std::u8string(text.begin(), text.end())).u16string();
}

std::string Narrow(const WCHAR* path) {
    const std::u8string text = std::filesystem::path(std::u16string(path)).u8string();
    return std::string(text.begin(), text.end());
}

bool FileExists(const std::string& path) {
    struct stat st;
    // stat follows symbolic links and accepts any type of file, so true means only that the name
    // resolves.
    return stat(path.c_str(), &st) == 0;
}

// Shared between the callback and the waiting main thread. While the run lasts, both numbers are
// touched only with the lock held.
struct Events {
    std::mutex lock;
    std::condition_variable changed;
    // -1 stands for "not ended yet"; WaitAndJoin takes any value from 0 up as the end.
    int64_t doneCode = -1;
    int progressReports = 0;
};

int32_t OnEvent(void* user, int32_t kind, int64_t value, void*) {
    Events* events = static_cast<Events*>(user);
    std::lock_guard<std::mutex> hold(events->lock);
    if (kind == CallbackDone) {
        events->doneCode = value;
    } else {
        ++events->progressReports;
    }
    events->changed.notify_all();
    return 1;
}

void WaitAndJoin(ISceneSeqment* scenes, Events& events) {
    {
        std::unique_lock<std::mutex> hold(events.lock);
        // The predicate is tested before the first sleep, so an end reported before this call is
        // not missed, and a wake-up caused by a progress report just leads back to waiting.
        events.changed.wait(hold, [&] { return events.doneCode >= 0; });
    }
    // Once this returns, no callback can touch events any more, which is why main may read
    // doneCode without the lock and let events go out of scope.
    scenes->Stop();  // waits until the worker thread has ended
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer <video>\n");
        return 2;
    }

    // The FFmpeg source's own codes.
    MediaSource* missing = reinterpret_cast<MediaSource*>(1);
    HRESULT hr = RylOpenFFmpegSource(u"/nonexistent/rylscene-consumer.mp4", nullptr, &missing);
    Check(hr == RYL_E_FILE_NOT_FOUND && missing == nullptr,
          "missing file gives RYL_E_FILE_NOT_FOUND");
    char text[64];
    Check(RylFFmpegSourceErrorText(hr, text, sizeof text) > 0, "error text");

    MediaSource* source = nullptr;
    // The temporary UTF-16 string lives until the end of this full expression, long enough for the
    // call but not for keeping its pointer.
    hr = RylOpenFFmpegSource(reinterpret_cast<const WCHAR*>(Utf16(argv[1]).c_str()), nullptr,
                             &source);
    if (hr != S_OK || !source) {
        std::fprintf(stderr, "consumer: cannot open %s: 0x%08x\n", argv[1],
                     static_cast<unsigned>(hr));
        return 1;
    }

    ISceneSeqment* scenes = nullptr;
    Check(CreateRylSceneSeqmentInstance(&scenes) == S_OK && scenes, "scene object");
    if (!scenes) return 1;
    IUnknown* unknown = nullptr;
    // COM identity: asking for IUnknown must give the object's one identity pointer, here equal to
    // the scene pointer itself. The successful query adds a reference, which is released right
    // after.
    Check(scenes->QueryInterface(kIID_IUnknown, reinterpret_cast<void**>(&unknown)) == S_OK &&
              unknown == scenes,
          "QueryInterface(IUnknown)");
    if (unknown) unknown->Release();

    Check(scenes->SetMediaSource(source) == S_OK, "SetMediaSource");
    Check(scenes->SetMinSceneLength(500) == S_OK, "SetMinSceneLength");
    Events events;
    // Must come before Start; otherwise a short run could end unreported and WaitAndJoin would
    // wait forever.
    scenes->SetCallback(OnEvent, &events);
    Check(scenes->Start() == S_OK, "Start");
    WaitAndJoin(scenes, events);
    Check(events.doneCode == DoneFinished, "run finished");

    int32_t count = 0;
    scenes->GetSceneCount(&count);
    Check(count >= 2, "at least two scenes in the test video");
    std::string firstThumb;
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        SceneRecord record{};
        Check(scenes->GetSceneInfo(i, &record) == S_OK, "GetSceneInfo");
        total += record.duration;
        std::string path = Narrow(record.path);
        Check(FileExists(path), "thumbnail file exists while the object lives");
        // Kept as a string of its own because it is needed after the scene object has been
        // released.
        if (i == 0) firstThumb = path;
    }
    int64_t end = 0;
    scenes->GetEndTime(&end);
    // Summed durations equal the end time only if the range starts at 0 and the scenes neither
    // overlap nor leave gaps.
    Check(total == end, "durations tile the range");

    IRylThumbnailExtractor* extractor = nullptr;
    Check(CreateRylThumbExtractorInstance(&extractor) == S_OK && extractor, "extractor");
    if (extractor) {
        Check(extractor->SetMediaSource(source, ModeAutomatic) == S_OK, "extractor binding");
        IThumbnail* thumb = nullptr;
        Check(extractor->GetThumbnail(&thumb) == S_OK && thumb, "GetThumbnail");
        if (thumb) {
            int32_t w = 0, h = 0;
            thumb->GetSize(&w, &h);
            // Ties the program to its test video, which has to be 320x240 as well as contain at
            // least one cut.
            Check(w == 320 && h == 240, "thumbnail of the frame's size");
            const BITMAPINFOHEADER* header = nullptr;
            void* bits = nullptr;
            Check(thumb->GetBitmap(&header, &bits) == S_OK && header && bits, "GetBitmap");
            BSTR path = nullptr;
            // A thumbnail taken this way has no file: the call succeeds with a non-null string of
            // length 0. The caller owns that string and frees it.
            Check(thumb->GetFilePath(&path) == S_OK && path && SysStringLen(path) == 0,
                  "GetFilePath");
            SysFreeString(path);
            thumb->Release();
        }
        extractor->Release();
    }

    // All checks that need the files have to stand above this line; the next one relies on them
    // being gone.
    scenes->Release();  // deletes the thumbnail files
    Check(!firstThumb.empty() && !FileExists(firstThumb), "thumbnail files deleted by the release");
    source->Release();

    if (failures) return 1;
    std::printf("consumer ok scenes=%d\n", count);
    return 0;
}
