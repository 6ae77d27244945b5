// The FFmpeg media source's factory, its errors, damaged files, variable
// frame rate, the object model and the thread-safe read position.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "clips.h"
#include "support/test_support.h"

namespace {

// Opens good, bad and damaged files through the FFmpeg source and checks result codes, object
// lifetimes, frame order and seeking. Most frame tests read a clip to its end with ft::ReadAll,
// keep the checksums and positions, and compare a second source with them: other thread settings,
// reading ahead, a cut copy or a corrupted one. The shared clips are looked up by name here and
// only read; tests that need a broken or renamed file write a copy into the work directory. An
// unknown clip name fails the test and yields an empty entry, so the caller still has a valid
// reference.
const ft::TestClip& Clip(const char* name) {
    for (const ft::TestClip& c : ft::Clips())
        if (std::strcmp(c.name, name) == 0) return c;
    static ft::TestClip none{};
    ADD_FAILURE() << "no clip " << name;
    return none;
}

// Returns the path, so that a row of a case table can create its file in the same expression that
// names it.
std::string MakeFile(const std::string& name, const std::string& bytes) {
    const std::string path = ft::WorkDir() + "/" + name;
    ft::WriteBytes(path, bytes);
    return path;
}

// The buffer can be turned into a string without checking the returned length, because the text is
// cut to fit and always terminated.
std::string Text(HRESULT hr) {
    char buffer[256];
    RylFFmpegSourceErrorText(hr, buffer, sizeof buffer);
    return buffer;
}

TEST(FFmpegSourceOpen, BadFilesGiveTheirResults) {
    const std::string dir = ft::WorkDir();
    // The fixed seed makes the noise the same in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(64 * 1024, '\0');
    for (char& c : noise) c = char(random());
    const std::string wav = dir + "/tone.wav";
    ASSERT_TRUE(ft::Run(ft::Ffmpeg() + " -nostdin -v error -y -f lavfi -i sine=duration=1 " +
                        ft::Quote(wav)));
    const std::string png = dir + "/picture.png";
    ASSERT_TRUE(ft::Run(ft::Ffmpeg() +
                        " -nostdin -v error -y -f lavfi -i testsrc2=size=64x64 -frames:v 1 " +
                        ft::Quote(png)));
    const std::string video = ft::ClipPath(Clip("h264_bframes.mp4"));
    const std::string fifo = dir + "/fifo";
    // mkfifo fails when the name already exists, which is why the FIFO is removed at the end of
    // the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string locked = MakeFile("locked.mp4", ft::ReadBytes(video));
    // Permissions are dropped only after the content is written; the file itself is a playable
    // copy, so the open can fail on access alone.
    chmod(locked.c_str(), 0);
    // Root may read a file whatever its permission bits, so under root the locked copy is expected
    // to open.
    const bool root = geteuid() == 0;

    // Building the table also writes the files its rows name, so they all exist before the first
    // case is opened.
    struct Case {
        const char* what;
        std::string path;
        HRESULT expected;
    } cases[] = {
        {"missing file", dir + "/missing.mp4", RYL_E_FILE_NOT_FOUND},
        {"missing folder", dir + "/missing/clip.mp4", RYL_E_FILE_NOT_FOUND},
        {"file used as a folder", video + "/clip.mp4", RYL_E_FILE_NOT_FOUND},
        {"empty file", MakeFile("empty.mp4", ""), RYL_E_NOT_MEDIA},
        {"text", MakeFile("text.mp4", "this is not a video\n"), RYL_E_NOT_MEDIA},
        {"noise", MakeFile("noise.mkv", noise), RYL_E_NOT_MEDIA},
        {"folder", dir, RYL_E_NOT_MEDIA},
        {"FIFO (would block the open)", fifo, RYL_E_NOT_MEDIA},
        {"single picture", png, RYL_E_NOT_MEDIA},
        // Formats that open further files stay closed.
        {"playlist",
         MakeFile("list.m3u8",
                  "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3,\n" + video + "\n#EXT-X-ENDLIST\n"),
         RYL_E_NOT_MEDIA},
        {"concat script", MakeFile("list.ffconcat", "ffconcat version 1.0\nfile '" + video + "'\n"),
         RYL_E_NOT_MEDIA},
        {"audio only", wav, RYL_E_NO_VIDEO},
        {"unreadable", locked, root ? S_OK : RYL_E_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The text after << is evaluated only when the comparison fails, so a passing case opens
        // its file once.
        EXPECT_EQ(ft::OpenResult(c.path), c.expected) << Text(ft::OpenResult(c.path));
    }
    std::remove(fifo.c_str());
    std::remove(locked.c_str());
}

TEST(FFmpegSourceOpen, ArgumentsAreChecked) {
    const std::string video = ft::ClipPath(Clip("h264_bframes.mp4"));
    MediaSource* s = nullptr;
    // Without a place for the result the call is refused with E_POINTER, even though the path is
    // good.
    EXPECT_EQ(RylOpenFFmpegSource(rt::W(video).c_str(), nullptr, nullptr), E_POINTER);
    EXPECT_EQ(RylOpenFFmpegSource(nullptr, nullptr, &s), E_INVALIDARG);
    EXPECT_EQ(s, nullptr);
    // 0xD800 is the first half of a surrogate pair, and 'b' is not a second half, so the string is
    // not valid UTF-16.
    const WCHAR lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(RylOpenFFmpegSource(lone, nullptr, &s), E_INVALIDARG);
    const WCHAR empty[] = {0};
    EXPECT_EQ(RylOpenFFmpegSource(empty, nullptr, &s), E_INVALIDARG);

    RylFFmpegSourceOptions options{};  // size not set
    EXPECT_EQ(ft::OpenResult(video, &options), E_INVALIDARG);
    options.size = sizeof options;
    // The clip has 320 * 240 = 76800 pixels. A limit of 76799 refuses it and a limit of exactly
    // 76800 lets it in, so the limit is inclusive.
    options.maxPixels = 320 * 240 - 1;
    EXPECT_EQ(ft::OpenResult(video, &options), RYL_E_VIDEO_TOO_LARGE);
    options.maxPixels = 320 * 240;
    EXPECT_EQ(ft::OpenResult(video, &options), S_OK);
    // A limit of 0 does not refuse the clip, although its 76800 pixels are above it.
    options.maxPixels = 0;
    options.deadlineMs = -1;  // no deadline
    options.threads = 3;
    EXPECT_EQ(ft::OpenResult(video, &options), S_OK);
}

TEST(FFmpegSourceOpen, PathsAreUtf16AndNeverProtocols) {
    const std::string bytes = ft::ReadBytes(ft::ClipPath(Clip("h264_bframes.mp4")));
    // Accents, a character outside the BMP (a surrogate pair), and a colon
    // that must not be taken for a protocol name.
    for (const char* name :
         {"vid\xC3\xA9o \xE2\x98\x83 \xF0\x9D\x84\x9E.mp4", "file:clip.mp4", "pipe:0"}) {
        SCOPED_TRACE(name);
        const std::string path = MakeFile(name, bytes);
        // Starts as a failure, so the check below cannot pass on a value that was never written.
        HRESULT hr = E_FAIL;
        ft::Source s = ft::Open(path, 0, &hr);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(ft::ReadAll(s.get()).sums.size(), 75u);
        std::remove(path.c_str());
    }
    // A bare protocol URL is a file name like any other, and there is none.
    EXPECT_EQ(ft::OpenResult("http://127.0.0.1:9/x.mp4"), RYL_E_FILE_NOT_FOUND);
}

TEST(FFmpegSourceOpen, ErrorTextsAreClearAndDistinct) {
    EXPECT_EQ(Text(RYL_E_FILE_NOT_FOUND), "No such file or directory");
    // Collects the texts seen so far; insert reports false when a second code gives the same text.
    std::set<std::string> texts;
    const HRESULT codes[] = {RYL_E_FILE_NOT_FOUND,
                             RYL_E_ACCESS_DENIED,
                             RYL_E_READ_FAULT,
                             RYL_E_TIMEOUT,
                             RYL_E_NOT_MEDIA,
                             RYL_E_NO_VIDEO,
                             RYL_E_UNSUPPORTED_VIDEO,
                             RYL_E_VIDEO_TOO_LARGE,
                             RYL_E_NO_FRAMES,
                             E_OUTOFMEMORY,
                             E_INVALIDARG,
                             E_POINTER,
                             E_FAIL};
    for (HRESULT hr : codes) {
        const std::string t = Text(hr);
        EXPECT_FALSE(t.empty());
        EXPECT_TRUE(texts.insert(t).second) << t;
    }
    // A code without a text of its own is shown in hexadecimal.
    EXPECT_EQ(Text(HRESULT(0x8012ABCD)), "Error 0x8012ABCD");
    // Cut to fit, always terminated; the result tells the full length.
    char small[6];
    // Filled with 'x' so that a terminator found later must have been written by the call.
    std::memset(small, 'x', sizeof small);
    // The full text has 25 characters. Six bytes hold five of them, "No su", and the terminator,
    // while the result still says 25.
    EXPECT_EQ(RylFFmpegSourceErrorText(RYL_E_FILE_NOT_FOUND, small, sizeof small), 25u);
    EXPECT_STREQ(small, "No su");
    // A null buffer of size 0 is allowed and serves to ask for the length.
    EXPECT_EQ(RylFFmpegSourceErrorText(RYL_E_FILE_NOT_FOUND, nullptr, 0), 25u);
}

TEST(FFmpegSourceOpen, AudioOnlyFileOpensOnRequest) {
    const std::string wav = ft::WorkDir() + "/tone-2s.wav";
    ASSERT_TRUE(ft::Run(ft::Ffmpeg() + " -nostdin -v error -y -f lavfi -i sine=duration=2 " +
                        ft::Quote(wav)));
    RylFFmpegSourceOptions options{};
    options.size = sizeof options;
    // The same kind of file gives RYL_E_NO_VIDEO without this flag.
    options.flags = RYL_FFMPEG_ALLOW_NO_VIDEO;
    MediaSource* raw = nullptr;
    ASSERT_EQ(RylOpenFFmpegSource(rt::W(wav).c_str(), &options, &raw), S_OK);
    ft::Source s(raw);
    MediaInfo* info = nullptr;
    ASSERT_EQ(s->GetMediaInfo(&info), S_OK);
    EXPECT_EQ(info->GetVideoFormat(), nullptr);
    EXPECT_EQ(info->HasAudio(), 1);
    EXPECT_NEAR(info->GetDuration(), 2.0, 0.05);
    info->Release();
    // With no video there is no frame to land on: the seek answers S_FALSE rather than an error,
    // reading reports the end at once, and both positions stay at -1.
    EXPECT_EQ(s->Seek(0.0, 1), S_FALSE);
    EXPECT_EQ(s->GetCurrentFrame(), nullptr);
    EXPECT_EQ(s->ReadNextFrame(), 0);
    EXPECT_EQ(s->GetFramePosition(), -1.0);
    EXPECT_EQ(s->GetReadPosition(), -1);
    std::remove(wav.c_str());
}

TEST(FFmpegSourceObject, ReferencesAndInterfaces) {
    ft::Source s = ft::Open(ft::ClipPath(Clip("h264_bframes.mp4")));
    ASSERT_TRUE(s);
    // A fresh source has one reference, held by s, so AddRef gives 2 and Release takes it back to
    // 1.
    EXPECT_EQ(s->AddRef(), 2u);
    EXPECT_EQ(s->Release(), 1u);
    // Starts as a non-null value so that the call has to overwrite it; the refused query below
    // must set it to null.
    void* out = reinterpret_cast<void*>(1);
    ASSERT_EQ(s->QueryInterface(kIID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<IUnknown*>(s.get()));
    // QueryInterface added a reference. Left in place, it would keep the source alive after s lets
    // go.
    static_cast<IUnknown*>(out)->Release();
    const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(s->QueryInterface(other, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(s->QueryInterface(kIID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(s->GetMediaInfo(nullptr), E_POINTER);

    // Each GetMediaInfo hands out a new object with one reference, which
    // outlives the source.
    MediaInfo* a = nullptr;
    MediaInfo* b = nullptr;
    ASSERT_EQ(s->GetMediaInfo(&a), S_OK);
    ASSERT_EQ(s->GetMediaInfo(&b), S_OK);
    EXPECT_NE(a, b);
    EXPECT_EQ(b->Release(), 0u);
    EXPECT_EQ(a->AddRef(), 2u);
    EXPECT_EQ(a->Release(), 1u);
    EXPECT_STREQ(a->GetCodecName(), "h264");
    EXPECT_EQ(a->HasAudio(), 0);
    EXPECT_DOUBLE_EQ(a->GetDisplayAspect(), 320.0 / 240.0);
    EXPECT_EQ(a->GetVideoFormat()->frameRateNum, 25);
    EXPECT_EQ(a->GetVideoFormat()->frameRateDen, 1);
    EXPECT_EQ(a->GetFrameCount(), 75);
    // Drops the source while a is still held; the reads that follow show that the information does
    // not depend on it.
    s = ft::Source();
    EXPECT_NEAR(a->GetDuration(), 3.0, 1e-9);
    EXPECT_EQ(a->Release(), 0u);

    ft::Source t = ft::Open(ft::ClipPath(Clip("h264_bframes.mp4")));
    // NAN is refused before any frame becomes current, so the fresh source still has none.
    EXPECT_EQ(t->Seek(NAN, 1), E_INVALIDARG);
    EXPECT_EQ(t->GetCurrentFrame(), nullptr);
}

TEST(FFmpegSourceObject, ThreadCountDoesNotChangeFrames) {
    const std::string path = ft::ClipPath(Clip("h264_bframes.mp4"));
    ft::Source one = ft::Open(path, 1);
    ft::Source many = ft::Open(path, 0);
    ASSERT_TRUE(one && many);
    const ft::Decoded a = ft::ReadAll(one.get());
    const ft::Decoded b = ft::ReadAll(many.get());
    // Equal sums mean the same pixels in the same order, and equal positions mean the same
    // numbering.
    EXPECT_EQ(a.sums, b.sums);
    EXPECT_EQ(a.positions, b.positions);
}

// Decoding ahead of the reader hands out the same frames in the same
// order, on every kind of clip (converted, raw, offset), and a seek, the
// end of the stream and a seek back from it behave as without.
TEST(FFmpegSourceObject, ReadingAheadDoesNotChangeFrames) {
    for (const ft::TestClip& clip : ft::Clips()) {
        SCOPED_TRACE(clip.name);
        const std::string path = ft::ClipPath(clip);
        ft::Source plain = ft::Open(path);
        ft::Source ahead = ft::Open(path, 0, nullptr, RYL_FFMPEG_READ_AHEAD);
        ASSERT_TRUE(plain && ahead);
        const ft::Decoded a = ft::ReadAll(plain.get());
        const ft::Decoded b = ft::ReadAll(ahead.get());
        // Keeps two empty results from passing as equal, and makes sure that there is a middle
        // frame to seek to below.
        ASSERT_GT(a.sums.size(), 10u);
        EXPECT_EQ(a.sums, b.sums);
        EXPECT_EQ(a.positions, b.positions);
        EXPECT_EQ(a.timestamps, b.timestamps);
        // At the end it stays at the end.
        EXPECT_EQ(ahead->ReadNextFrame(), 0);
        EXPECT_EQ(ahead->GetCurrentFrame(), nullptr);

        // Back into the middle, from the end, then on in order.
        const size_t middle = a.sums.size() / 2;
        // Timestamps are in microseconds and Seek takes seconds. With 75 frames at 25 fps starting
        // at 0, the middle is frame 37, at 1480000 us or 1.48 s.
        const double at = double(a.timestamps[middle]) / 1e6;
        ASSERT_EQ(ahead->Seek(at, 1), S_OK);
        ASSERT_NE(ahead->GetCurrentFrame(), nullptr);
        EXPECT_EQ(ft::Checksum(*ahead->GetCurrentFrame()), a.sums[middle]);
        // Reads up to three frames on from the middle, to show that reading ahead restarts from
        // the place of the seek.
        for (size_t i = middle + 1; i < middle + 4 && i < a.sums.size(); ++i) {
            ASSERT_EQ(ahead->ReadNextFrame(), 1) << i;
            EXPECT_EQ(ft::Checksum(*ahead->GetCurrentFrame()), a.sums[i]) << i;
        }
        // A seek while frames are decoded ahead drops them.
        ASSERT_EQ(ahead->Seek(0.0, 1), S_OK);
        EXPECT_EQ(ft::Checksum(*ahead->GetCurrentFrame()), a.sums[0]);
        ASSERT_EQ(ahead->ReadNextFrame(), 1);
        EXPECT_EQ(ft::Checksum(*ahead->GetCurrentFrame()), a.sums[1]);
    }
    // Released while decoding ahead: the thread ends with the source.
    ft::Source early =
        ft::Open(ft::ClipPath(Clip("h264_bframes.mp4")), 0, nullptr, RYL_FFMPEG_READ_AHEAD);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->ReadNextFrame(), 1);
}

// A host may show progress from another thread while the worker reads.
TEST(FFmpegSourceObject, ReadPositionIsSafeFromAnotherThread) {
    ft::Source s = ft::Open(ft::ClipPath(Clip("h264_bframes.mp4")));
    ASSERT_TRUE(s);
    std::atomic<bool> done{false};
    std::atomic<bool> wentBack{false};
    std::atomic<bool> outOfRange{false};
    std::thread watcher([&] {
        // Holds the last real position. The value -1 means that there is none, so it is left out
        // of the comparison.
        int64_t before = -1;
        while (!done.load()) {
            const int64_t p = s->GetReadPosition();
            // The clip's 75 frames are numbered 0 to 74.
            if (p < -1 || p > 74) outOfRange = true;
            if (p != -1 && p < before) wentBack = true;
            if (p != -1) before = p;
        }
    });
    ASSERT_EQ(s->Seek(0.0, 1), S_OK);
    // Starts at 1 because the seek has already made the first frame current.
    int frames = 1;
    while (s->ReadNextFrame() > 0) ++frames;
    // Set before the join, since the watcher loops until it sees this flag.
    done = true;
    watcher.join();
    EXPECT_EQ(frames, 75);
    EXPECT_FALSE(wentBack);
    EXPECT_FALSE(outOfRange);
}

// Frames at 25 fps with a one-second hole after frame 24: numbers follow
// the clock, and a seek into the hole lands on the first frame after it.
TEST(FFmpegSourceFrames, VariableFrameRateFollowsTimestamps) {
    const std::string path = ft::WorkDir() + "/vfr.mkv";
    // Frames from 25 on are moved by 25 places: frame 24 stays at 24 / 25 = 0.96 s, and frame 25
    // goes to 50 / 25 = 2 s. Passthrough keeps these times; a constant output rate would fill the
    // hole with repeated frames.
    ASSERT_TRUE(ft::Run(ft::Ffmpeg() +
                        " -nostdin -v error -y -f lavfi -i testsrc2=size=160x90:rate=25:duration=2 "
                        "-vf \"setpts='(N+if(gte(N,25),25,0))/(25*TB)'\" -fps_mode passthrough "
                        "-c:v libx264 -preset veryfast -bf 2 -g 10 " +
                        ft::Quote(path)));
    ft::Source s = ft::Open(path);
    ASSERT_TRUE(s);
    MediaInfo* info = nullptr;
    ASSERT_EQ(s->GetMediaInfo(&info), S_OK);
    // The nominal rate is reported, not the average, which would be 50 frames / 3 s, about 16.7.
    EXPECT_EQ(info->GetVideoFormat()->frameRate, 25.0);
    // The last frame, number 49, is shown at 74 / 25 = 2.96 s and lasts 0.04 s, which gives 3 s.
    EXPECT_NEAR(info->GetDuration(), 3.0, 1e-6);
    info->Release();

    const ft::Decoded d = ft::ReadAll(s.get());
    ASSERT_EQ(d.positions.size(), 50u);
    for (size_t i = 0; i < 50; ++i) EXPECT_EQ(d.positions[i], double(i < 25 ? i : i + 25)) << i;

    EXPECT_EQ(s->Seek(1.5, 1), S_OK);
    // Position 50 is the 26th decoded frame, index 25 in d.sums, because the position counts the
    // hole as well.
    EXPECT_EQ(s->GetFramePosition(), 50.0);
    EXPECT_EQ(ft::Checksum(*s->GetCurrentFrame()), d.sums[25]);
    // A seek takes the first frame at or after the time, not the nearest: 0.97 s is only 0.01 s
    // past frame 24 and still goes on to 2 s, while exactly 0.96 s gives frame 24.
    EXPECT_EQ(s->Seek(0.97, 1), S_OK);
    EXPECT_EQ(s->GetFramePosition(), 50.0) << "frame 24 is at 0.96 s";
    EXPECT_EQ(s->Seek(0.96, 1), S_OK);
    EXPECT_EQ(s->GetFramePosition(), 24.0);
    std::remove(path.c_str());
}

// A truncated copy opens and ends early without an error; the frames it
// has are the original's.
TEST(FFmpegSourceDamage, TruncatedCopyEndsEarly) {
    // With faststart the MP4's index sits at the front. At the end of the file it would be lost in
    // the cut, and the copy could not be opened.
    const std::string faststart = ft::WorkDir() + "/faststart.mp4";
    ASSERT_TRUE(ft::Run(ft::Ffmpeg() + " -nostdin -v error -y -i " +
                        ft::Quote(ft::ClipPath(Clip("h264_bframes.mp4"))) +
                        " -c copy -movflags +faststart " + ft::Quote(faststart)));
    for (const std::string& original :
         {faststart, ft::ClipPath(Clip("h264_10bit.ts")), ft::ClipPath(Clip("h264_422_offset.mkv")),
          ft::ClipPath(Clip("vp9.webm")), ft::ClipPath(Clip("mpeg4_bframes.avi"))}) {
        SCOPED_TRACE(original);
        ft::Source full = ft::Open(original);
        ASSERT_TRUE(full);
        const ft::Decoded whole = ft::ReadAll(full.get());
        const std::string bytes = ft::ReadBytes(original);
        // Keeps the original's base name and extension, so vp9.webm becomes cut-vp9.webm.
        const std::string cut = ft::WorkDir() + "/cut-" + original.substr(original.rfind('/') + 1);
        ft::WriteBytes(cut, bytes.substr(0, bytes.size() * 6 / 10));

        HRESULT hr = E_FAIL;
        ft::Source s = ft::Open(cut, 0, &hr);
        ASSERT_EQ(hr, S_OK);
        const ft::Decoded part = ft::ReadAll(s.get());
        EXPECT_EQ(s->ReadNextFrame(), 0);
        // The bounds are loose because bytes are not spread evenly over frames: 60 % of the file
        // need not hold 60 % of them.
        EXPECT_GT(part.sums.size(), whole.sums.size() / 4);
        EXPECT_LT(part.sums.size(), whole.sums.size());
        // All but the last frames, which may come from a cut packet.
        for (size_t i = 0; i + 3 < part.sums.size(); ++i) {
            ASSERT_EQ(part.positions[i], double(i));
            EXPECT_EQ(part.sums[i], whole.sums[i]) << "frame " << i;
        }
        // Seeking into the missing part finds nothing, and back still works.
        s->Seek(double(whole.timestamps.back()) / 1e6, 1);
        EXPECT_EQ(s->Seek(0.0, 1), S_OK);
        ASSERT_NE(s->GetCurrentFrame(), nullptr);
        EXPECT_EQ(ft::Checksum(*s->GetCurrentFrame()), whole.sums[0]);
        // Lets go of the file before it is removed and written again under the same name.
        s = ft::Source();
        std::remove(cut.c_str());

        // Cut before the first frame: the open fails cleanly.
        ft::WriteBytes(cut, bytes.substr(0, 700));
        const HRESULT early = ft::OpenResult(cut);
        EXPECT_TRUE(early == RYL_E_NOT_MEDIA || early == RYL_E_NO_FRAMES || early == RYL_E_NO_VIDEO)
            << Text(early);
        std::remove(cut.c_str());
    }
    std::remove(faststart.c_str());
}

// Garbage in the middle of the stream: the damaged packets are skipped and
// the source reads on to the end.
TEST(FFmpegSourceDamage, CorruptMiddleIsSkipped) {
    // About 2 % of each file, a little before the middle.
    struct Case {
        // For the transport stream, 184 of each 188 bytes are overwritten in 8 packets, 1472 bytes
        // in all; the kept headers let the reader stay in step.
        const char* clip;
        size_t unit;    // bytes overwritten per unit...
        size_t header;  // ...after this many kept bytes
        size_t units;
    } cases[] = {
        {"h264_10bit.ts", 188, 4, 8},  // transport packets, headers kept
        {"h264_bframes.mp4", 512, 0, 4},
        {"h264_422_offset.mkv", 512, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        const std::string original = ft::ClipPath(Clip(c.clip));
        ft::Source full = ft::Open(original);
        ASSERT_TRUE(full);
        const ft::Decoded whole = ft::ReadAll(full.get());

        std::string bytes = ft::ReadBytes(original);
        // A fixed seed, so each run damages the file in the same way.
        std::mt19937 random(99);
        // Rounds 45 % of the size down to a whole unit. For 100000 bytes and units of 188, 45000 /
        // 188 gives 239, so the damage starts at 239 * 188 = 44932, on a packet boundary.
        const size_t from = bytes.size() * 45 / 100 / c.unit * c.unit;
        // The second condition stops at the last whole unit, so that nothing is written past the
        // end of the bytes.
        for (size_t at = from; at < from + c.units * c.unit && at + c.unit <= bytes.size();
             at += c.unit)
            for (size_t k = c.header; k < c.unit; ++k) bytes[at + k] = char(random());
        const std::string damaged = ft::WorkDir() + "/damaged-" + c.clip;
        ft::WriteBytes(damaged, bytes);

        ft::Source s = ft::Open(damaged);
        ASSERT_TRUE(s);
        const ft::Decoded part = ft::ReadAll(s.get());
        EXPECT_EQ(s->ReadNextFrame(), 0);
        EXPECT_GT(part.sums.size(), whole.sums.size() / 2);
        // Positions may skip over lost frames but must keep rising, so no frame is repeated or out
        // of order.
        for (size_t i = 1; i < part.positions.size(); ++i)
            EXPECT_GT(part.positions[i], part.positions[i - 1]);
        // The frames after the damage are the original's.
        ASSERT_FALSE(part.sums.empty());
        // The last frame has to match in content and in number, which shows that decoding
        // recovered and that lost frames did not shift the count.
        EXPECT_EQ(part.sums.back(), whole.sums.back());
        EXPECT_EQ(part.positions.back(), whole.positions.back());
        s = ft::Source();
        std::remove(damaged.c_str());
    }
}

}  // namespace
