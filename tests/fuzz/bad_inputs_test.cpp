// Bad inputs that the other folders' tests do not cover: every truncation of
// small video files, video the source cannot decode or convert, containers
// that claim frames beyond the size cap, BMP files whose size fields lie,
// and saving onto a path that names a directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/imaging.h"
#include "rylscene/ffmpeg_source.h"
#include "support/test_support.h"
#include "thumbnail/thumbnail_object.h"

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

bool Ffmpeg(const std::string& arguments) {
    const std::string command =
        std::string(RYL_FFMPEG_EXE) + " -hide_banner -loglevel error -nostdin -y " + arguments;
    return std::system(command.c_str()) == 0;
}

std::vector<fs::path> Seeds(const char* target) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path(RYL_FUZZ_DIR) / "corpus" / target))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

RylFFmpegSourceOptions Options() {
    RylFFmpegSourceOptions o{};
    o.size = sizeof o;
    o.threads = 1;
    o.deadlineMs = 10000;
    return o;
}

HRESULT Open(const std::string& path, MediaSource** out, const RylFFmpegSourceOptions* options) {
    *out = nullptr;
    return RylOpenFFmpegSource(rt::W(path).c_str(), options, out);
}

// Frames read to the end (at most `limit`), each checked to be a
// well-formed 4:2:0 frame whose planes can be read in full.
int ReadAll(MediaSource* source, int limit) {
    int frames = 0;
    while (frames < limit && source->ReadNextFrame() > 0) {
        const VideoFrame* f = source->GetCurrentFrame();
        EXPECT_NE(f, nullptr);
        if (!f) break;
        EXPECT_TRUE(f->y && f->u && f->v);
        EXPECT_GT(f->width, 0);
        EXPECT_GT(f->height, 0);
        EXPECT_GE(f->yStride, f->width);
        ++frames;
        uint32_t sum = 0;
        for (int32_t r = 0; r < f->height; ++r)
            for (int32_t x = 0; x < f->width; ++x)
                sum += f->y[static_cast<ptrdiff_t>(r) * f->yStride + x];
        for (int32_t r = 0; r < (f->height + 1) / 2; ++r)
            for (int32_t x = 0; x < (f->width + 1) / 2; ++x)
                sum += f->u[static_cast<ptrdiff_t>(r) * f->uStride + x] +
                       f->v[static_cast<ptrdiff_t>(r) * f->vStride + x];
        (void)sum;
    }
    return frames;
}

// Every failure the source may give a damaged file; anything else (a crash,
// a hang, another code) is a fault.
bool IsDamageResult(HRESULT hr) {
    return hr == RYL_E_NOT_MEDIA || hr == RYL_E_NO_VIDEO || hr == RYL_E_NO_FRAMES ||
           hr == RYL_E_UNSUPPORTED_VIDEO || hr == RYL_E_READ_FAULT;
}

// Cut at every eighth length up to 64 bytes, then at 12 points spread over
// the rest: a cut file opens or is refused, and never gives more frames than
// the whole file.
TEST(BadMedia, EveryTruncationOfSmallClips) {
    const std::string cut = rt::TempDir() + "cut.media";
    const RylFFmpegSourceOptions options = Options();
    int files = 0;
    for (const fs::path& seed : Seeds("ffmpeg_source")) {
        // The generated seeds, which have extensions; not what fuzzing added.
        if (!seed.has_extension() || seed.filename().string().rfind("audio", 0) == 0) continue;
        SCOPED_TRACE(seed.filename().string());
        const std::string bytes = ReadBytes(seed);
        MediaSource* whole = nullptr;
        ASSERT_EQ(Open(seed.string(), &whole, &options), S_OK);
        const int wholeFrames = ReadAll(whole, 1000);
        whole->Release();
        ASSERT_GT(wholeFrames, 0);
        ++files;

        std::vector<size_t> lengths;
        for (size_t n = 0; n < 64 && n < bytes.size(); n += 8) lengths.push_back(n);
        for (size_t k = 1; k < 12; ++k) lengths.push_back(bytes.size() * k / 12);
        for (size_t n : lengths) {
            SCOPED_TRACE("cut at " + std::to_string(n));
            WriteBytes(cut, bytes.substr(0, n));
            MediaSource* source = nullptr;
            const HRESULT hr = Open(cut, &source, &options);
            if (hr != S_OK) {
                EXPECT_TRUE(IsDamageResult(hr)) << std::hex << hr;
                EXPECT_EQ(source, nullptr);
                continue;
            }
            EXPECT_LE(ReadAll(source, 1000), wholeFrames);
            source->Seek(0.0, 1);
            ReadAll(source, 2);
            source->Release();
        }
    }
    EXPECT_GT(files, 5);
    std::remove(cut.c_str());
}

