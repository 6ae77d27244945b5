// Thumbnails of a real video through the FFmpeg media source: the extractor
// hands out exactly the frame at the chosen (or automatic) time, converted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "rylscene/ffmpeg_source.h"
#include "thumbnail_helpers.h"

namespace {

using ryl::ComPtr;
using tt::Pixels;

// 3 s of 640 x 360 at 20 frames per second, losslessly coded so that every
// frame decodes the same way each time; every frame of testsrc2 differs.
class VideoThumbnail : public testing::Test {
protected:
    static void SetUpTestSuite() {
        video = new tt::TempFile("thumbnail-video.mkv");
        const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=20:duration=3 "
            "-pix_fmt yuv420p -c:v ffv1 '" +
            video->path + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ASSERT_TRUE(rt::FileExists(video->path));
    }
    static void TearDownTestSuite() {
        delete video;
        video = nullptr;
    }

    static MediaSource* Open() {
        RylFFmpegSourceOptions options{};
        options.size = sizeof options;
        options.threads = 1;  // keep sanitizer runs free of the decoder's threads
        MediaSource* source = nullptr;
        EXPECT_EQ(RylOpenFFmpegSource(video->Wide().c_str(), &options, &source), S_OK);
        return source;
    }

    // Every frame read in order from a fresh source, converted, by its
    // presentation time in microseconds: the reference that does not
    // depend on seeking.
    static std::map<int64_t, Pixels> DecodeAll() {
        std::map<int64_t, Pixels> frames;
        auto source = ComPtr<MediaSource>::Adopt(Open());
        if (!source) return frames;
        while (source->ReadNextFrame() > 0) {
            const VideoFrame* f = source->GetCurrentFrame();
            if (!f) break;
            frames[f->timestamp] = tt::Converted(*f);
        }
        return frames;
    }

    static tt::TempFile* video;
};

tt::TempFile* VideoThumbnail::video = nullptr;

TEST_F(VideoThumbnail, AtTimeAndAutomaticGiveTheFramesConverted) {
    const std::map<int64_t, Pixels> frames = DecodeAll();
    ASSERT_EQ(frames.size(), 60u);
    ASSERT_TRUE(frames.count(1500000));
    ASSERT_TRUE(frames.count(1000000));
    ASSERT_NE(frames.at(1500000), frames.at(1450000));  // the comparison can tell frames apart

    struct Case {
        const char* name;
        int32_t mode;
        int32_t timeMs;
        int64_t expectedUs;  // the frame the thumbnail must be
    };
    // Automatic: the video is shorter than 5 s, so a third of 3 s.
    for (const Case& c :
         {Case{"at 1.5 s", ModeAtTime, 1500, 1500000}, Case{"automatic", ModeAutomatic, 0, 1000000},
          Case{"past the end falls back to a third", ModeAtTime, 9000, 1000000}}) {
        SCOPED_TRACE(c.name);
        auto source = ComPtr<MediaSource>::Adopt(Open());
        ASSERT_TRUE(source);
        ComPtr<IRylThumbnailExtractor> extractor;
        ASSERT_EQ(CreateRylThumbExtractorInstance(extractor.Put()), S_OK);
        ASSERT_EQ(extractor->SetMediaSource(source.Get(), c.mode), S_OK);
        ASSERT_EQ(extractor->SetTime(c.timeMs), S_OK);
        ComPtr<IThumbnail> thumb;
        ASSERT_EQ(extractor->GetThumbnail(thumb.Put()), S_OK);

        int32_t w = 0, h = 0;
        ASSERT_EQ(thumb->GetSize(&w, &h), S_OK);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 360);
        const VideoFrame* current = source->GetCurrentFrame();
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(current->timestamp, c.expectedUs);
        EXPECT_TRUE(tt::PixelsOf(thumb.Get()) == frames.at(c.expectedUs));
    }
}

}  // namespace
