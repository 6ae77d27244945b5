// FFmpeg's own log (damaged data, decoder banners) through the tool instead
// of straight to stderr: nothing with --quiet, one summarising warning by
// default, every line with --verbose.
#ifndef RYLSCENE_CLI_FFMPEG_LOG_H
#define RYLSCENE_CLI_FFMPEG_LOG_H

#include <cstdint>
#include <mutex>
#include <string>

namespace cli {

enum class LogMode { Quiet, Summary, Verbose };

// Takes FFmpeg's log for the lifetime of the object (one at a time).
class FFmpegLog {
public:
    // subject names what is read in the summary, e.g. the video's name.
    FFmpegLog(LogMode mode, std::string subject);
    FFmpegLog(const FFmpegLog&) = delete;
    FFmpegLog& operator=(const FFmpegLog&) = delete;
    // Silences the log, then gives the summary, if there is anything to
    // summarise.
    ~FFmpegLog();

private:
    static void OnLine(void* user, int32_t level, const char* line);

    const LogMode mode_;
    const std::string subject_;
    const bool terminal_;
    std::mutex mutex_;
    int64_t count_ = 0;
    std::string first_;
};

}  // namespace cli

#endif
