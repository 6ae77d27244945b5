#include "ffmpeg_log.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli.h"
#include "rylscene/ffmpeg_source.h"

namespace cli {

FFmpegLog::FFmpegLog(LogMode mode, std::string subject)
    : mode_(mode),
      subject_(std::move(subject)),
#ifdef _WIN32
      terminal_(_isatty(_fileno(stderr)) != 0) {
#else
      terminal_(isatty(STDERR_FILENO) != 0) {
#endif
    switch (mode_) {
        case LogMode::Quiet:
            RylFFmpegSetLogHandler(RYL_FFMPEG_LOG_QUIET, nullptr, nullptr);
            break;
        case LogMode::Summary:
            // Problems only: decoder banners and stream notes say nothing
            // about the result.
            RylFFmpegSetLogHandler(RYL_FFMPEG_LOG_WARNING, OnLine, this);
            break;
        case LogMode::Verbose:
            RylFFmpegSetLogHandler(RYL_FFMPEG_LOG_INFO, OnLine, this);
            break;
    }
}

FFmpegLog::~FFmpegLog() {
    // Once this returns no call of OnLine is running.
    RylFFmpegSetLogHandler(RYL_FFMPEG_LOG_QUIET, nullptr, nullptr);
    if (mode_ != LogMode::Summary || count_ == 0) return;
    Warning("FFmpeg reported " + std::to_string(count_) + (count_ == 1 ? " problem" : " problems") +
            " reading " + Quoted(subject_) + (count_ == 1 ? ": " : ", the first: ") + first_ +
            (count_ == 1 ? "" : " (--verbose shows them all)"));
}

void FFmpegLog::OnLine(void* user, int32_t, const char* line) {
    auto* self = static_cast<FFmpegLog*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->mode_ == LogMode::Verbose) {
        // On a terminal the line takes the place of the progress bar, which
        // is drawn again at its next update.
        std::fprintf(stderr, "%srylscene: ffmpeg: %s\n", self->terminal_ ? "\r\x1b[K" : "", line);
        return;
    }
    if (self->count_++ == 0) self->first_ = line;
}

}  // namespace cli
