// The FFmpeg media source on every clip of the table: sequential reading
// against ffprobe, frame-accurate seeks against sequential reading, and the
// 4:2:0 planes against ffmpeg's own conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "clips.h"

namespace {

using ft::TestClip;

class ClipTest : public testing::TestWithParam<TestClip> {
protected:
    void SetUp() override {
        path = ft::ClipPath(GetParam());
        // Two decoder threads: the frame-threaded path, without refilling
        // a pipeline as deep as this machine's core count after every seek.
        source = ft::Open(path, 2, &openResult);
        ASSERT_EQ(openResult, S_OK) << path;
    }
    std::string path;
    HRESULT openResult = E_FAIL;
    ft::Source source;
};

TEST_P(ClipTest, SequentialReadMatchesFfprobe) {
    const TestClip& clip = GetParam();
    EXPECT_EQ(source->GetCurrentFrame(), nullptr) << "no frame before the first read";
    EXPECT_EQ(source->GetReadPosition(), -1);

    const ft::Decoded d = ft::ReadAll(source.get());
    const ft::Probe probe = ft::ProbeFrames(path);
    const long expected = probe.frameCount;
    ASSERT_GT(expected, 0);
    ASSERT_EQ(long(d.sums.size()), expected);
    EXPECT_EQ(source->ReadNextFrame(), 0) << "the end stays the end";
    EXPECT_EQ(source->GetCurrentFrame(), nullptr);

    for (size_t i = 0; i < d.positions.size(); ++i)
        ASSERT_EQ(d.positions[i], double(i)) << "frame " << i;
    EXPECT_EQ(d.timestamps[0], 0) << "positions count from the first frame";

    // Frame times agree with ffprobe's, relative to the first frame; a
    // stream without any follows the frame rate.
    std::vector<double> times = probe.times;
    ASSERT_EQ(times.size(), d.timestamps.size());
    if (clip.untimed) {
        for (size_t i = 0; i < times.size(); ++i) {
            EXPECT_TRUE(std::isnan(times[i])) << "ffprobe has a time for frame " << i;
            times[i] = double(i) / 25.0;
        }
    }
    ASSERT_FALSE(std::isnan(times[0]));
    for (size_t i = 0; i < times.size(); ++i) {
        if (!std::isnan(times[i])) {
            EXPECT_NEAR(double(d.timestamps[i]), (times[i] - times[0]) * 1e6, 2.0) << "frame " << i;
        }
    }

    MediaInfo* info = nullptr;
    ASSERT_EQ(source->GetMediaInfo(&info), S_OK);
    ASSERT_NE(info, nullptr);
    const VideoFormat* format = info->GetVideoFormat();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->frameRate, 25.0);
    EXPECT_EQ(format->width, clip.width);
    EXPECT_EQ(format->height, clip.height);
    EXPECT_EQ(info->GetWidth(), clip.width);
    EXPECT_EQ(info->GetHeight(), clip.height);
    EXPECT_NEAR(info->GetStartTime(), times[0], 1e-6);
    if (clip.offsetStart) {
        EXPECT_GE(info->GetStartTime(), 1.0);
    }
    // The duration spans the frames, give or take one; counted exactly
    // where nothing else tells it.
    EXPECT_NEAR(info->GetDuration(), double(expected) / 25.0, 1.0 / 25.0 + 1e-9);
    if (clip.untimed) {
        EXPECT_DOUBLE_EQ(info->GetDuration(), double(expected) / 25.0);
        EXPECT_EQ(info->GetFrameCount(), expected);
    }
    EXPECT_EQ(info->Release(), 0u);
}

TEST_P(ClipTest, FramesAreFourTwoZeroOfTheClipSize) {
    const TestClip& clip = GetParam();
    ASSERT_GT(source->ReadNextFrame(), 0);
    const VideoFrame* f = source->GetCurrentFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->width, clip.width);
    EXPECT_EQ(f->height, clip.height);
    EXPECT_GE(f->yStride, clip.width);
    EXPECT_GE(f->uStride, (clip.width + 1) / 2);
    EXPECT_GE(f->vStride, (clip.width + 1) / 2);
    EXPECT_NE(f->y, nullptr);
    EXPECT_NE(f->u, nullptr);
    EXPECT_NE(f->v, nullptr);
    EXPECT_EQ(f->alpha, nullptr);
    EXPECT_EQ(f->tag0, 2);
    EXPECT_EQ(f->tag1, 1);
    EXPECT_EQ(f->tag2, 2);
    EXPECT_EQ(f->timestamp, 0);
    EXPECT_EQ(f->timestampEnd, 40000);
}

