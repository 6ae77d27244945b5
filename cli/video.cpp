/*
 * Turns a path into an open media source and a filled Video, the shared result that callers read.
 * The steps run in a fixed order: convert the name, open the source, ask it for its media info,
 * then copy and check the properties. The first step that fails prints one message naming the file
 * and returns kExitInput, leaving Video partly filled, so its fields count only after kExitOk.
 */
#include "video.h"

#include <cmath>

#include "cli.h"
#include "common/utf.h"
#include "rylscene/ffmpeg_source.h"
#include "text.h"

namespace cli {

int OpenVideo(const std::string& path, Video& video, bool readAhead) {
    video.path = path;
    const auto wide = ryl::utf::ToUtf16(path, ryl::utf::Policy::Strict);
    if (!wide) {
        Error("cannot open " + Quoted(path) + ": the file name is not valid UTF-8");
        return kExitInput;
    }
    RylFFmpegSourceOptions options{};
    options.size = sizeof options;
    if (readAhead) options.flags |= RYL_FFMPEG_READ_AHEAD;
    const HRESULT hr = RylOpenFFmpegSource(reinterpret_cast<const WCHAR*>(wide->c_str()), &options,
                                           video.source.Put());
    // Success codes other than S_OK are refused too.
    if (hr != S_OK || !video.source) {
        char text[256];
        RylFFmpegSourceErrorText(hr, text, sizeof text);
        Error("cannot open " + Quoted(path) + ": " +
              (text[0] ? std::string(text) : DescribeResult(hr)));
        return kExitInput;
    }
    ComPtr<MediaInfo> info;
    const HRESULT ihr = video.source->GetMediaInfo(info.Put());
    if (ihr < 0 || !info) {
        Error("cannot read the properties of " + Quoted(path) + ": " +
              DescribeResult(ihr < 0 ? ihr : E_FAIL));
        return kExitInput;
    }
    const VideoFormat* format = info->GetVideoFormat();
    if (!format) {
        Error(Quoted(path) + " has no video stream");
        return kExitInput;
    }
    video.width = format->width;
    video.height = format->height;
    video.frameRate = format->frameRate;
    // The exact fraction is preferred; otherwise the rate is scaled to millionths, so 12.5 becomes
    // 12500000/1000000.
    if (format->frameRateNum > 0 && format->frameRateDen > 0) {
        video.rateNum = format->frameRateNum;
        video.rateDen = format->frameRateDen;
    } else if (std::isfinite(format->frameRate) && format->frameRate > 0) {
        video.rateNum = std::llround(format->frameRate * 1000000.0);
        video.rateDen = 1000000;
    }
    video.frameCount = format->frameCount;
    video.durationSeconds = info->GetDuration();
    // Written as !(x > 0) so that a NaN rate is refused as well.
    if (!std::isfinite(video.durationSeconds) || video.durationSeconds < 0 ||
        !(video.frameRate > 0)) {
        Error(Quoted(path) + " has no usable duration or frame rate");
        return kExitInput;
    }
    // The cast truncates, so adding 0.5 rounds: 2.0006 s gives 2001.1, stored as 2001.
    video.durationMs = static_cast<int64_t>(video.durationSeconds * 1000.0 + 0.5);
    return kExitOk;
}

}  // namespace cli
