// FFmpeg's log routed through RylFFmpegSetLogHandler: lines to the host's
// handler and nothing on stderr, silence on request, FFmpeg's own printing
// back on request, and handler changes safe while decoder threads log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clips.h"

namespace {

struct Line {
    int32_t level;
    std::string text;
};

struct Collector {
    std::mutex mutex;
    std::vector<Line> lines;
    std::atomic<int> calls{0};
    static void Handle(void* user, int32_t level, const char* line) {
        auto* self = static_cast<Collector*>(user);
        self->calls++;
        std::lock_guard<std::mutex> lock(self->mutex);
        self->lines.push_back({level, line});
    }
};

// What the process writes to stderr while work runs.
template <class Work>
std::string Stderr(Work work) {
    const std::string path = ft::WorkDir() + "/stderr.txt";
    std::fflush(stderr);
    const int saved = dup(2);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(file, 2);
    close(file);
    work();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    const std::string text = ft::ReadBytes(path);
    std::remove(path.c_str());
    return text;
}

// FFmpeg's own printing at its usual level, as a host that never asked finds it.
class FFmpegLog : public testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(RylFFmpegSetLogHandler(RYL_FFMPEG_LOG_INFO, nullptr, nullptr), S_OK);
    }
    // An H.264 file with garbage in its middle: the decoder complains.
    static std::string Damaged() {
        const std::string path = ft::WorkDir() + "/log-damaged.mp4";
        const std::string clean = ft::WorkDir() + "/log-clean.mp4";
        EXPECT_TRUE(ft::Run(ft::Ffmpeg() +
                            " -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:"
                            "duration=2 -c:v libx264 -preset veryfast -g 50 " +
                            ft::Quote(clean)));
        std::string bytes = ft::ReadBytes(clean);
        std::mt19937 random(3);
        for (size_t at = bytes.size() / 2; at < bytes.size() / 2 + 2048; ++at)
            bytes[at] = char(random());
        ft::WriteBytes(path, bytes);
        std::remove(clean.c_str());
        return path;
    }
    static void ReadThrough(const std::string& path) {
        ft::Source s = ft::Open(path, 4);
        ASSERT_TRUE(s);
        ft::ReadAll(s.get());
    }
};

TEST_F(FFmpegLog, LinesGoToTheHandlerAndNoneToStderr) {
    const std::string damaged = Damaged();
    // As it stands without a handler: FFmpeg's own lines on stderr.
    EXPECT_NE(Stderr([&] { ReadThrough(damaged); }), "");

    Collector collector;
    ASSERT_EQ(RylFFmpegSetLogHandler(RYL_FFMPEG_LOG_WARNING, &Collector::Handle, &collector), S_OK);
    EXPECT_EQ(Stderr([&] { ReadThrough(damaged); }), "");
    ASSERT_FALSE(collector.lines.empty());
    for (const Line& line : collector.lines) {
        EXPECT_LE(line.level, RYL_FFMPEG_LOG_WARNING) << line.text;
        EXPECT_FALSE(line.text.empty());
        for (char c : line.text) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << line.text;
    }
    // FFmpeg's prefix: the context that logged.
    const std::string& first = collector.lines.front().text;
    EXPECT_TRUE(first.rfind("[", 0) == 0 && first.find(" @ 0x") != std::string::npos) << first;

    // Silence: no handler call, nothing on stderr.
    ASSERT_EQ(RylFFmpegSetLogHandler(RYL_FFMPEG_LOG_QUIET, nullptr, nullptr), S_OK);
    const int before = collector.calls.load();
    EXPECT_EQ(Stderr([&] { ReadThrough(damaged); }), "");
    EXPECT_EQ(collector.calls.load(), before);

    // FFmpeg's own printing again, at the level asked for.
    ASSERT_EQ(RylFFmpegSetLogHandler(RYL_FFMPEG_LOG_ERROR, nullptr, nullptr), S_OK);
    EXPECT_NE(Stderr([&] { ReadThrough(damaged); }), "");
    EXPECT_EQ(collector.calls.load(), before);
    std::remove(damaged.c_str());
}