// A codec without a decoder, and a pixel format that the converter cannot
// read: both refused with their own result.
TEST(BadMedia, VideoThatCannotBeDecodedOrConverted) {
    const std::string dir = rt::TempDir();
    const std::string avi = dir + "mpeg4.avi";
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i testsrc2=size=32x16:rate=5:duration=0.4 -c:v mpeg4 -f avi " + avi));
    std::string bytes = ReadBytes(avi);
    // The codec's four-character code, in the stream header and the format.
    int replaced = 0;
    for (size_t at = bytes.find("FMP4"); at != std::string::npos; at = bytes.find("FMP4", at)) {
        bytes.replace(at, 4, "QZQZ");
        ++replaced;
    }
    ASSERT_EQ(replaced, 2);
    const std::string unknown = dir + "unknown-codec.avi";
    WriteBytes(unknown, bytes);

    const std::string bgr4 = dir + "bgr4.nut";
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i testsrc2=size=32x16:rate=5:duration=0.4 -c:v rawvideo "
               "-pix_fmt bgr4 -f nut " +
               bgr4));

    const RylFFmpegSourceOptions options = Options();
    for (const std::string& path : {unknown, bgr4}) {
        SCOPED_TRACE(path);
        MediaSource* source = nullptr;
        EXPECT_EQ(Open(path, &source, &options), RYL_E_UNSUPPORTED_VIDEO);
        EXPECT_EQ(source, nullptr);
    }
    MediaSource* source = nullptr;
    EXPECT_EQ(Open(avi, &source, &options), S_OK);  // the untouched file opens
    if (source) source->Release();
    for (const std::string& path : {avi, unknown, bgr4}) std::remove(path.c_str());
}

// Frames above the size cap are refused when the stream is opened, before
// any frame of that size is allocated: headers that claim frames above the
// default cap or a given one over a few bytes of data.
TEST(BadMedia, FramesAboveTheCap) {
    RylFFmpegSourceOptions defaults{};
    defaults.size = sizeof defaults;
    defaults.threads = 1;
    RylFFmpegSourceOptions fuzzCap = Options();
    fuzzCap.maxPixels = int64_t{4096} * 4096;
    const std::string frame = "FRAME\n" + std::string(64, 'x');
    const struct {
        const char* name;
        std::string header;
        const RylFFmpegSourceOptions* options;
        bool exact;  // RYL_E_VIDEO_TOO_LARGE and nothing else
    } lying[] = {
        {"just above the default 8192 x 4320", "YUV4MPEG2 W8208 H4320 F25:1 C420jpeg\n", &defaults,
         true},
        {"5000 x 5000 under a 4096 x 4096 cap", "YUV4MPEG2 W5000 H5000 F25:1 C420jpeg\n", &fuzzCap,
         true},
        {"65536 x 65536", "YUV4MPEG2 W65536 H65536 F25:1 C420jpeg\n", &fuzzCap, false},
        {"2^31 - 1 wide", "YUV4MPEG2 W2147483647 H2 F25:1 C420jpeg\n", &fuzzCap, false},
    };
    const std::string path = rt::TempDir() + "lying.y4m";
    for (const auto& l : lying) {
        SCOPED_TRACE(l.name);
        WriteBytes(path, l.header + frame);
        MediaSource* source = nullptr;
        const HRESULT hr = Open(path, &source, l.options);
        if (l.exact) {
            EXPECT_EQ(hr, RYL_E_VIDEO_TOO_LARGE) << std::hex << hr;
        } else {
            EXPECT_TRUE(hr == RYL_E_VIDEO_TOO_LARGE || IsDamageResult(hr)) << std::hex << hr;
        }
        EXPECT_EQ(source, nullptr);
        if (source) source->Release();
    }
    // Within the cap the same header opens (and ends at the missing data).
    WriteBytes(path,
               "YUV4MPEG2 W64 H32 F25:1 C420jpeg\n" + frame + std::string(64 * 32 * 3 / 2, 'y'));
    MediaSource* source = nullptr;
    EXPECT_EQ(Open(path, &source, &fuzzCap), S_OK);
    if (source) {
        EXPECT_EQ(ReadAll(source, 4), 1);
        source->Release();
    }
    std::remove(path.c_str());
}

