// Image objects, BMP writing and bitmaps made from device-independent bitmaps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/imaging.h"
#include "support/test_support.h"

namespace {

// Exercises image handles, BMP saving and loading, and the copying of device-independent bitmaps
// through the Img calls of host/imaging.h. Most tests hold a handle in Image, which destroys it on
// scope exit, while handles returned by ImgCreateFromDib are raw and each test destroys them
// itself. SaveTest adds file names that are deleted after every test. Pixel checks throughout
// index memory as four bytes per pixel, bottom row first, with no gap between rows.
struct Image {
    // Exactly one Image may own a handle: a copied struct would pass the same handle to ImgDestroy
    // twice, so tests pass image.h around instead.
    ImageHandle h = ImgCreate();
    ~Image() { ImgDestroy(h); }
};

// The pointer is borrowed from the image. An ImgAllocate that succeeds may replace the block, so
// tests ask again afterwards instead of keeping an old pointer.
uint8_t* Bits(ImageHandle h) { return static_cast<uint8_t*>(ImgGetBits(h)); }

// Fills all four channels of every row, height times pitch bytes, so a 13x6 image gets 312. The
// fixed seed gives the same bytes on each run. Without pixels the height is 0 and nothing is
// written.
void FillRandom(ImageHandle h, uint32_t seed) {
    std::mt19937 rng(seed);
    uint8_t* p = Bits(h);
    for (int32_t i = 0; i < ImgGetHeight(h) * ImgGetPitch(h); ++i)
        p[i] = static_cast<uint8_t>(rng());
}

// Reads a little-endian value by shifting in the highest byte first: 28 00 00 00 gives 40. The
// cast to uint8_t stops bytes from 0x80 up from being sign-extended where char is signed. The
// caller must make sure at + 3 is inside the string.
uint32_t Get32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

// A header with its size filled in exists before any pixels do, so callers can read it without
// allocating first.
TEST(ImageTest, NewImageIsEmpty) {
    Image image;
    ASSERT_NE(image.h, nullptr);
    EXPECT_EQ(ImgGetBits(image.h), nullptr);
    EXPECT_EQ(ImgGetWidth(image.h), 0);
    EXPECT_EQ(ImgGetHeight(image.h), 0);
    EXPECT_EQ(ImgGetPitch(image.h), 0);
    ASSERT_NE(ImgGetHeader(image.h), nullptr);
    EXPECT_EQ(ImgGetHeader(image.h)->biSize, 40u);
}

// A null handle reads like an image without pixels, except that it has no header, and allocating
// on it reports 0.
TEST(ImageTest, NullHandleIsHarmless) {
    ImgDestroy(nullptr);
    EXPECT_EQ(ImgGetBits(nullptr), nullptr);
    EXPECT_EQ(ImgGetHeader(nullptr), nullptr);
    EXPECT_EQ(ImgGetWidth(nullptr), 0);
    EXPECT_EQ(ImgGetHeight(nullptr), 0);
    EXPECT_EQ(ImgGetPitch(nullptr), 0);
    EXPECT_EQ(ImgAllocate(nullptr, 4, 4, 32), 0);
}

// One image is reallocated through all the sizes, so each pass also proves that the previous
// geometry is fully replaced. 16384 is the largest side accepted; the next test has 16385 refused.
TEST(ImageTest, AllocateDescribesBottomUp32BitPixels) {
    const struct {
        int32_t w, h;
    } sizes[] = {{1, 1}, {800, 600}, {3, 7}, {16384, 1}, {1, 16384}, {16384, 4}};
    Image image;
    for (const auto& s : sizes) {
        ASSERT_EQ(ImgAllocate(image.h, s.w, s.h, 32), 1) << s.w << "x" << s.h;
        EXPECT_EQ(ImgGetWidth(image.h), s.w);
        EXPECT_EQ(ImgGetHeight(image.h), s.h);
        EXPECT_EQ(ImgGetPitch(image.h), s.w * 4);
        const BITMAPINFOHEADER* hdr = ImgGetHeader(image.h);
        EXPECT_EQ(hdr->biSize, 40u);
        EXPECT_EQ(hdr->biWidth, s.w);
        EXPECT_EQ(hdr->biHeight, s.h);
        EXPECT_EQ(hdr->biPlanes, 1);
        EXPECT_EQ(hdr->biBitCount, 32);
        EXPECT_EQ(hdr->biCompression, BI_RGB);
        // Four-byte pixels need no row padding, so the size is plain width times height times 4:
        // 800x600 gives 1920000.
        EXPECT_EQ(hdr->biSizeImage, static_cast<uint32_t>(s.h * s.w * 4));
        const uint8_t* p = Bits(image.h);
        ASSERT_NE(p, nullptr);
        const size_t n = static_cast<size_t>(s.h) * s.w * 4;
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[n - 1], 0);  // the whole block is there, zeroed
    }
}

