// ImgLoad: every supported BMP flavour, and every kind of malformed file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/imaging.h"
#include "standins-imaging/bmp_builder.h"
#include "support/test_support.h"

namespace {

using bmptest::BmpFile;
using bmptest::Case;
using bmptest::Picture;

// Owns one image handle for a scope, so the image is destroyed even when an ASSERT leaves the test
// early. Don't copy it: a copy would hold the same handle, and both destructors would pass it to
// ImgDestroy.
struct Image {
    ImageHandle h = ImgCreate();
    ~Image() { ImgDestroy(h); }
};

class LoadTest : public ::testing::Test {
protected:
    // The name is appended straight to the directory, so TempDir() has to end with a separator for
    // the file to lie inside it.
    void SetUp() override { path_ = rt::TempDir() + "load_test.bmp"; }
    void TearDown() override { std::remove(path_.c_str()); }

    // The ASSERTs return from this helper, not from the calling test, so a failed write is
    // recorded and the caller still goes on to load.
    void Write(const std::string& bytes) {
        // A fresh file each time: truncating one makes some file systems
        // flush it on close, which slows the truncation loop a hundredfold.
        std::remove(path_.c_str());
        // Binary mode matters on Windows, where text mode would write each 0x0A byte of a header
        // or pixel as two bytes.
        FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        // Buffered bytes may reach the disk only at close, so a full disk can first show up here.
        ASSERT_EQ(std::fclose(f), 0);
    }
    int32_t Load(ImageHandle image) { return ImgLoad(image, rt::W(path_).c_str()); }

    // Loads `bytes` into an image that already holds a 3 x 2 picture and
    // expects failure with that picture untouched.
    void ExpectRefused(const std::string& bytes, const std::string& what) {
        Write(bytes);
        Image image;
        ASSERT_EQ(ImgAllocate(image.h, 3, 2, 32), 1);
        void* bits = ImgGetBits(image.h);
        // A nonzero marker: a loader that cleared or overwrote the old pixels before finding the
        // fault would change it.
        static_cast<uint8_t*>(bits)[0] = 0x5A;
        EXPECT_EQ(Load(image.h), 0) << what;
        // The same pointer as before the load means the failed load did not swap the old buffer
        // for a new one.
        EXPECT_EQ(ImgGetBits(image.h), bits) << what;
        EXPECT_EQ(ImgGetWidth(image.h), 3) << what;
        EXPECT_EQ(ImgGetHeight(image.h), 2) << what;
        EXPECT_EQ(static_cast<uint8_t*>(ImgGetBits(image.h))[0], 0x5A) << what;
    }

    std::string path_;
};

// Compares size, pitch and header first, then the pixels byte by byte. The size checks are ASSERTs
// because the loop below indexes the buffer with the expected size and would read outside a
// smaller picture.
void ExpectPicture(ImageHandle image, const Picture& expected, const std::string& what) {
    ASSERT_EQ(ImgGetWidth(image), expected.width) << what;
    ASSERT_EQ(ImgGetHeight(image), expected.height) << what;
    // Rows must be packed without gaps, since the loop computes offsets from the width and not
    // from the pitch.
    ASSERT_EQ(ImgGetPitch(image), expected.width * 4) << what;
    const BITMAPINFOHEADER* h = ImgGetHeader(image);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->biWidth, expected.width);
    // Positive for top-down files too: the expected height carries no sign, so the loader has to
    // turn such files into bottom-up pictures.
    EXPECT_EQ(h->biHeight, expected.height);
    EXPECT_EQ(h->biBitCount, 32);
    const uint8_t* bits = static_cast<const uint8_t*>(ImgGetBits(image));
    ASSERT_NE(bits, nullptr);
    for (int32_t y = 0; y < expected.height; ++y)
        for (int32_t x = 0; x < expected.width; ++x) {
            // For a picture 6 wide, pixel (1, 2) starts at byte (2 * 6 + 1) * 4 = 52.
            const uint8_t* got = bits + (static_cast<size_t>(y) * expected.width + x) * 4;
            const uint8_t* want = expected.At(x, y);
            ASSERT_TRUE(std::equal(got, got + 4, want))
                << what << " at " << x << "," << y << ": got " << int(got[0]) << " " << int(got[1])
                << " " << int(got[2]) << " " << int(got[3]) << " want " << int(want[0]) << " "
                << int(want[1]) << " " << int(want[2]) << " " << int(want[3]);
        }
}

