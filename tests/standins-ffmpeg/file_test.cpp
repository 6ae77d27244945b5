// The FFmpeg media source reads the file it opened and checked, and nothing
// else: not a FIFO put at the name while it opens (which would block the
// open for ever), not whatever replaces the file afterwards when a seek
// has to start over from the top.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "clips.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs work; if it is still running after a grace period, opens the FIFO
// for writing, which lets an open blocked on it go on (and fail), so that a
// test of a hang fails instead of hanging. True when that was needed.
bool HungOnFifo(const std::string& fifo, const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::atomic<bool> hung{false};
    std::thread watchdog([&] {
        const auto start = Clock::now();
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (Clock::now() - start < std::chrono::seconds(10)) continue;
            // Succeeds only while a reader waits in its open.
            const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (w >= 0) {
                hung = true;
                close(w);
            }
        }
    });
    work();
    done = true;
    watchdog.join();
    return hung.load();
}

// A name that turns from a regular file into a FIFO and back, over and over,
// while opens go on: whichever the open meets, it returns at once. Before
// the open checked what it had opened, a FIFO that came between the check
// of the name and the open held the open for ever (the deadline does not
// cover it).
TEST(FFmpegSourceFile, FifoSwappedInWhileOpeningNeverHangs) {
    const std::string dir = ft::WorkDir();
    const std::string plain = dir + "/race-plain";
    const std::string fifo = dir + "/race-fifo";
    const std::string name = dir + "/race.mp4";
    ft::WriteBytes(plain, "not a video at all\n");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(link(plain.c_str(), name.c_str()), 0);

    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        const std::string next = name + ".next";
        for (bool toFifo = true; !stop.load(); toFifo = !toFifo) {
            std::remove(next.c_str());
            if (link((toFifo ? fifo : plain).c_str(), next.c_str()) == 0)
                std::rename(next.c_str(), name.c_str());  // atomic: the name always exists
        }
        std::remove(next.c_str());
    });
    int refused = 0, other = 0;
    const bool hung = HungOnFifo(fifo, [&] {
        for (int i = 0; i < 400; ++i) {
            const HRESULT hr = ft::OpenResult(name);
            (hr == RYL_E_NOT_MEDIA ? refused : other)++;
        }
    });
    stop = true;
    flipper.join();
    EXPECT_FALSE(hung) << "an open waited on the FIFO";
    EXPECT_EQ(refused, 400) << other << " opens gave another result";
    std::remove(name.c_str());
    std::remove(plain.c_str());
    std::remove(fifo.c_str());
}

// An open source whose file is then replaced: it reads on from the file it
// opened, also where a seek must start over from the top of the file (a
// raw stream, which has no times to seek by, always does). Before, the
// start over opened the name again, unchecked: it read the other video,
// waited for ever on a FIFO, or failed on a missing file.
TEST(FFmpegSourceFile, NameReplacedAfterOpenIsNotRead) {
    const std::string dir = ft::WorkDir();
    const std::string other = dir + "/other.h264";
    ASSERT_TRUE(ft::Run(ft::Ffmpeg() +
                        " -nostdin -v error -y -f lavfi -i smptebars=size=160x120:rate=25:"
                        "duration=2 -c:v libx264 -preset veryfast -g 10 " +
                        ft::Quote(other)));
    const std::string fifo = dir + "/replaced-fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The file the source opens: testsrc2, 2 s at 25 fps.
    const std::string made = dir + "/replaced-source.h264";
    ASSERT_TRUE(ft::Run(ft::Ffmpeg() +
                        " -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:"
                        "duration=2 -c:v libx264 -preset veryfast -g 10 " +
                        ft::Quote(made)));
    ft::Source reference = ft::Open(made);
    ASSERT_TRUE(reference);
    const ft::Decoded whole = ft::ReadAll(reference.get());
    ASSERT_EQ(whole.sums.size(), 50u);

    struct Case {
        const char* what;
        std::function<bool(const std::string&)> replace;
    } cases[] = {
        {"another video",
         [&](const std::string& n) { return rename(other.c_str(), n.c_str()) == 0; }},
        {"a FIFO", [&](const std::string& n) { return rename(fifo.c_str(), n.c_str()) == 0; }},
        {"nothing", [&](const std::string& n) { return unlink(n.c_str()) == 0; }},
    };
    const std::string name = dir + "/replaced.h264";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ft::WriteBytes(name, ft::ReadBytes(made));
        ft::Source s = ft::Open(name);
        ASSERT_TRUE(s);
        ASSERT_TRUE(c.replace(name));
        // Only a FIFO takes a writer without blocking; the watchdog must
        // not open a regular file.
        const bool toFifo = std::string(c.what) == "a FIFO";
        const bool hung = HungOnFifo(toFifo ? name : fifo, [&] {
            EXPECT_EQ(s->Seek(1.0, 1), S_OK);
            ASSERT_NE(s->GetCurrentFrame(), nullptr);
            EXPECT_EQ(ft::Checksum(*s->GetCurrentFrame()), whole.sums[25]);
            ASSERT_GT(s->ReadNextFrame(), 0);
            EXPECT_EQ(ft::Checksum(*s->GetCurrentFrame()), whole.sums[26]);
            EXPECT_EQ(s->Seek(0.0, 1), S_OK);
            ASSERT_NE(s->GetCurrentFrame(), nullptr);
            EXPECT_EQ(ft::Checksum(*s->GetCurrentFrame()), whole.sums[0]);
        });
        EXPECT_FALSE(hung) << "a seek waited on the FIFO";
        std::remove(name.c_str());
    }
    std::remove(made.c_str());
    std::remove(other.c_str());
    std::remove(fifo.c_str());
}

}  // namespace