// A refused allocation must leave the old block, its size and its contents alone, so a caller can
// go on using the picture.
TEST(ImageTest, AllocateRefusesAndKeepsThePicture) {
    // The large entries catch products that wrap: 65536 x 65536 x 4 is 2^34, whose low 32 bits are
    // zero and would look like a tiny block. The last four have valid sides and fail on the bit
    // count alone.
    const struct {
        int32_t w, h, bits;
    } bad[] = {
        {0, 5, 32},         {5, 0, 32},     {-1, 5, 32},         {5, -1, 32},
        {16385, 1, 32},     {1, 16385, 32}, {0x7FFFFFFF, 1, 32}, {0x7FFFFFFF, 0x7FFFFFFF, 32},
        {65536, 65536, 32}, {4, 4, 24},     {4, 4, 8},           {4, 4, 0},
        {4, 4, 64}};
    Image image;
    ASSERT_EQ(ImgAllocate(image.h, 2, 3, 32), 1);
    // A marker inside the 24-byte block; the pointer saved next shows that the block was not
    // moved, the marker that it was not cleared.
    Bits(image.h)[5] = 77;
    void* before = ImgGetBits(image.h);
    for (const auto& b : bad) {
        EXPECT_EQ(ImgAllocate(image.h, b.w, b.h, b.bits), 0) << b.w << "x" << b.h << "x" << b.bits;
        EXPECT_EQ(ImgGetBits(image.h), before);
        EXPECT_EQ(ImgGetWidth(image.h), 2);
        EXPECT_EQ(ImgGetHeight(image.h), 3);
        EXPECT_EQ(Bits(image.h)[5], 77);
    }
}

// Asking for the same size again must not hand back the old contents, so the block is dirtied
// before the second call.
TEST(ImageTest, AllocateGivesFreshPixels) {
    Image image;
    ASSERT_EQ(ImgAllocate(image.h, 8, 8, 32), 1);
    std::memset(Bits(image.h), 0xAB, 8 * 8 * 4);
    ASSERT_EQ(ImgAllocate(image.h, 8, 8, 32), 1);
    const uint8_t* p = Bits(image.h);
    for (int i = 0; i < 8 * 8 * 4; ++i) ASSERT_EQ(p[i], 0);
    ASSERT_EQ(ImgAllocate(image.h, 5, 2, 32), 1);
    EXPECT_EQ(ImgGetHeader(image.h)->biWidth, 5);
}

// Path notes every name it hands out and TearDown removes them, even when an ASSERT ended the test
// early. The result of the removal is ignored, because several tests expect that no file was
// written.
class SaveTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::string& p : made_) {
#ifdef _WIN32
            // The names are UTF-8; remove would read them in the ANSI code page.
            _wremove(rt::W(p).c_str());
#else
            std::remove(p.c_str());
#endif
        }
    }
    // The name is recorded before anything is written, so a file that should have been refused is
    // cleaned up too. Returning a copy keeps the caller's string valid when a later push_back
    // moves the vector's elements.
    std::string Path(const std::string& name) {
        made_.push_back(rt::TempDir() + name);
        return made_.back();
    }
    std::vector<std::string> made_;
};