// A picture all transparent black but for the pixels set afterwards.
Picture Blank(int32_t w, int32_t h) { return Picture(w, h); }

// RLE8 with a delta, an early end of line and an early end of bitmap:
// skipped pixels are transparent black.
Case RleWithSkips() {
    Case c;
    c.file.width = 6;
    c.file.height = 4;
    c.file.bitCount = 8;
    c.file.compression = BI_RLE8;
    // clrUsed stays 0 although the table holds three colours, so the loader has to accept a table
    // shorter than the full 256 entries.
    c.file.palette = {{{10, 20, 30}}, {{40, 50, 60}}, {{70, 80, 90}}};
    // Read in pairs: 3,1 sets x 0 to 2 of row 0 to index 1. 0,2,2,1 moves two right and one up,
    // from (3, 0) to (5, 1), where 1,2 sets one pixel. 0,0 goes to the start of row 2. 0,3 copies
    // the indices 0, 1, 2 and is followed by a padding zero. 0,1 ends the bitmap with row 3
    // untouched.
    const uint8_t stream[] = {3, 1, 0, 2, 2, 1, 1, 2, 0, 0, 0, 3, 0, 1, 2, 0, 0, 1};
    c.file.pixels.assign(reinterpret_cast<const char*>(stream), sizeof stream);
    c.expected = Blank(6, 4);
    for (int x = 0; x < 3; ++x) c.expected.Set(x, 0, 40, 50, 60, 255);
    c.expected.Set(5, 1, 70, 80, 90, 255);
    c.expected.Set(0, 2, 10, 20, 30, 255);
    c.expected.Set(1, 2, 40, 50, 60, 255);
    c.expected.Set(2, 2, 70, 80, 90, 255);
    return c;
}

// RLE4 runs alternate their two nibbles; absolute runs pack two per byte.
Case Rle4Alternating() {
    Case c;
    c.file.width = 5;
    c.file.height = 2;
    c.file.bitCount = 4;
    c.file.compression = BI_RLE4;
    c.file.palette = {{{1, 1, 1}}, {{2, 2, 2}}, {{3, 3, 3}}};
    // 5,0x12 gives the indices 1, 2, 1, 2, 1 and 0,0 ends the row. 0,3 then takes three nibbles
    // from 0x21 0x00, which are 2, 1, 0. Two data bytes are already a multiple of 16 bits, so no
    // padding follows before the closing 0,1.
    const uint8_t stream[] = {5, 0x12, 0, 0, 0, 3, 0x21, 0x00, 0, 1};
    c.file.pixels.assign(reinterpret_cast<const char*>(stream), sizeof stream);
    c.expected = Blank(5, 2);
    const int row0[] = {1, 2, 1, 2, 1};
    for (int x = 0; x < 5; ++x) {
        // Palette entry i holds the grey value i + 1, which keeps index 0 distinct from a skipped
        // pixel, whose bytes are all zero.
        const uint8_t v = static_cast<uint8_t>(row0[x] + 1);
        c.expected.Set(x, 0, v, v, v, 255);
    }
    c.expected.Set(0, 1, 3, 3, 3, 255);
    c.expected.Set(1, 1, 2, 2, 2, 255);
    c.expected.Set(2, 1, 1, 1, 1, 255);
    return c;
}

struct Named {
    std::string name;
    Case c;
};

