// Runs one detection over a video file through the FFmpeg source and prints
// the scene count: the whole-run figures of bench/detection/run.sh, with
// either detector, with or without the thumbnail files.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "common/utf.h"
#include "rylscene/ffmpeg_source.h"
#include "rylscene/rylscene.h"

namespace {
// m guards done and outcome, which OnReport writes and main waits for. main reads outcome only
// after its wait has seen done set, so the value is in place by then.
std::mutex m;
std::condition_variable cv;
bool done = false;
int64_t outcome = -1;

// Reports of other kinds are passed over. The flag is set under the lock so that main cannot test
// it, find it false and then miss the notification.
int32_t OnReport(void*, int32_t kind, int64_t value, void*) {
    if (kind == CallbackDone) {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        outcome = value;
        cv.notify_all();
    }
    return 1;
}
}  // namespace

int main(int argc, char** argv) {
    // detect_file [--detector histogram|structure] [--no-pictures] [--read-ahead] VIDEO
    int32_t detector = DetectorHistogram;
    bool pictures = true;
    uint32_t flags = 0;
    int arg = 1;
    // The loop stops before the last argument, which is thus left as VIDEO even if it looks like
    // an option. With "--no-pictures a.mp4" argc is 3, the loop handles index 1, and arg ends at
    // 2, which is argc - 1.
    for (; arg + 1 < argc; ++arg) {
        const std::string option = argv[arg];
        // The value and VIDEO must both still follow, hence arg + 2.
        if (option == "--detector" && arg + 2 < argc) {
            const std::string name = argv[++arg];
            // Breaking here leaves arg on the bad name with VIDEO still after it, so the check
            // below prints the usage text.
            if (name != "histogram" && name != "structure") break;
            detector = name == "structure" ? DetectorStructure : DetectorHistogram;
        } else if (option == "--no-pictures") {
            pictures = false;
        } else if (option == "--read-ahead") {
            flags |= RYL_FFMPEG_READ_AHEAD;
        } else {
            break;
        }
    }
    if (arg != argc - 1) {
        std::fprintf(stderr,
                     "usage: detect_file [--detector histogram|structure] [--no-pictures] "
                     "[--read-ahead] VIDEO\n");
        return 1;
    }
    const auto path = ryl::utf::ToUtf16<WCHAR>(argv[arg], ryl::utf::Policy::Strict);
    MediaSource* source = nullptr;
    RylFFmpegSourceOptions options{};
    options.size = sizeof options;
    options.flags = flags;
    // path is tested first, so it is not dereferenced when the conversion failed.
    if (!path || RylOpenFFmpegSource(path->c_str(), &options, &source) != S_OK) {
        std::fprintf(stderr, "cannot open %s%s\n", argv[arg],
                     path ? "" : ": the file name is not valid UTF-8");
        return 2;
    }
    ISceneSeqment* scene = nullptr;
    CreateRylSceneSeqmentInstance(&scene);
    scene->SetMediaSource(source);
    // The default run asks for nothing more, as a host that knows only
    // ISceneSeqment.
    if (detector != DetectorHistogram) {
        ISceneSeqmentDetection* detection = nullptr;
        scene->QueryInterface(kIID_ISceneSeqmentDetection, reinterpret_cast<void**>(&detection));
        detection->SetDetector(detector);
        detection->Release();
    }
    if (!pictures) {
        ISceneSeqmentEx* ex = nullptr;
        scene->QueryInterface(kIID_ISceneSeqmentEx, reinterpret_cast<void**>(&ex));
        ex->SetPictureMode(PictureModeNone);
        ex->Release();
    }
    scene->SetCallback(&OnReport, nullptr);
    scene->Start();
    {
        // The predicate covers a run that finished before this wait began, as well as spurious
        // wakeups. The lock's scope ends before Stop, so a callback still in progress can take m.
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [] { return done; });
    }
    scene->Stop();
    int32_t count = 0;
    scene->GetSceneCount(&count);
    std::printf("%d scenes, outcome %lld\n", count, static_cast<long long>(outcome));
    scene->Release();
    source->Release();
    // Exit codes: 0 for a finished run, 1 for bad arguments, 2 for a file that did not open, 3 for
    // any other outcome.
    return outcome == DoneFinished ? 0 : 3;
}