// Checks the file byte by byte first and reloads it afterwards, so an error that saving and
// loading share cannot cancel itself out.
TEST_F(SaveTest, WritesA32BitBmpThatLoadsBack) {
    Image image;
    ASSERT_EQ(ImgAllocate(image.h, 13, 6, 32), 1);
    FillRandom(image.h, 1);
    const std::string path = Path("saved.bmp");
    ASSERT_EQ(ImgSave(image.h, rt::W(path).c_str()), 1);

    const std::string file = rt::ReadFile(path);
    // A 14-byte file header and a 40-byte info header make 54 bytes; 312 bytes of pixels bring the
    // file to 366.
    ASSERT_EQ(file.size(), 54u + 13 * 6 * 4);
    EXPECT_EQ(file.substr(0, 2), "BM");
    EXPECT_EQ(Get32(file, 2), file.size());
    EXPECT_EQ(Get32(file, 10), 54u);
    EXPECT_EQ(Get32(file, 14), 40u);
    EXPECT_EQ(Get32(file, 18), 13u);
    EXPECT_EQ(Get32(file, 22), 6u);  // positive: bottom-up
    // Two 16-bit fields read as one number: the plane count 1 in the low half and the bit count 32
    // in the high half.
    EXPECT_EQ(Get32(file, 26), 1u | (32u << 16));
    EXPECT_EQ(Get32(file, 30), BI_RGB);
    EXPECT_EQ(Get32(file, 34), 13u * 6 * 4);
    // Rows in the file have the same order and length as in memory, so the whole block compares in
    // one go.
    EXPECT_EQ(std::memcmp(file.data() + 54, ImgGetBits(image.h), 13 * 6 * 4), 0);

    Image back;
    ASSERT_EQ(ImgLoad(back.h, rt::W(path).c_str()), 1);
    ASSERT_EQ(ImgGetWidth(back.h), 13);
    ASSERT_EQ(ImgGetHeight(back.h), 6);
    EXPECT_EQ(std::memcmp(ImgGetBits(back.h), ImgGetBits(image.h), 13 * 6 * 4), 0);
}

// The extension is matched without regard to case and must end the name: picturebmp lacks the dot,
// and picture.bmp.txt has .bmp only in the middle.
TEST_F(SaveTest, OnlyBmpPathsAreWritten) {
    Image image;
    ASSERT_EQ(ImgAllocate(image.h, 2, 2, 32), 1);
    for (const char* name : {"upper.BMP", "mixed.Bmp", "dots.x.bmp"})
        EXPECT_EQ(ImgSave(image.h, rt::W(Path(name)).c_str()), 1) << name;
    for (const char* name : {"picture.png", "picture.bm", "picturebmp", "picture.bmp.txt",
                             "picture.bmpx", "picture.jpg", "picture"}) {
        const std::string path = Path(name);
        EXPECT_EQ(ImgSave(image.h, rt::W(path).c_str()), 0) << name;
        // A refusal must also leave no empty file behind.
        EXPECT_FALSE(rt::FileExists(path)) << name;
    }
    EXPECT_EQ(ImgSave(image.h, rt::W("").c_str()), 0);
    EXPECT_EQ(ImgSave(image.h, nullptr), 0);
}

// The path itself is valid here, so only the missing pixels or the null handle can cause the
// refusal.
TEST_F(SaveTest, RefusesAnImageWithoutPixels) {
    Image image;
    const std::string path = Path("empty.bmp");
    EXPECT_EQ(ImgSave(image.h, rt::W(path).c_str()), 0);
    EXPECT_FALSE(rt::FileExists(path));
    EXPECT_EQ(ImgSave(nullptr, rt::W(path).c_str()), 0);
}

// ImgSave does not create parent folders. The path bypasses Path because no file is expected.
TEST_F(SaveTest, MissingFolderFails) {
    Image image;
    ASSERT_EQ(ImgAllocate(image.h, 2, 2, 32), 1);
    EXPECT_EQ(ImgSave(image.h, rt::W(rt::TempDir() + "no-such-folder/x.bmp").c_str()), 0);
}

