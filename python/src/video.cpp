/*
 * Opens a video through the FFmpeg source, copies its properties into info_ and takes single
 * frames from it. The constructor either ends with a usable duration and frame rate or throws, so
 * later calls can rely on both. Use claims the video for one caller through busy_, after which
 * TakePicture can work without the GIL and report by result code instead of exceptions. Two
 * helpers convert milliseconds to frame numbers in integer arithmetic.
 */
#include "video.h"

#include <pybind11/pybind11.h>

#include <climits>
#include <cmath>
#include <stdexcept>

#include "common/utf.h"
#include "errors.h"
#include "rylscene/ffmpeg_source.h"
#include "rylscene/rylscene.h"

namespace py = pybind11;

namespace rylpy {

// Rounds down: at 30000/1001 frames per second, 1000 ms gives 30000000 / 1001000, which is frame
// 29.
int64_t FrameAt(int64_t ms, int64_t num, int64_t den) {
    if (num <= 0 || den <= 0) return 0;
    // 128-bit product: a long file at a high rate overflows 64 bits.
    const __int128 p = static_cast<__int128>(ms) * num;
    const __int128 d = static_cast<__int128>(den) * 1000;
    __int128 q = p / d;
    // C++ division rounds toward zero, so a negative time needs one step down: -1 ms at 25/1 gives
    // -1, not 0.
    if (p % d != 0 && p < 0) --q;
    return static_cast<int64_t>(q);
}

int64_t FirstFrameFrom(int64_t ms, int64_t num, int64_t den) {
    if (num <= 0 || den <= 0 || ms <= 0) return 0;
    const __int128 p = static_cast<__int128>(ms) * num;
    const __int128 d = static_cast<__int128>(den) * 1000;
    // Adding d - 1 rounds up: at 25/1, 40 ms is exactly frame 1, while 41 ms gives frame 2.
    return static_cast<int64_t>((p + d - 1) / d);
}

Video::Video(const std::string& path) : path_(path) {
    const auto wide = ryl::utf::ToUtf16(path, ryl::utf::Policy::Strict);
    if (!wide) throw py::value_error("the file name is not valid UTF-8");
    HRESULT hr;
    HRESULT infoHr = S_OK;
    const VideoFormat* format = nullptr;
    // Declared outside the block, like the result codes, because the checks that follow need them
    // with the GIL held again.
    ryl::ComPtr<MediaInfo> mediaInfo;
    {
        py::gil_scoped_release nogil;
        // Decoding runs a few frames ahead of a detection's analysis; a
        // picture taken after a seek costs at most those few frames more.
        RylFFmpegSourceOptions options{};
        options.size = sizeof options;
        options.flags = RYL_FFMPEG_READ_AHEAD;
        hr = RylOpenFFmpegSource(reinterpret_cast<const WCHAR*>(wide->c_str()), &options,
                                 source_.Put());
        if (hr == S_OK && source_) {
            infoHr = source_->GetMediaInfo(mediaInfo.Put());
            // Reading the properties accepts any non-negative code, whereas opening the file must
            // return exactly S_OK.
            if (infoHr >= 0 && mediaInfo) format = mediaInfo->GetVideoFormat();
        }
    }
    if (hr != S_OK || !source_) ThrowOpenError(hr != S_OK ? hr : E_FAIL, path);
    if (infoHr < 0 || !mediaInfo) {
        ThrowLibraryError("cannot read the properties of '" + path + "'",
                          infoHr < 0 ? infoHr : E_FAIL, path);
    }
    if (!format) ThrowOpenError(RYL_E_NO_VIDEO, path);
    info_.width = format->width;
    info_.height = format->height;
    info_.frameRate = format->frameRate;
    if (format->frameRateNum > 0 && format->frameRateDen > 0) {
        info_.rateNum = format->frameRateNum;
        info_.rateDen = format->frameRateDen;
    } else if (std::isfinite(format->frameRate) && format->frameRate > 0) {
        // Without a usable fraction, the rate is kept in millionths: 29.97 becomes
        // 29970000/1000000. If this branch does not apply either, rateNum stays 0 and the check
        // below raises.
        info_.rateNum = std::llround(format->frameRate * 1000000.0);
        info_.rateDen = 1000000;
    }
    info_.frameCount = format->frameCount;
    info_.durationSeconds = mediaInfo->GetDuration();
    if (!std::isfinite(info_.durationSeconds) || info_.durationSeconds < 0 ||
        !(info_.frameRate > 0) || info_.rateNum <= 0) {
        ThrowLibraryError("'" + path + "' has no usable duration or frame rate", E_FAIL, path);
    }
    // Adding a half before the cast rounds to the nearest millisecond, which works because
    // negative durations were rejected above: 2.0006 s gives 2001.
    info_.durationMs = static_cast<int64_t>(info_.durationSeconds * 1000.0 + 0.5);
}

Video::Use::Use(Video& video) : video_(video) {
    // The exchange tests and sets the flag in one step, so of two callers arriving together only
    // one sees false.
    if (video.busy_.exchange(true)) {
        throw std::runtime_error("the video is in use by another call; open it once per thread");
    }
    if (!video.source_) {
        // A constructor that throws gets no destructor call, so the flag must be cleared by hand
        // or the video would stay busy for good.
        video.busy_ = false;
        throw py::value_error("the video is closed");
    }
}

HRESULT Video::TakePicture(std::optional<int64_t> ms, Picture& out, std::string& error) {
    if (!source_) return E_FAIL;
    // A new extractor for each call means that no mode or time carries over from an earlier
    // picture.
    ryl::ComPtr<IRylThumbnailExtractor> extractor;
    HRESULT hr = CreateRylThumbExtractorInstance(extractor.Put());
    if (hr != S_OK || !extractor) return hr != S_OK ? hr : E_FAIL;
    hr = extractor->SetMediaSource(source_.Get(), ms ? ModeAtTime : ModeAutomatic);
    if (hr == S_OK && ms) {
        // SetTime takes 32 bits, so a larger value is refused here instead of being cut to a
        // different time.
        if (*ms < INT32_MIN || *ms > INT32_MAX) return E_INVALIDARG;
        hr = extractor->SetTime(static_cast<int32_t>(*ms));
    }
    ryl::ComPtr<IThumbnail> thumb;
    if (hr == S_OK) hr = extractor->GetThumbnail(thumb.Put());
    if (hr != S_OK || !thumb) return hr != S_OK ? hr : E_FAIL;
    return PictureFromThumbnail(thumb.Get(), out, error);
}

}  // namespace rylpy
