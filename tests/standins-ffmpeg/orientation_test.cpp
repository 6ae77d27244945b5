// Frames turned upright from the display matrix: the matrix read as the
// nearest right-angle orientation, the copy against a plain pixel-by-pixel
// one, and rotated and mirrored files against ffmpeg's own filters.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/display.h>
}

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "clips.h"
#include "orientation.h"
#include "rylscene/rylscene.h"
#include "support/test_support.h"

namespace {

using rylffmpeg::Orientation;

struct Matrix {
    int32_t m[9];
};

Matrix Rotation(double clockwise, bool hflip = false, bool vflip = false) {
    Matrix r;
    av_display_rotation_set(r.m, clockwise);
    av_display_matrix_flip(r.m, hflip, vflip);
    return r;
}

TEST(Orientation, DisplayMatrixGivesTheNearestRightAngle) {
    struct Case {
        const char* what;
        Matrix matrix;
        bool flipRows;
        int turn;
    } cases[] = {
        {"none", Rotation(0), false, 0},
        {"quarter turn", Rotation(90), false, 90},
        {"half turn", Rotation(180), false, 180},
        {"three quarters", Rotation(270), false, 270},
        {"quarter turn back", Rotation(-90), false, 270},
        {"30 degrees: none", Rotation(30), false, 0},
        {"60 degrees: a quarter", Rotation(60), false, 90},
        {"134 degrees: a quarter", Rotation(134), false, 90},
        {"136 degrees: a half", Rotation(136), false, 180},
        {"-170 degrees: a half", Rotation(-170), false, 180},
        {"left-right", Rotation(0, true), true, 180},
        {"upside down", Rotation(0, false, true), true, 0},
        {"both: a half turn", Rotation(0, true, true), false, 180},
        // x and y exchanged, and their mirror image.
        {"quarter turn, left-right", Rotation(90, true), true, 90},
        {"quarter turn, upside down", Rotation(90, false, true), true, 270},
        {"scaled", {{0, 2 << 16, 0, -(3 << 16), 0, 0, 0, 0, 1 << 30}}, false, 90},
        {"singular", {{1 << 16, 1 << 16, 0, 1 << 16, 1 << 16, 0, 0, 0, 1 << 30}}, false, 0},
        {"zero", {{0, 0, 0, 0, 0, 0, 0, 0, 0}}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Orientation o = rylffmpeg::FromDisplayMatrix(c.matrix.m);
        EXPECT_EQ(o.flipRows, c.flipRows);
        EXPECT_EQ(o.turn, c.turn);
    }
    EXPECT_TRUE(rylffmpeg::FromDisplayMatrix(nullptr).Identity());
}

// Where pixel (x, y) of a w x h plane lands: the orientation spelled out.
void Place(Orientation o, int w, int h, int x, int y, int& dx, int& dy) {
    if (o.flipRows) y = h - 1 - y;
    switch (o.turn) {
        case 90:  // clockwise: the left column becomes the top row
            dx = h - 1 - y;
            dy = x;
            break;
        case 180:
            dx = w - 1 - x;
            dy = h - 1 - y;
            break;
        case 270:
            dx = y;
            dy = w - 1 - x;
            break;
        default:
            dx = x;
            dy = y;
            break;
    }
}

// Every size class (one pixel, one row, one column, odd sides, sides past
// the vector widths) in each of the eight orientations, against the plain
// mapping; nothing outside the picture is written.
TEST(Orientation, CopyMatchesThePlainMapping) {
    const int sizes[][2] = {{1, 1},   {1, 7},   {9, 1},    {2, 2},    {3, 5},  {16, 9},
                            {17, 33}, {64, 48}, {33, 130}, {161, 91}, {250, 7}};
    std::mt19937 random(11);
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        const int pw[3] = {w, cw, cw}, ph[3] = {h, ch, ch};
        std::vector<uint8_t> src[3];
        rylffmpeg::Planes from{};
        for (int p = 0; p < 3; ++p) {
            from.stride[p] = pw[p] + 5;  // padded rows
            src[p].resize(size_t(from.stride[p]) * ph[p]);
            for (uint8_t& b : src[p]) b = uint8_t(random());
            from.data[p] = src[p].data();
        }
        for (int turn : {0, 90, 180, 270}) {
            for (bool flipRows : {false, true}) {
                Orientation o;
                o.turn = turn;
                o.flipRows = flipRows;
                SCOPED_TRACE(testing::Message()
                             << w << "x" << h << " turn " << turn << (flipRows ? " flipped" : ""));
                const bool swap = o.SwapsSides();
                std::vector<uint8_t> dst[3];
                rylffmpeg::Planes to{};
                int dw[3], dh[3];
                for (int p = 0; p < 3; ++p) {
                    dw[p] = swap ? ph[p] : pw[p];
                    dh[p] = swap ? pw[p] : ph[p];
                    to.stride[p] = dw[p] + 3;
                    dst[p].assign(size_t(to.stride[p]) * dh[p], 0xA5);
                    to.data[p] = dst[p].data();
                }
                ASSERT_TRUE(rylffmpeg::Orient(from, w, h, o, to));
                for (int p = 0; p < 3; ++p) {
                    std::vector<uint8_t> expected(dst[p].size(), 0xA5);
                    for (int y = 0; y < ph[p]; ++y)
                        for (int x = 0; x < pw[p]; ++x) {
                            int dx, dy;
                            Place(o, pw[p], ph[p], x, y, dx, dy);
                            expected[size_t(dy) * to.stride[p] + dx] =
                                src[p][size_t(y) * from.stride[p] + x];
                        }
                    EXPECT_EQ(dst[p], expected) << "plane " << p;
                }
            }
        }
    }
}

// The first frames of a file as ffmpeg decodes and filters them, 8-bit
// 4:2:0, one after another.
std::string Reference(const std::string& path, const char* filter, int frames) {
    const std::string raw = ft::WorkDir() + "/orientation-reference.yuv";
    const std::string command = ft::Ffmpeg() + " -nostdin -v error -y -i " + ft::Quote(path) +
                                (filter[0] ? std::string(" -vf ") + filter : std::string()) +
                                " -frames:v " + std::to_string(frames) +
                                " -pix_fmt yuv420p -f rawvideo " + ft::Quote(raw);
    EXPECT_TRUE(ft::Run(command)) << command;
    const std::string bytes = ft::ReadBytes(raw);
    std::remove(raw.c_str());
    return bytes;
}

// The frame's visible pixels, plane after plane, as ffmpeg writes raw video.
std::string Packed(const VideoFrame& f) {
    std::string out;
    const int cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
    const struct {
        const uint8_t* data;
        int stride, width, rows;
    } planes[3] = {
        {f.y, f.yStride, f.width, f.height}, {f.u, f.uStride, cw, ch}, {f.v, f.vStride, cw, ch}};
    for (const auto& p : planes)
        for (int y = 0; y < p.rows; ++y)
            out.append(reinterpret_cast<const char*>(p.data) + size_t(y) * p.stride,
                       size_t(p.width));
    return out;
}

// Writes the 2 x 2 part of the track header's matrix of an MP4 file, as a
// phone or an editor would have recorded a mirror image (ffmpeg 5.1 writes
// rotations only).
bool SetTrackMatrix(std::string& mp4, int32_t a, int32_t b, int32_t c, int32_t d) {
    const size_t at = mp4.find("tkhd");
    if (at == std::string::npos || at + 4 + 96 > mp4.size()) return false;
    const bool v1 = mp4[at + 4] == 1;
    // After the type: version and flags, two times, track, reserved,
    // duration (the times and the duration 64-bit in version 1), reserved,
    // layer, group, volume, reserved; then the matrix a b u c d v x y w.
    const size_t matrix = at + 4 + (v1 ? 52 : 40);
    auto put = [&](size_t index, int32_t value) {
        const auto u = uint32_t(value);
        for (int k = 0; k < 4; ++k) mp4[matrix + 4 * index + k] = char(u >> (24 - 8 * k));
    };
    put(0, a);
    put(1, b);
    put(3, c);
    put(4, d);
    return true;
}

struct Oriented {
    const char* name;
    int rotate;          // ffmpeg's rotate tag when remuxing, or
    int32_t matrix[4];   // a, b, c, d written into the track header
    const char* filter;  // what ffmpeg does to the stored frames to match
    bool swaps;
};

// Every orientation on a file as stored, against ffmpeg's filters on the
// plain file: frames, every reported size and a thumbnail the library
// makes, upright; with RYL_FFMPEG_STORED_ORIENTATION, as stored.
TEST(FFmpegSourceOrientation, RotatedAndMirroredFilesComeUpright) {
    constexpr int kW = 176, kH = 100, kFrames = 4;
    const std::string dir = ft::WorkDir();
    const std::string plain = dir + "/upright-plain.mp4";
    ASSERT_TRUE(ft::Run(ft::Ffmpeg() +
                        " -nostdin -v error -y -f lavfi -i testsrc2=size=176x100:rate=25:"
                        "duration=1 -c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p " +
                        ft::Quote(plain)));
    const std::string stored = Reference(plain, "", kFrames);
    ASSERT_EQ(stored.size(), size_t(kW * kH * 3 / 2 * kFrames));

    constexpr int32_t k1 = 1 << 16;
    const Oriented cases[] = {
        // ffmpeg's tag "rotate=90" records a quarter turn back.
        {"rotate90", 90, {}, "transpose=cclock", true},
        {"rotate180", 180, {}, "hflip,vflip", false},
        {"rotate270", 270, {}, "transpose=clock", true},
        {"mirror", 0, {-k1, 0, 0, k1}, "hflip", false},
        {"upside-down", 0, {k1, 0, 0, -k1}, "vflip", false},
        {"transposed", 0, {0, k1, k1, 0}, "transpose=cclock_flip", true},
        {"anti-transposed", 0, {0, -k1, -k1, 0}, "transpose=clock_flip", true},
    };
    for (const Oriented& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/upright-" + c.name + ".mp4";
        if (c.rotate) {
            ASSERT_TRUE(ft::Run(ft::Ffmpeg() + " -nostdin -v error -y -i " + ft::Quote(plain) +
                                " -c copy -metadata:s:v:0 rotate=" + std::to_string(c.rotate) +
                                " " + ft::Quote(path)));
        } else {
            std::string bytes = ft::ReadBytes(plain);
            ASSERT_TRUE(SetTrackMatrix(bytes, c.matrix[0], c.matrix[1], c.matrix[2], c.matrix[3]));
            ft::WriteBytes(path, bytes);
        }
        const std::string upright = Reference(plain, c.filter, kFrames);
        const int w = c.swaps ? kH : kW, h = c.swaps ? kW : kH;

        for (bool asStored : {false, true}) {
            SCOPED_TRACE(asStored ? "as stored" : "upright");
            RylFFmpegSourceOptions options{};
            options.size = sizeof options;
            options.flags = asStored ? RYL_FFMPEG_STORED_ORIENTATION : 0u;
            MediaSource* raw = nullptr;
            ASSERT_EQ(RylOpenFFmpegSource(rt::W(path).c_str(), &options, &raw), S_OK);
            ft::Source s(raw);
            const int ew = asStored ? kW : w, eh = asStored ? kH : h;
            MediaInfo* info = nullptr;
            ASSERT_EQ(s->GetMediaInfo(&info), S_OK);
            EXPECT_EQ(info->GetWidth(), ew);
            EXPECT_EQ(info->GetHeight(), eh);
            EXPECT_EQ(info->GetVideoFormat()->width, ew);
            EXPECT_EQ(info->GetVideoFormat()->height, eh);
            EXPECT_DOUBLE_EQ(info->GetDisplayAspect(), double(ew) / eh);
            info->Release();
            std::string frames;
            for (int i = 0; i < kFrames && s->ReadNextFrame() > 0; ++i) {
                const VideoFrame* f = s->GetCurrentFrame();
                ASSERT_NE(f, nullptr);
                EXPECT_EQ(f->width, ew);
                EXPECT_EQ(f->height, eh);
                frames += Packed(*f);
            }
            EXPECT_TRUE(frames == (asStored ? stored : upright)) << "frames differ";
            // After a seek as well (the frame at 0.08 s is the third).
            ASSERT_EQ(s->Seek(0.08, 1), S_OK);
            const std::string third = Packed(*s->GetCurrentFrame());
            const std::string& all = asStored ? stored : upright;
            EXPECT_TRUE(third == all.substr(2 * third.size(), third.size()));

            // The library's thumbnail of the video takes the frames' shape.
            IRylThumbnailExtractor* extractor = nullptr;
            ASSERT_EQ(CreateRylThumbExtractorInstance(&extractor), S_OK);
            ASSERT_EQ(extractor->SetMediaSource(s.get(), ModeAutomatic), S_OK);
            IThumbnail* thumbnail = nullptr;
            ASSERT_EQ(extractor->GetThumbnail(&thumbnail), S_OK);
            int32_t tw = 0, th = 0;
            EXPECT_EQ(thumbnail->GetSize(&tw, &th), S_OK);
            EXPECT_EQ(tw > th, ew > eh) << tw << "x" << th;
            thumbnail->Release();
            extractor->Release();
        }
        std::remove(path.c_str());
    }
    std::remove(plain.c_str());
}

}  // namespace