struct Image {
    ImageHandle h = ImgCreate();
    ~Image() { ImgDestroy(h); }
};

void Poke32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The file size in the file header and the image size in the info header
// are only hints: whatever they say, every format loads the same picture.
TEST(BadBitmapFiles, LyingSizeFieldsAreIgnored) {
    const std::string path = rt::TempDir() + "lying.bmp";
    int files = 0;
    for (const fs::path& seed : Seeds("bmp_load")) {
        if (seed.extension() != ".bmp") continue;  // what fuzzing added
        SCOPED_TRACE(seed.filename().string());
        const std::string good = ReadBytes(seed);
        Image original;
        WriteBytes(path, good);
        ASSERT_EQ(ImgLoad(original.h, rt::W(path).c_str()), 1);
        const size_t bytes =
            static_cast<size_t>(ImgGetHeight(original.h)) * ImgGetPitch(original.h);
        const bool infoHeader = static_cast<uint8_t>(good[14]) != 12;
        for (uint32_t value : {0u, 1u, 54u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            for (size_t field : {size_t{2}, size_t{34}}) {
                if (field == 34 && !infoHeader) continue;
                SCOPED_TRACE("field at " + std::to_string(field) + " = " + std::to_string(value));
                std::string lie = good;
                Poke32(lie, field, value);
                WriteBytes(path, lie);
                Image image;
                ASSERT_EQ(ImgLoad(image.h, rt::W(path).c_str()), 1);
                ASSERT_EQ(ImgGetWidth(image.h), ImgGetWidth(original.h));
                ASSERT_EQ(ImgGetHeight(image.h), ImgGetHeight(original.h));
                EXPECT_EQ(std::memcmp(ImgGetBits(image.h), ImgGetBits(original.h), bytes), 0);
            }
        }
        ++files;
    }
    EXPECT_GT(files, 20);
    std::remove(path.c_str());
}

// A path that names a directory is no file to write: both the imaging
// library and the thumbnail refuse it and leave the directory alone.
TEST(BadPaths, SavingOntoADirectoryFails) {
    const std::string dir = rt::TempDir() + "folder.bmp";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    Image image;
    ASSERT_EQ(ImgAllocate(image.h, 4, 4, 32), 1);
    EXPECT_EQ(ImgSave(image.h, rt::W(dir).c_str()), 0);

    ryl::CThumbnailObj* object = new ryl::CThumbnailObj(4, 4);
    IThumbnail* thumb = object;
    thumb->AddRef();
    ASSERT_EQ(thumb->SetFromBitmap(ImgGetHeader(image.h), ImgGetBits(image.h)), S_OK);
    EXPECT_EQ(thumb->SaveToFile(rt::W(dir).c_str()), E_FAIL);
    EXPECT_EQ(thumb->SaveToFile(rt::W(dir + "/").c_str()), E_FAIL);
    thumb->Release();

    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(fs::is_empty(dir));
    rmdir(dir.c_str());
}

}  // namespace