// Shared by the format, truncation and corruption tests. A new entry must therefore also fail to
// load when cut at any length, so it can't end in bytes that a loader may ignore.
std::vector<Named> ValidFiles() {
    using namespace bmptest;
    std::vector<Named> v;
    // The RLE files stand outside this loop because they exist bottom-up only; Malformed() lists a
    // top-down one as an error.
    for (bool td : {false, true}) {
        const std::string o = td ? "_topdown" : "";
        v.push_back({"1bit" + o, Indexed(1, 13, 5, td, 0)});
        v.push_back({"4bit" + o, Indexed(4, 7, 4, td, 0)});
        v.push_back({"4bit_short_palette" + o, Indexed(4, 9, 3, td, 5)});
        v.push_back({"8bit" + o, Indexed(8, 11, 6, td, 0)});
        v.push_back({"8bit_short_palette" + o, Indexed(8, 5, 5, td, 17)});
        // No masks means plain BI_RGB, for which the builder expects 5-5-5.
        v.push_back({"16bit_555" + o, Bitfields(16, 7, 5, td, {})});
        v.push_back({"16bit_565" + o, Bitfields(16, 9, 4, td, {0xF800, 0x07E0, 0x001F})});
        // Ten pixels take 30 bytes and the row is padded to 32, so a loader that ignores row
        // padding shifts the second row.
        v.push_back({"24bit" + o, Rgb24(10, 7, td)});
        v.push_back({"32bit" + o, Rgb32(6, 5, td, true)});
        // The file stores zero in each fourth byte, yet the expected alpha is 255.
        v.push_back({"32bit_no_alpha" + o, Rgb32(6, 5, td, false)});
        v.push_back({"32bit_bitfields" + o, Bitfields(32, 5, 4, td, {0xFF0000, 0xFF00, 0xFF})});
    }
    v.push_back(
        {"16bit_4444_v3", Bitfields(16, 6, 3, false, {0x0F00, 0x00F0, 0x000F, 0xF000}, 56)});
    // Ten-bit channels keep their top eight bits: 1023 >> 2 gives 255. A 52-byte header has room
    // for three masks, so alpha is expected to be 255.
    v.push_back(
        {"32bit_10bit_v2", Bitfields(32, 4, 4, false, {0x3FF00000, 0x000FFC00, 0x000003FF}, 52)});
    v.push_back(
        {"32bit_alpha_v5",
         Bitfields(32, 4, 3, false, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, 124)});
    // Red sits in the lowest byte here, the reverse of the usual order, so copying pixels without
    // applying the masks would swap red and blue.
    v.push_back({"32bit_v4", Bitfields(32, 3, 3, true, {0x000000FF, 0x0000FF00, 0x00FF0000}, 108)});
    // With the 12-byte header, sizes are 16 bits wide and palette entries take three bytes instead
    // of four.
    v.push_back({"core_8bit", Indexed(8, 6, 3, false, 0, 12)});
    v.push_back({"core_1bit", Indexed(1, 9, 2, false, 0, 12)});
    v.push_back({"core_24bit", Rgb24(5, 3, false, 12)});
    v.push_back({"rle8", Rle(8, 23, 6)});
    v.push_back({"rle4", Rle(4, 21, 5)});
    v.push_back({"rle8_skips", RleWithSkips()});
    v.push_back({"rle4_alternating", Rle4Alternating()});
    return v;
}

TEST_F(LoadTest, ReadsEveryFormat) {
    for (const Named& n : ValidFiles()) {
        Write(n.c.file.Build());
        Image image;
        ASSERT_EQ(Load(image.h), 1) << n.name;
        ExpectPicture(image.h, n.c.expected, n.name);
    }
}

// Loading replaces a picture of another size.
TEST_F(LoadTest, ReplacesThePreviousPicture) {
    const Case c = bmptest::Rgb24(10, 7, false);
    Write(c.file.Build());
    Image image;
    // Larger than the new picture in both directions, so a width, height or pitch left over from
    // before would show.
    ASSERT_EQ(ImgAllocate(image.h, 300, 200, 32), 1);
    ASSERT_EQ(Load(image.h), 1);
    ExpectPicture(image.h, c.expected, "replaced");
}