#ifndef _WIN32
// The library creates each thumbnail file itself, owner-only, before saving.
TEST_F(SaveTest, KeepsThePermissionsOfAnExistingFile) {
    const std::string path = Path("private.bmp");
    // O_EXCL makes the call fail if a file is left from another run, so the mode tested is the one
    // set here.
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Only the first ten bytes of the text are written.
    ASSERT_EQ(write(fd, "old contents that are longer than nothing", 10), 10);
    close(fd);
    Image image;
    ASSERT_EQ(ImgAllocate(image.h, 3, 3, 32), 1);
    ASSERT_EQ(ImgSave(image.h, rt::W(path).c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // 54 + 36 = 90 bytes: the old ten were overwritten, not kept in front of the new data.
    EXPECT_EQ(st.st_size, 54 + 3 * 3 * 4);
}
#endif

TEST_F(SaveTest, NonAsciiPaths) {
    Image image;
    ASSERT_EQ(ImgAllocate(image.h, 4, 2, 32), 1);
    FillRandom(image.h, 2);
    // The escapes spell characters of two, three and four UTF-8 bytes. The last needs a surrogate
    // pair in UTF-16.
    const std::string path = Path("bild-\xC3\xBC-\xE7\x94\xBB-\xF0\x9F\x98\x80.bmp");  // ü, 画, 😀
    ASSERT_EQ(ImgSave(image.h, rt::W(path).c_str()), 1);
    EXPECT_TRUE(rt::FileExists(path));
    Image back;
    ASSERT_EQ(ImgLoad(back.h, rt::W(path).c_str()), 1);
    EXPECT_EQ(std::memcmp(ImgGetBits(back.h), ImgGetBits(image.h), 4 * 2 * 4), 0);
    // An unpaired surrogate names no file.
    std::basic_string<WCHAR> bad = rt::W(rt::TempDir() + "x");
    // A high surrogate followed by a dot has no partner. The name still ends in .bmp, so the
    // extension check is not what refuses it.
    bad += static_cast<WCHAR>(0xD800);
    bad += rt::W(".bmp");
    EXPECT_EQ(ImgSave(image.h, bad.c_str()), 0);
    EXPECT_EQ(ImgLoad(back.h, bad.c_str()), 0);
}

#ifndef _WIN32
// An independent decoder reads the files: ffmpeg, when it is installed.
TEST_F(SaveTest, FfmpegReadsTheFile) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    Image image;
    ASSERT_EQ(ImgAllocate(image.h, 7, 5, 32), 1);
    FillRandom(image.h, 3);
    const std::string path = Path("for-ffmpeg.bmp");
    ASSERT_EQ(ImgSave(image.h, rt::W(path).c_str()), 1);
    // bgr24 has the channel order of the image's memory, so bytes compare without swapping. The
    // single quotes protect the path from the shell as long as it contains none itself.
    const std::string cmd =
        "ffmpeg -v error -nostdin -i '" + path + "' -f rawvideo -pix_fmt bgr24 -";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[4096];
    // Reads until fread returns 0, so ffmpeg can finish writing before pclose collects its exit
    // status.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ASSERT_EQ(pclose(p), 0);
    ASSERT_EQ(out.size(), 7u * 5 * 3);
    // ffmpeg gives the top row first; the image holds it last.
    const uint8_t* bits = Bits(image.h);
    // Row 0 of the output is row 4 in memory, and the fourth byte of each pixel is skipped. For
    // row 0, x 2, channel 1, out[7] is compared with bits[121].
    for (int32_t row = 0; row < 5; ++row)
        for (int32_t x = 0; x < 7; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(static_cast<uint8_t>(out[(row * 7 + x) * 3 + c]),
                          bits[((4 - row) * 7 + x) * 4 + c]);
}
#endif

// --- ImgCreateFromDib -------------------------------------------------------

BITMAPINFO Info(int32_t w, int32_t h, uint16_t bpp, uint32_t compression = BI_RGB) {
    BITMAPINFO info;
    // Fields not set below stay zero, biSizeImage among them, so ImgCreateFromDib has to work out
    // the size from the width, height and bit count.
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bpp;
    info.bmiHeader.biCompression = compression;
    return info;
}

TEST(DibTest, Copies32BitPixelsExactly) {
    // Both compressions are accepted for 32 bits, and the result reports BI_RGB either way.
    for (uint32_t compression : {BI_RGB, BI_BITFIELDS}) {
        const BITMAPINFO info = Info(5, 3, 32, compression);
        std::vector<uint8_t> bits(5 * 3 * 4);
        // Steps of 7 give 60 different byte values, so a shifted or reordered copy cannot pass.
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<uint8_t>(i * 7 + 1);
        ImageHandle image = ImgCreateFromDib(&info, bits.data());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(ImgGetWidth(image), 5);
        EXPECT_EQ(ImgGetHeight(image), 3);
        EXPECT_EQ(ImgGetPitch(image), 20);
        EXPECT_EQ(ImgGetHeader(image)->biCompression, BI_RGB);
        EXPECT_NE(ImgGetBits(image), bits.data());  // a copy
        EXPECT_EQ(std::memcmp(ImgGetBits(image), bits.data(), bits.size()), 0);
        ImgDestroy(image);
    }
}

TEST(DibTest, Expands24BitRowsWithPadding) {
    for (int32_t w : {1, 2, 3, 4, 5, 7}) {
        const int32_t h = 3;
        // Rounds a row up to a multiple of four: width 5 has 15 bytes and takes 16, width 4 has 12
        // and stays at 12. The widths listed cover every padding from 0 to 3 bytes.
        const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
        std::vector<uint8_t> bits(stride * h, 0xEE);  // padding bytes are not pixels
        // Pixel bytes reach at most 2 * 50 + 20 = 120, so none can be mistaken for the 0xEE
        // padding.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w * 3; ++x)
                bits[y * stride + x] = static_cast<uint8_t>(y * 50 + x);
        const BITMAPINFO info = Info(w, h, 24);
        ImageHandle image = ImgCreateFromDib(&info, bits.data());
        ASSERT_NE(image, nullptr) << w;
        const uint8_t* p = Bits(image);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // Source rows advance by stride, target rows by w * 4. The added fourth byte must
                // be 255.
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(p[(y * w + x) * 4 + c], bits[y * stride + x * 3 + c]);
                ASSERT_EQ(p[(y * w + x) * 4 + 3], 255);
            }
        ImgDestroy(image);
    }
}

// The same block may come back from the image's own header and pixels.
TEST(DibTest, CopiesAnotherImage) {
    Image source;
    ASSERT_EQ(ImgAllocate(source.h, 9, 4, 32), 1);
    FillRandom(source.h, 4);
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    // ImgGetHeader yields only the 40-byte header, so it is copied into a whole BITMAPINFO, which
    // is what ImgCreateFromDib takes.
    std::memcpy(&info.bmiHeader, ImgGetHeader(source.h), 40);
    ImageHandle copy = ImgCreateFromDib(&info, ImgGetBits(source.h));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(ImgGetBits(copy), ImgGetBits(source.h), 9 * 4 * 4), 0);
    ImgDestroy(copy);
}