// Pieces of a line make one line; several lines in one message make
// several; control characters never get through; the level is the most
// severe of the line's pieces.
TEST_F(FFmpegLog, LinesAreWholeAndClean) {
    Collector collector;
    ASSERT_EQ(RylFFmpegSetLogHandler(RYL_FFMPEG_LOG_INFO, &Collector::Handle, &collector), S_OK);
    av_log(nullptr, AV_LOG_INFO, "first half, ");
    av_log(nullptr, AV_LOG_WARNING, "second half\n");
    av_log(nullptr, AV_LOG_ERROR, "one\ntwo\n");
    av_log(nullptr, AV_LOG_ERROR, "bell\a escape\x1b[2J tab\t del\x7f end\n");
    av_log(nullptr, AV_LOG_VERBOSE, "below the level\n");
    av_log(nullptr, AV_LOG_ERROR, "%s\n", std::string(3000, 'x').c_str());
    ASSERT_EQ(collector.lines.size(), 5u);
    EXPECT_EQ(collector.lines[0].text, "first half, second half");
    EXPECT_EQ(collector.lines[0].level, RYL_FFMPEG_LOG_WARNING);
    EXPECT_EQ(collector.lines[1].text, "one");
    EXPECT_EQ(collector.lines[2].text, "two");
    EXPECT_EQ(collector.lines[2].level, RYL_FFMPEG_LOG_ERROR);
    EXPECT_EQ(collector.lines[3].text, "bell? escape?[2J tab? del? end");
    EXPECT_EQ(collector.lines[4].text.size(), 1023u);
}

TEST_F(FFmpegLog, BadCallsAreRefused) {
    EXPECT_EQ(RylFFmpegSetLogHandler(RYL_FFMPEG_LOG_QUIET - 1, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(RylFFmpegSetLogHandler(RYL_FFMPEG_LOG_TRACE + 1, nullptr, nullptr), E_INVALIDARG);
    // From inside a handler: refused, and the handler stays.
    struct Inside {
        std::atomic<HRESULT> result{S_OK};
        std::atomic<int> calls{0};
        static void Handle(void* user, int32_t, const char*) {
            auto* self = static_cast<Inside*>(user);
            self->calls++;
            self->result = RylFFmpegSetLogHandler(RYL_FFMPEG_LOG_QUIET, nullptr, nullptr);
        }
    } inside;
    ASSERT_EQ(RylFFmpegSetLogHandler(RYL_FFMPEG_LOG_ERROR, &Inside::Handle, &inside), S_OK);
    av_log(nullptr, AV_LOG_ERROR, "first\n");
    EXPECT_EQ(inside.result.load(), E_FAIL);
    av_log(nullptr, AV_LOG_ERROR, "second\n");
    EXPECT_EQ(inside.calls.load(), 2);
}

// Threads log all the time while the handler changes hands: once a change
// returns, the former handler is never called again, and no call of it is
// still under way (its data may go).
TEST_F(FFmpegLog, ChangesAreSafeWhileThreadsLog) {
    struct Owner {
        std::atomic<bool> retired{false};
        std::atomic<int> lateCalls{0};
        std::atomic<int> calls{0};
        static void Handle(void* user, int32_t, const char*) {
            auto* self = static_cast<Owner*>(user);
            self->calls++;
            if (self->retired.load()) self->lateCalls++;
        }
    };
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t)
        loggers.emplace_back([&] {
            while (!stop.load()) av_log(nullptr, AV_LOG_ERROR, "busy %d\n", 1);
        });
    std::vector<Owner> owners(50);
    for (Owner& owner : owners) {
        ASSERT_EQ(RylFFmpegSetLogHandler(RYL_FFMPEG_LOG_ERROR, &Owner::Handle, &owner), S_OK);
        while (owner.calls.load() == 0) std::this_thread::yield();
        ASSERT_EQ(RylFFmpegSetLogHandler(RYL_FFMPEG_LOG_QUIET, nullptr, nullptr), S_OK);
        owner.retired = true;
    }
    stop = true;
    for (std::thread& t : loggers) t.join();
    for (const Owner& owner : owners) EXPECT_EQ(owner.lateCalls.load(), 0);
}

}  // namespace