// Cutting a valid file anywhere leaves a file that must be refused.
TEST_F(LoadTest, RefusesEveryTruncation) {
    for (const Named& n : ValidFiles()) {
        const std::string full = n.c.file.Build();
        // Stops one short of the full size. Even a cut that loses nothing but row padding must be
        // refused, such as the last two bytes of the 24-bit file.
        for (size_t len = 0; len < full.size(); ++len) {
            Write(full.substr(0, len));
            Image image;
            ASSERT_EQ(Load(image.h), 0) << n.name << " cut at " << len << " of " << full.size();
            ASSERT_EQ(ImgGetBits(image.h), nullptr);
        }
    }
}

// Random corruption of valid files: whatever the loader decides, it must
// stay inside the file (the sanitizer builds check that) and describe what
// it made consistently.
TEST_F(LoadTest, SurvivesRandomCorruption) {
    // A fixed seed makes the same edits on each run, so a failure can be repeated.
    std::mt19937 rng(2024);
    for (const Named& n : ValidFiles()) {
        const std::string full = n.c.file.Build();
        for (int round = 0; round < 60; ++round) {
            std::string bytes = full;
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                // Mostly the headers and tables, where sizes live.
                const size_t limit =
                    (rng() % 4 != 0) ? std::min<size_t>(bytes.size(), 80) : bytes.size();
                const size_t at = rng() % limit;
                // 0xFF is favoured because in the high byte of a little-endian field it makes the
                // value huge or negative. The edits can also leave a file valid, which is why
                // neither outcome of the load counts as a failure.
                bytes[at] = static_cast<char>(rng() % 3 == 0 ? 0xFF : rng());
            }
            Write(bytes);
            Image image;
            if (Load(image.h) == 1) {
                ASSERT_GT(ImgGetWidth(image.h), 0) << n.name;
                ASSERT_GT(ImgGetHeight(image.h), 0) << n.name;
                ASSERT_EQ(ImgGetPitch(image.h), ImgGetWidth(image.h) * 4) << n.name;
                ASSERT_NE(ImgGetBits(image.h), nullptr) << n.name;
            } else {
                // The image is new in each round, so a refused file must leave it without pixels.
                ASSERT_EQ(ImgGetBits(image.h), nullptr) << n.name;
            }
        }
    }
}

// Holds a recipe instead of bytes, so each file is built when its turn comes, after Malformed()
// has returned.
struct Mutation {
    const char* name;
    std::function<std::string()> make;
};

// Edits the finished bytes, so the other fields keep the values of the valid file and the edit is
// the one thing wrong with it.
std::string With(const BmpFile& f, const std::function<void(std::string&)>& edit) {
    std::string s = f.Build();
    edit(s);
    return s;
}

