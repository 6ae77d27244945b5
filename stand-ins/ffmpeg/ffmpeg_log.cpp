// RylFFmpegSetLogHandler: FFmpeg's log routed to the host, line by line.
// FFmpeg logs from any thread (decoder threads included), so the state is
// an atomic level, read first and alone on every call, and the handler
// under a reader-writer lock that handler calls share and a change takes
// whole: once a change returns, no call of the former handler is running.
// Our callback is given to FFmpeg once and stays (FFmpeg's own pointer is
// no atomic); without a handler it passes lines on to FFmpeg's default.
#include "rylscene/ffmpeg_source.h"

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

struct LogState {
    std::atomic<int> level{AV_LOG_INFO};
    std::shared_mutex lock;
    RylFFmpegLogHandler handler = nullptr;
    void* user = nullptr;
};

// Never destroyed: decoder threads of a source still alive at exit may log
// after static destructors have run.
LogState& State() {
    static LogState* state = new LogState;
    return *state;
}

// Per thread: the line being put together from FFmpeg's pieces (a message
// may come in several calls, or hold several lines), and FFmpeg's own
// "start of a line" flag for its prefix.
struct LineBuffer {
    char text[1024];
    size_t length = 0;
    int level = AV_LOG_TRACE;
    int printPrefix = 1;
};
thread_local LineBuffer tlsLine;
thread_local bool tlsInHandler = false;

void Deliver(LineBuffer& line) {
    line.text[line.length] = '\0';
    LogState& state = State();
    std::shared_lock<std::shared_mutex> hold(state.lock);
    if (state.handler && line.level <= state.level.load(std::memory_order_relaxed)) {
        tlsInHandler = true;
        state.handler(state.user, line.level, line.text);
        tlsInHandler = false;
    }
    line.length = 0;
    line.level = AV_LOG_TRACE;
}

void Route(void* context, int level, const char* format, va_list args) {
    // Levels may carry a colour in their second byte.
    const int severity = level >= 0 ? (level & 0xff) : level;
    LogState& state = State();
    if (severity > state.level.load(std::memory_order_relaxed)) return;
    if (tlsInHandler) return;  // a handler that makes FFmpeg log
    bool toDefault;
    {
        std::shared_lock<std::shared_mutex> hold(state.lock);
        toDefault = state.handler == nullptr;
    }
    if (toDefault) {
        av_log_default_callback(context, level, format, args);
        return;
    }
    LineBuffer& line = tlsLine;
    char piece[1024];
    const int whole =
        av_log_format_line2(context, level, format, args, piece, sizeof piece, &line.printPrefix);
    // A message cut to fit has lost its end, newline included; the newline
    // is nearly always the format's last character.
    const size_t formatLength = std::strlen(format);
    const bool cutLineEnd =
        whole >= int(sizeof piece) && formatLength > 0 && format[formatLength - 1] == '\n';
    for (const char* p = piece; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\n') {
            if (severity < line.level) line.level = severity;
            Deliver(line);
            continue;
        }
        if (line.length + 1 >= sizeof line.text) continue;  // cut to fit
        if (severity < line.level) line.level = severity;
        // Names and tags from the file reach the text: no control
        // character gets through to a terminal.
        line.text[line.length++] = (c < 0x20 || c == 0x7f) ? '?' : char(c);
    }
    if (cutLineEnd) {
        if (severity < line.level) line.level = severity;
        Deliver(line);
        line.printPrefix = 1;
    }
}

}  // namespace

extern "C" RYL_FFMPEG_SOURCE_API HRESULT RylFFmpegSetLogHandler(int32_t level,
                                                                RylFFmpegLogHandler handler,
                                                                void* user) {
    if (level < RYL_FFMPEG_LOG_QUIET || level > RYL_FFMPEG_LOG_TRACE) return E_INVALIDARG;
    // From inside a handler the change would wait for that very call.
    if (tlsInHandler) return E_FAIL;
    LogState& state = State();
    std::unique_lock<std::shared_mutex> hold(state.lock);
    state.handler = handler;
    state.user = handler ? user : nullptr;
    state.level.store(level, std::memory_order_relaxed);
    // FFmpeg's own level as well: some of its code skips building messages
    // nobody will see.
    av_log_set_level(level);
    static const bool installed = (av_log_set_callback(&Route), true);
    (void)installed;
    return S_OK;
}