// The planes, as the first frames come, against ffmpeg converting the same
// frames to 8-bit 4:2:0 with the same scaler settings.
TEST_P(ClipTest, PlanesMatchFfmpegConversion) {
    const TestClip& clip = GetParam();
    constexpr int kFrames = 5;
    const std::string raw = ft::WorkDir() + "/reference-" + clip.name + ".yuv";
    ASSERT_TRUE(ft::Run(ft::Ffmpeg() + " -nostdin -v error -y -i " + ft::Quote(path) +
                        " -map 0:v -frames:v " + std::to_string(kFrames) +
                        " -sws_flags bilinear -pix_fmt " + clip.reference + " -f rawvideo " +
                        ft::Quote(raw)));
    const std::string bytes = ft::ReadBytes(raw);
    std::remove(raw.c_str());
    const int w = clip.width, h = clip.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t frameSize = size_t(w) * h + 2 * size_t(cw) * ch;
    ASSERT_EQ(bytes.size(), frameSize * kFrames);

    for (int i = 0; i < kFrames; ++i) {
        ASSERT_GT(source->ReadNextFrame(), 0);
        const VideoFrame& f = *source->GetCurrentFrame();
        const auto* ref = reinterpret_cast<const uint8_t*>(bytes.data()) + frameSize * i;
        struct Plane {
            const uint8_t* data;
            int stride, width, rows;
        } planes[3] = {{f.y, f.yStride, w, h}, {f.u, f.uStride, cw, ch}, {f.v, f.vStride, cw, ch}};
        for (int p = 0; p < 3; ++p) {
            long mismatches = 0;
            for (int y = 0; y < planes[p].rows; ++y)
                for (int x = 0; x < planes[p].width; ++x)
                    mismatches += planes[p].data[size_t(y) * planes[p].stride + x] !=
                                  ref[size_t(y) * planes[p].width + x];
            EXPECT_EQ(mismatches, 0) << "frame " << i << " plane " << p;
            ref += size_t(planes[p].width) * planes[p].rows;
        }
    }
}

// Seeks land on exactly the frame sequential reading gives for the time,
// and reading on from there continues the sequence.
TEST_P(ClipTest, SeeksMatchSequentialReading) {
    const ft::Decoded d = ft::ReadAll(source.get());
    ASSERT_GT(d.sums.size(), 2u);
    const double last = double(d.timestamps.back()) / 1e6;

    auto check = [&](double seconds) {
        SCOPED_TRACE(testing::Message() << "seek to " << seconds);
        // The first frame at or after the position; a few microseconds of
        // slack around frame times where the µs timestamps are rounded.
        const double us = seconds * 1e6;
        size_t i = 0;
        while (i < d.timestamps.size() && double(d.timestamps[i]) < us) ++i;
        const HRESULT hr = source->Seek(seconds, 1);
        const VideoFrame* f = source->GetCurrentFrame();
        if (i == d.timestamps.size()) {
            EXPECT_EQ(hr, S_FALSE);
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(source->GetFramePosition(), -1.0);
            EXPECT_EQ(source->ReadNextFrame(), 0);
            return;
        }
        EXPECT_EQ(hr, S_OK);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(ft::Checksum(*f), d.sums[i]) << "frame " << i;
        EXPECT_EQ(source->GetFramePosition(), d.positions[i]);
        EXPECT_EQ(source->GetReadPosition(), int64_t(d.positions[i]));
        EXPECT_EQ(f->timestamp, d.timestamps[i]);
        if (i + 1 < d.sums.size()) {
            ASSERT_GT(source->ReadNextFrame(), 0);
            EXPECT_EQ(ft::Checksum(*source->GetCurrentFrame()), d.sums[i + 1])
                << "after frame " << i;
            EXPECT_EQ(source->GetFramePosition(), d.positions[i + 1]);
        }
    };

    std::mt19937 random(20240611u);
    std::uniform_real_distribution<double> anywhere(-0.3, last + 0.3);
    for (int k = 0; k < 50; ++k) {
        double t = anywhere(random);
        // Keep clear of frame times, where µs rounding would blur the answer.
        bool nearFrame = false;
        for (int64_t ts : d.timestamps) nearFrame |= std::fabs(double(ts) - t * 1e6) < 5.0;
        if (!nearFrame) check(t);
    }
    // Exactly at frame times, as n x 40 ms in seconds, and just before.
    std::uniform_int_distribution<size_t> frame(0, d.sums.size() - 1);
    for (int k = 0; k < 10; ++k) {
        const size_t n = frame(random);
        check(double(int64_t(n) * 40) / 1000.0);
        check(double(int64_t(n) * 40 - 1) / 1000.0);
    }
    check(-5.0);
    check(0.0);
    check(last);
    check(last + 0.001);
    check(1e300);
    check(-INFINITY);
}

std::string ClipName(const testing::TestParamInfo<TestClip>& info) {
    std::string name = info.param.name;
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Clips, ClipTest, testing::ValuesIn(ft::Clips()), ClipName);

}  // namespace