std::vector<Mutation> Malformed() {
    using namespace bmptest;
    const BmpFile rgb = Rgb24(4, 3, false).file;
    // Four colours and rows of exactly four bytes, so the last byte of the file is a pixel, and
    // index 4 there is the first one past the palette.
    const BmpFile pal8 = Indexed(8, 4, 3, false, 4).file;
    // A row has two bytes of pixels and two of padding, so the fourth byte from the end holds the
    // first two pixels of the last row.
    const BmpFile pal4 = Indexed(4, 4, 3, false, 4).file;
    const BmpFile bf32 = Bitfields(32, 3, 2, false, {0xFF0000, 0xFF00, 0xFF}).file;
    const BmpFile rle8 = RleWithSkips().file;
    // Wraps a raw RLE stream in a valid header. The colours are all alike since no pixel gets
    // compared; with the default of three, index 3 is the first bad one.
    auto rleFile = [](int bpp, int32_t w, int32_t h, std::vector<uint8_t> stream,
                      uint32_t colours = 3) {
        BmpFile f;
        f.width = w;
        f.height = h;
        f.bitCount = static_cast<uint16_t>(bpp);
        f.compression = bpp == 8 ? BI_RLE8 : BI_RLE4;
        f.clrUsed = colours;
        f.palette.assign(colours, {{1, 2, 3}});
        f.pixels.assign(stream.begin(), stream.end());
        return f.Build();
    };
    auto field32 = [](const BmpFile& f, size_t at, uint32_t v) {
        // Copies the file and the values because the returned function runs after Malformed() and
        // its locals are gone.
        return [f, at, v] { return With(f, [&](std::string& s) { Poke32(s, at, v); }); };
    };
    auto field16 = [](const BmpFile& f, size_t at, uint32_t v) {
        return [f, at, v] { return With(f, [&](std::string& s) { Poke16(s, at, v); }); };
    };
    return {
        {"empty", [] { return std::string(); }},
        {"magic only", [] { return std::string("BM"); }},
        {"wrong magic", [=] { return With(rgb, [](std::string& s) { s[1] = 'A'; }); }},
        {"not a bmp", [] { return std::string("\x89PNG\r\n\x1a\n") + std::string(48, '0'); }},
        {"header size 0", field32(rgb, kHeaderSize, 0)},
        {"header size 39", field32(rgb, kHeaderSize, 39)},
        {"header size 64", field32(rgb, kHeaderSize, 64)},
        {"header size past the file", field32(rgb, kHeaderSize, 124)},
        {"header size huge", field32(rgb, kHeaderSize, 0xFFFFFFF0u)},
        {"width 0", field32(rgb, kWidth, 0)},
        {"width negative", field32(rgb, kWidth, static_cast<uint32_t>(-4))},
        {"height 0", field32(rgb, kHeight, 0)},
        {"height INT32_MIN", field32(rgb, kHeight, 0x80000000u)},
        {"width 2^31-1", field32(rgb, kWidth, 0x7FFFFFFFu)},
        {"row stride overflows 32 bits", field32(bf32, kWidth, 0x40000001u)},
        {"width x height overflows",
         [=] {
             return With(rgb, [](std::string& s) {
                 // 0x10000 * 0x10000 is 2^32, which becomes 0 in 32 bits and would pass for a
                 // picture that needs no data.
                 Poke32(s, kWidth, 0x10000);
                 Poke32(s, kHeight, 0x10000);
             });
         }},
        {"width above the cap, data present",
         [] {
             BmpFile f;
             f.width = 16385;
             f.height = 1;
             f.bitCount = 8;
             f.clrUsed = 1;
             f.palette = {{{0, 0, 0}}};
             // The row is complete at 16388 bytes, so a missing-data check can't be what refuses
             // the file; the width limit has to.
             f.pixels.assign(RowBytes(16385, 8), '\0');
             return f.Build();
         }},
        {"height above the cap", field32(rgb, kHeight, 16385)},
        {"planes 0", field16(rgb, kPlanes, 0)},
        {"planes 2", field16(rgb, kPlanes, 2)},
        {"bit count 0", field16(rgb, kBitCount, 0)},
        {"bit count 2", field16(rgb, kBitCount, 2)},
        {"bit count 48", field16(rgb, kBitCount, 48)},
        {"compression jpeg", field32(rgb, kCompression, 4)},
        {"compression png", field32(rgb, kCompression, 5)},
        {"compression unknown", field32(rgb, kCompression, 99)},
        {"rle8 with 4 bits", field16(rle8, kBitCount, 4)},
        {"bitfields with 24 bits", field16(bf32, kBitCount, 24)},
        {"bitfields with 8 bits", field16(pal8, kCompression, BI_BITFIELDS)},
        {"pixels past the file", field32(rgb, kOffBits, 0x7FFFFFFF)},
        {"pixels inside the header", field32(rgb, kOffBits, 20)},
        {"pixels inside the palette", field32(pal8, kOffBits, 54 + 8)},
        {"palette past the file", field32(pal8, kClrUsed, 256)},
        {"palette above 256", field32(pal8, kClrUsed, 257)},
        {"palette count huge", field32(pal8, kClrUsed, 0x40000000)},
        {"index past the palette, 8 bit",
         [=] { return With(pal8, [](std::string& s) { s[s.size() - 1] = 4; }); }},
        {"index past the palette, 4 bit",
         [=] { return With(pal4, [](std::string& s) { s[s.size() - 4] = 0x0F; }); }},
        {"zero red mask", field32(bf32, kMasksAfter40, 0)},
        {"zero green mask", field32(bf32, kMasksAfter40 + 4, 0)},
        {"zero blue mask", field32(bf32, kMasksAfter40 + 8, 0)},
        {"split mask", field32(bf32, kMasksAfter40, 0x00F000F0)},
        {"16-bit mask beyond 16 bits",
         [] {
             // The red mask covers bits 16 to 20, which a 16-bit pixel doesn't have.
             return bmptest::Bitfields(16, 3, 2, false, {0x1F0000, 0x07E0, 0x001F}).file.Build();
         }},
        {"masks past the file", [=] { return bf32.Build().substr(0, 54 + 8); }},
        {"top-down rle8", field32(rle8, kHeight, static_cast<uint32_t>(-4))},
        {"rle run past the row",
         [=] {
             return rleFile(8, 6, 2, {7, 1, 0, 1});
         }},
        {"rle run after a full row",
         [=] {
             // The first run fills all six pixels of the row. One more pixel must fail and not
             // wrap into the next row.
             return rleFile(8, 6, 2, {6, 1, 1, 1, 0, 1});
         }},
        {"rle absolute run past the row",
         [=] {
             // The five indices are valid, padded and followed by an end of bitmap, so the length
             // is the only fault in a row of four.
             return rleFile(8, 4, 2, {0, 5, 0, 1, 2, 0, 1, 0, 0, 1});
         }},
        {"rle absolute run past the data",
         [=] {
             return rleFile(8, 8, 2, {0, 6, 0, 1});
         }},
        {"rle delta past the right edge",
         [=] {
             return rleFile(8, 6, 2, {0, 2, 7, 0, 0, 1});
         }},
        {"rle delta past the top",
         [=] {
             // From row 0, a move of two rows up lands on row 2, while the picture has rows 0 and
             // 1.
             return rleFile(8, 6, 2, {0, 2, 0, 2, 0, 1});
         }},
        {"rle delta cut",
         [=] {
             return rleFile(8, 6, 2, {0, 2, 1});
         }},
        {"rle pixels above the image",
         [=] {
             return rleFile(8, 2, 1, {0, 0, 1, 1, 0, 1});
         }},
        {"rle lines past the top",
         [=] {
             // One end of line after the last row is legal, as the files from Rle() have it; the
             // second one is the error.
             return rleFile(8, 2, 1, {0, 0, 0, 0, 0, 1});
         }},
        {"rle without end of bitmap",
         [=] {
             // Both rows are complete, but the closing 0,1 is still required.
             return rleFile(8, 2, 2, {2, 1, 0, 0, 2, 1});
         }},
        {"rle index past the palette",
         [=] {
             return rleFile(8, 4, 1, {2, 3, 0, 1});
         }},
        {"rle absolute index past the palette",
         [=] {
             return rleFile(8, 4, 1, {0, 3, 0, 1, 9, 0, 0, 1});
         }},
        {"rle4 index past the palette",
         [=] {
             // The high nibble 1 is valid and the low nibble 3 is not, so both halves of the byte
             // need checking.
             return rleFile(4, 4, 1, {4, 0x13, 0, 1});
         }},
        {"rle4 absolute index past the palette",
         [=] {
             return rleFile(4, 4, 1, {0, 3, 0x12, 0x30, 0, 1});
         }},
        {"rle claims a huge image",
         [=] {
             return With(rle8, [](std::string& s) {
                 // Both sides are at the limit and pass on their own, but 2^28 pixels are claimed
                 // by an 18-byte stream.
                 Poke32(s, kWidth, 16384);
                 Poke32(s, kHeight, 16384);
             });
         }},
        {"core header 16 bits",
         [] {
             bmptest::Case c = bmptest::Rgb24(3, 2, false, 12);
             c.file.bitCount = 16;
             return c.file.Build();
         }},
        {"core header planes 0",
         [] {
             std::string s = bmptest::Rgb24(3, 2, false, 12).file.Build();
             // In the 12-byte header the planes field lies at 22, after two 16-bit sizes; kPlanes
             // holds for longer headers only.
             Poke16(s, 22, 0);
             return s;
         }},
    };
}

