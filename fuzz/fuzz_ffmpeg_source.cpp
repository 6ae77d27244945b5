// The FFmpeg media source on arbitrary bytes, through a file in the
// temporary folder: open (probe), media info, every frame up to a budget,
// a few seeks with a frame or two after each. Every frame handed out is
// well-formed and every byte of its planes readable; histograms are built
// from it as the detection run builds them. Frames come upright or as
// stored, by one bit of the input; FFmpeg's log goes through the source's
// log handler, which checks every line it is given.
//
// Budgets per input, as FFmpeg's own decoder fuzzer keeps them: frames of at
// most 4096 x 4096 pixels in area (maxPixels), one decoding thread, a deadline on every
// call, a frame budget, and a time budget for the whole input.
#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <cmath>

#include "fuzz/fuzz_common.h"
#include "rylscene/ffmpeg_source.h"
#include "scene/histogram.h"

namespace {

constexpr int kFrameBudget = 120;
constexpr int kFramesAfterSeek = 3;
constexpr auto kTimeBudget = std::chrono::seconds(4);

uint32_t ReadAll(const uint8_t* plane, int32_t stride, int32_t width, int32_t rows) {
    uint32_t sum = 0;
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* row = plane + static_cast<ptrdiff_t>(r) * stride;
        for (int32_t x = 0; x < width; ++x) sum += row[x];
    }
    return sum;
}

// A frame as the contract describes it: three 8-bit 4:2:0 planes of a size
// within the cap, rows at least as long as the picture, no alpha.
void CheckFrame(const VideoFrame* f, int32_t* histogram) {
    FUZZ_CHECK(f->y != nullptr && f->u != nullptr && f->v != nullptr);
    // The source caps the area (maxPixels), not each side.
    FUZZ_CHECK(f->width > 0 && f->height > 0);
    FUZZ_CHECK(static_cast<int64_t>(f->width) * f->height <=
               int64_t{fuzz::kMaxSide} * fuzz::kMaxSide);
    const int32_t cw = (f->width + 1) / 2;
    const int32_t ch = (f->height + 1) / 2;
    FUZZ_CHECK(f->yStride >= f->width && f->uStride >= cw && f->vStride >= cw);
    FUZZ_CHECK(f->alpha == nullptr);
    FUZZ_CHECK(f->tag0 == 2 && f->tag1 == 1 && f->tag2 == 2);
    uint32_t sum = ReadAll(f->y, f->yStride, f->width, f->height);
    sum += ReadAll(f->u, f->uStride, cw, ch);
    sum += ReadAll(f->v, f->vStride, cw, ch);
    (void)sum;
    memset(histogram, 0, sizeof(int32_t) * kHistogramBins);
    FUZZ_CHECK(BuildLumaHistogram(*f, histogram));
}

// A line as RylFFmpegSetLogHandler promises it: terminated within 1023
// bytes, no control character.
void CheckLogLine(void*, int32_t level, const char* line) {
    FUZZ_CHECK(line != nullptr);
    FUZZ_CHECK(level <= RYL_FFMPEG_LOG_INFO);
    size_t n = 0;
    for (; line[n] != '\0'; ++n) {
        FUZZ_CHECK(n < 1023);
        FUZZ_CHECK(static_cast<unsigned char>(line[n]) >= 0x20 && line[n] != 0x7f);
    }
}

class Budget {
public:
    bool Spent() const { return std::chrono::steady_clock::now() - start_ > kTimeBudget; }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Reads up to `count` frames; each one current and well-formed. False once
// the source says there are no more.
bool ReadFrames(MediaSource* source, int count, const Budget& budget, int32_t* previous,
                int32_t* current, bool& havePrevious) {
    for (int i = 0; i < count && !budget.Spent(); ++i) {
        if (source->ReadNextFrame() <= 0) return false;
        const VideoFrame* f = source->GetCurrentFrame();
        FUZZ_CHECK(f != nullptr);
        CheckFrame(f, current);
        const double position = source->GetFramePosition();
        FUZZ_CHECK(!std::isnan(position));
        (void)source->GetReadPosition();
        if (havePrevious) (void)CompareHistograms(previous, current);
        memcpy(previous, current, sizeof(int32_t) * kHistogramBins);
        havePrevious = true;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    static const bool logRouted =
        RylFFmpegSetLogHandler(RYL_FFMPEG_LOG_INFO, &CheckLogLine, nullptr) == S_OK;
    FUZZ_CHECK(logRouted);
    static const std::string path = fuzz::TempPath("media");
    static const std::basic_string<WCHAR> widePath = fuzz::Wide(path);
    if (!fuzz::WriteFile(path, data, size)) return 0;

    RylFFmpegSourceOptions options{};
    options.size = sizeof options;
    options.threads = 1;
    options.maxPixels = int64_t{fuzz::kMaxSide} * fuzz::kMaxSide;
    options.deadlineMs = 1500;
    const uint8_t last = size > 0 ? data[size - 1] : 0;
    options.flags = ((last & 1) ? RYL_FFMPEG_ALLOW_NO_VIDEO : 0u) |
                    ((last & 2) ? RYL_FFMPEG_STORED_ORIENTATION : 0u);

    const Budget budget;
    MediaSource* source = nullptr;
    const HRESULT opened = RylOpenFFmpegSource(widePath.c_str(), &options, &source);
    if (opened != S_OK) {
        FUZZ_CHECK(source == nullptr);
        char text[256];
        FUZZ_CHECK(RylFFmpegSourceErrorText(opened, text, sizeof text) > 0);
        remove(path.c_str());
        return 0;
    }
    FUZZ_CHECK(source != nullptr);

    double duration = 0.0;
    MediaInfo* info = nullptr;
    if (source->GetMediaInfo(&info) == S_OK && info) {
        duration = info->GetDuration();
        const VideoFormat* format = info->GetVideoFormat();
        if (format) {
            FUZZ_CHECK(format->width > 0 && format->height > 0);
            FUZZ_CHECK(static_cast<int64_t>(format->width) * format->height <= options.maxPixels);
        }
        (void)info->GetFrameCount();
        (void)info->GetStartTime();
        (void)info->GetBitRate();
        const char* codec = info->GetCodecName();
        if (codec) (void)strlen(codec);
        (void)info->HasAudio();
        (void)info->GetDisplayAspect();
        info->Release();
    }
    // Nothing is current before the first read or seek.
    FUZZ_CHECK(source->GetCurrentFrame() == nullptr);

    static int32_t previous[kHistogramBins];
    static int32_t current[kHistogramBins];
    bool havePrevious = false;
    ReadFrames(source, kFrameBudget, budget, previous, current, havePrevious);

    const double finite = std::isfinite(duration) ? duration : 0.0;
    const double positions[] = {0.0, finite / 2, finite * 0.9, -1.0, finite + 10.0, NAN, 0.04};
    for (double at : positions) {
        if (budget.Spent()) break;
        const HRESULT hr = source->Seek(at, 1);
        const VideoFrame* f = source->GetCurrentFrame();
        if (std::isnan(at)) FUZZ_CHECK(hr != S_OK && f == nullptr);
        if (f) CheckFrame(f, current);
        havePrevious = false;
        ReadFrames(source, kFramesAfterSeek, budget, previous, current, havePrevious);
    }

    FUZZ_CHECK(source->Release() == 0);
    remove(path.c_str());
    return 0;
}
