// Soak: one detection over a long video, then many extractions, sampling
// the resident memory of the process; it must stay flat.
//   soak VIDEO [EXTRACTIONS]
#include <unistd.h>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "common/utf.h"
#include "rylscene/ffmpeg_source.h"
#include "rylscene/rylscene.h"

namespace {

// The second field of statm is the resident size in pages: with 4096-byte pages, 2500 pages are
// 10000 kB. If the file can't be read, the result is 0.
long ResidentKb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Guards done and samples, which the report callback changes while main waits.
std::mutex mutex;
std::condition_variable changed;
bool done = false;
long samples = 0;

// Returns 1 every time so that the run is never cancelled. Only each fiftieth report that is not
// the final one is printed.
int32_t OnReport(void*, int32_t kind, int64_t value, void*) {
    std::lock_guard<std::mutex> lock(mutex);
    if (kind == CallbackDone) {
        done = true;
        std::printf("detection done: code %lld, rss %ld kB\n", (long long)value, ResidentKb());
    } else if (++samples % 50 == 0) {
        std::printf("cut at %lld%%: rss %ld kB\n", (long long)value, ResidentKb());
    }
    changed.notify_all();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: soak VIDEO [EXTRACTIONS]\n");
        return 1;
    }
    const int extractions = argc > 2 ? std::atoi(argv[2]) : 1000;
    const auto path = ryl::utf::ToUtf16<WCHAR>(argv[1], ryl::utf::Policy::Strict);
    MediaSource* source = nullptr;
    // The test of path comes first, as an argument that is not valid UTF-8 leaves nothing to
    // dereference.
    if (!path || RylOpenFFmpegSource(path->c_str(), nullptr, &source) != S_OK) {
        std::fprintf(stderr, "soak: cannot open %s%s\n", argv[1],
                     path ? "" : ": the file name is not valid UTF-8");
        return 2;
    }
    std::printf("start: rss %ld kB\n", ResidentKb());
    ISceneSeqment* scene = nullptr;
    CreateRylSceneSeqmentInstance(&scene);
    scene->SetMediaSource(source);
    scene->SetMinSceneLength(500);
    scene->SetCallback(&OnReport, nullptr);
    scene->Start();
    long peakDuringRun = 0;
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            // The timeout lets memory be sampled at least about once a second, even when no report
            // arrives.
            changed.wait_for(lock, std::chrono::seconds(1));
            long rss = ResidentKb();
            if (rss > peakDuringRun) peakDuringRun = rss;
        }
    }
    // Settles the run before the count is read; the count in turn has to be read before Release.
    scene->Stop();
    int32_t count = 0;
    scene->GetSceneCount(&count);
    scene->Release();
    std::printf("scenes %d, peak rss during the run %ld kB, after release %ld kB\n", count,
                peakDuringRun, ResidentKb());

    IRylThumbnailExtractor* extractor = nullptr;
    CreateRylThumbExtractorInstance(&extractor);
    MediaInfo* info = nullptr;
    source->GetMediaInfo(&info);
    const double duration = info ? info->GetDuration() : 0;
    if (info) info->Release();
    long first = 0, last = 0;
    for (int i = 0; i < extractions; ++i) {
        extractor->SetMediaSource(source, i % 7 == 0 ? ModeAutomatic : ModeAtTime);
        // Scatters the times over the video: for 60 s, i = 1 gives 919 thousandths, or 55140 ms,
        // and i = 2 gives 838. As 7919 and 1000 share no factor, 1000 extractions visit each
        // thousandth once.
        extractor->SetTime(int32_t((duration * 1000.0) * ((i * 7919) % 1000) / 1000.0));
        IThumbnail* thumb = nullptr;
        if (extractor->GetThumbnail(&thumb) == S_OK) {
            const BITMAPINFOHEADER* header = nullptr;
            void* bits = nullptr;
            thumb->GetBitmap(&header, &bits);
            IThumbnail* copy = nullptr;
            // The copy is released at once, so a clone that leaks shows up as growth.
            if (thumb->Clone(&copy) == S_OK) copy->Release();
        }
        if (thumb) thumb->Release();
        // The baseline is taken after 100 extractions so that first-time allocations don't count
        // as growth. With fewer extractions it stays 0 and the growth printed is the whole
        // resident size.
        if (i == 99) first = ResidentKb();
        if ((i + 1) % 100 == 0) std::printf("extraction %d: rss %ld kB\n", i + 1, ResidentKb());
    }
    // Sampled while the extractor is still alive, like the baseline, so the two figures are
    // comparable.
    last = ResidentKb();
    extractor->Release();
    source->Release();
    std::printf("extractions: rss after 100 %ld kB, after %d %ld kB, growth %ld kB\n", first,
                extractions, last, last - first);
    return 0;
}