TEST_F(LoadTest, RefusesMalformedFiles) {
    // A failed check inside the helper doesn't end this loop, so one run reports all files that
    // were wrongly accepted.
    for (const Mutation& m : Malformed()) ExpectRefused(m.make(), m.name);
}

// The guard against a tiny RLE file claiming a vast image leaves room for
// large images that are mostly skipped.
TEST_F(LoadTest, RleSizeBudget) {
    BmpFile f;
    f.width = 2048;
    f.height = 2048;  // 2^22 pixels: allowed for any file
    f.bitCount = 8;
    f.compression = BI_RLE8;
    f.clrUsed = 2;
    f.palette = {{{0, 0, 0}}, {{9, 9, 9}}};
    // The explicit length keeps the zero byte, at which a plain literal would end. The stream sets
    // two pixels to colour 1 and ends the bitmap.
    f.pixels = std::string("\x02\x01\x00\x01", 4);
    Write(f.Build());
    Image image;
    ASSERT_EQ(Load(image.h), 1);
    const uint8_t* bits = static_cast<const uint8_t*>(ImgGetBits(image.h));
    EXPECT_EQ(bits[0], 9);
    EXPECT_EQ(bits[4 * 2048 * 2048 - 1], 0);  // skipped: transparent
    // One more column gives 2049 * 2048 = 4196352 pixels, just over 2^22, with the same four bytes
    // of data.
    f.width = 2049;
    ExpectRefused(f.Build(), "2049 x 2048 from 4 bytes");
}