TEST(DibTest, RefusesOtherBitmaps) {
    // Far smaller than many of the headers below claim, so a refusal has to come from the header
    // before any pixel is read.
    const uint8_t pixels[64] = {};
    struct Bad {
        const char* name;
        BITMAPINFO info;
    };
    // Takes the header by value, so each edit changes a copy and ok stays valid for the other
    // entries.
    auto with = [](BITMAPINFO i, auto edit) {
        edit(i.bmiHeader);
        return i;
    };
    const BITMAPINFO ok = Info(2, 2, 32);
    // Each entry is refused on its header. The last width is picked so that three bytes per pixel
    // make 0x100000002, which would wrap to 2 in 32 bits and pass for a tiny row.
    const Bad bad[] = {
        {"top-down", Info(2, -2, 32)},
        {"height 0", Info(2, 0, 32)},
        {"width 0", Info(0, 2, 32)},
        {"width negative", Info(-2, 2, 32)},
        {"16 bits", Info(2, 2, 16)},
        {"8 bits", Info(2, 2, 8)},
        {"1 bit", Info(2, 2, 1)},
        {"24-bit bitfields", Info(2, 2, 24, BI_BITFIELDS)},
        {"rle8", Info(2, 2, 8, BI_RLE8)},
        {"jpeg", Info(2, 2, 32, 4)},
        {"planes 0", with(ok, [](BITMAPINFOHEADER& h) { h.biPlanes = 0; })},
        {"planes 2", with(ok, [](BITMAPINFOHEADER& h) { h.biPlanes = 2; })},
        {"header size 0", with(ok, [](BITMAPINFOHEADER& h) { h.biSize = 0; })},
        {"header size 12", with(ok, [](BITMAPINFOHEADER& h) { h.biSize = 12; })},
        {"width above the cap", Info(16385, 1, 32)},
        {"height above the cap", Info(1, 16385, 24)},
        {"size overflows 32 bits", Info(65536, 65536, 32)},
        {"size overflows 64 bits", Info(0x7FFFFFFF, 0x7FFFFFFF, 32)},
        {"24-bit stride overflows", Info(0x55555556, 1, 24)},
    };
    for (const Bad& b : bad) EXPECT_EQ(ImgCreateFromDib(&b.info, pixels), nullptr) << b.name;
    EXPECT_EQ(ImgCreateFromDib(nullptr, pixels), nullptr);
    // The header is acceptable here, which leaves the null pixel pointer as the only reason to
    // refuse.
    EXPECT_EQ(ImgCreateFromDib(&ok, nullptr), nullptr);
}

}  // namespace