TEST_F(LoadTest, LargestAllowedWidth) {
    BmpFile f;
    f.width = 16384;
    f.height = 1;
    f.bitCount = 8;
    f.clrUsed = 1;
    f.palette = {{{7, 8, 9}}};
    f.pixels.assign(bmptest::RowBytes(16384, 8), '\0');
    Write(f.Build());
    Image image;
    ASSERT_EQ(Load(image.h), 1);
    EXPECT_EQ(ImgGetWidth(image.h), 16384);
    // The red byte of the last pixel: palette entries are in the order blue, green, red, so index
    // 0 gives 9.
    EXPECT_EQ(static_cast<const uint8_t*>(ImgGetBits(image.h))[4 * 16383 + 2], 9);
}

TEST_F(LoadTest, RefusesWhatIsNoFile) {
    Image image;
    EXPECT_EQ(ImgLoad(image.h, rt::W(rt::TempDir() + "no-such-file.bmp").c_str()), 0);
    EXPECT_EQ(ImgLoad(image.h, rt::W(rt::TempDir()).c_str()), 0);  // a directory
#ifndef _WIN32
    const std::string dir = rt::TempDir() + "folder.bmp";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    EXPECT_EQ(ImgLoad(image.h, rt::W(dir).c_str()), 0);
    // Removed again because mkdir fails on an existing folder, which would break the next run. The
    // check above is an EXPECT so that this line is still reached.
    rmdir(dir.c_str());
#endif
    EXPECT_EQ(ImgLoad(image.h, rt::W("").c_str()), 0);
    EXPECT_EQ(ImgLoad(image.h, nullptr), 0);
    EXPECT_EQ(ImgLoad(nullptr, rt::W(path_).c_str()), 0);
    // One image serves the calls above, so this shows that none of the failures left pixels
    // behind.
    EXPECT_EQ(ImgGetBits(image.h), nullptr);
}

}  // namespace
