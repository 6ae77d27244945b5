// The thumbnail object through IThumbnail: its states, filling from frames,
// bitmaps and files, saving and cloning.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "thumbnail/thumbnail_object.h"
#include "thumbnail_helpers.h"

namespace {

using ryl::ComPtr;
using tt::Pixels;
using tt::PixelsOf;
using tt::TempFile;

// A new thumbnail holding the caller's only reference.
IThumbnail* NewThumbnail(int32_t width = 0, int32_t height = 0) {
    // The width alone picks the constructor: a height passed with width 0 is ignored, and the
    // thumbnail takes the default size.
    auto* object = width > 0 ? new ryl::CThumbnailObj(width, height) : new ryl::CThumbnailObj();
    IThumbnail* thumb = nullptr;
    // A new object starts with no reference counted. This query adds the first one, which passes
    // to the caller. Callers wrap the result in ComPtr::Adopt, which takes that reference over
    // without adding another.
    EXPECT_EQ(object->QueryInterface(kIID_IThumbnail, reinterpret_cast<void**>(&thumb)), S_OK);
    return thumb;
}

std::pair<int32_t, int32_t> SizeOf(IThumbnail* thumb) {
    // GetSize has to overwrite both values; a -1 left behind would show up in the caller's
    // comparison.
    int32_t w = -1, h = -1;
    EXPECT_EQ(thumb->GetSize(&w, &h), S_OK);
    return {w, h};
}

std::string PathOf(IThumbnail* thumb) {
    BSTR path = nullptr;
    EXPECT_EQ(thumb->GetFilePath(&path), S_OK);
    // The text is copied out before the BSTR is freed, because GetFilePath hands over a string the
    // caller must release.
    std::string text = rt::Narrow(path);
    SysFreeString(path);
    return text;
}

// Writes a BMP of the given frame, converted, at the frame's size.
void SaveFrame(const VideoFrame& frame, const TempFile& file) {
    tt::Image image;
    tt::Convert(frame, image);
    // A failed ASSERT leaves just this helper, not the test that called it. The test runs on and
    // then fails at its own checks on the file.
    ASSERT_TRUE(ImgSave(image.handle, file.Wide().c_str()));
}

// --- Object model ---------------------------------------------------------

TEST(ThumbnailObject, QueryInterfaceAndCounting) {
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail());
    void* unknown = nullptr;
    void* own = nullptr;
    // The adopted pointer holds one reference and each successful query adds one, so the count
    // read below is 1 + 1 + 1 = 3.
    ASSERT_EQ(thumb->QueryInterface(kIID_IUnknown, &unknown), S_OK);
    ASSERT_EQ(thumb->QueryInterface(kIID_IThumbnail, &own), S_OK);
    EXPECT_EQ(unknown, static_cast<void*>(thumb.Get()));
    EXPECT_EQ(own, static_cast<void*>(thumb.Get()));
    EXPECT_EQ(tt::CountOf(thumb.Get()), 3u);

    // A marker that is neither null nor a real object shows that a refused query leaves the
    // out-pointer as it was.
    void* untouched = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(thumb->QueryInterface(kIID_IRylThumbnailExtractor, &untouched), E_NOINTERFACE);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(thumb->QueryInterface(kIID_IThumbnail, nullptr), E_POINTER);
    // These give back the references held through unknown and own, taking the count from 3 to 2 to
    // 1. The last one belongs to thumb, which releases it when the test ends.
    EXPECT_EQ(thumb->Release(), 2u);
    EXPECT_EQ(thumb->Release(), 1u);
}

// --- The empty thumbnail ---------------------------------------------------

TEST(ThumbnailObject, DefaultThumbnailIsEmptyAt160x120) {
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail());
    TempFile out("default.bmp");
    EXPECT_EQ(thumb->HasImage(), S_FALSE);
    EXPECT_EQ(SizeOf(thumb.Get()), std::make_pair(160, 120));
    // With no image held the save must fail before it creates a file. TempFile removed any
    // leftover of that name when it was constructed, so the existence check speaks for this call
    // alone.
    EXPECT_EQ(thumb->SaveToFile(out.Wide().c_str()), E_FAIL);
    EXPECT_FALSE(rt::FileExists(out.path));
    const BITMAPINFOHEADER* header = nullptr;
    void* bits = nullptr;
    EXPECT_EQ(thumb->GetBitmap(&header, &bits), E_FAIL);  // no file to read
    EXPECT_EQ(header, nullptr);
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(thumb->HasImage(), S_FALSE);
    EXPECT_EQ(PathOf(thumb.Get()), "");
}

TEST(ThumbnailObject, NullOutPointersFail) {
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail());
    // The 7 must survive both calls: when one out-pointer is null, GetSize does not write through
    // the other one either.
    int32_t w = 7;
    EXPECT_EQ(thumb->GetSize(&w, nullptr), E_FAIL);
    EXPECT_EQ(thumb->GetSize(nullptr, &w), E_FAIL);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(thumb->GetFilePath(nullptr), E_FAIL);
    EXPECT_EQ(thumb->SaveToFile(nullptr), E_FAIL);
    // A null out-pointer gives E_POINTER here, as in QueryInterface, while the other methods in
    // this test answer E_FAIL.
    EXPECT_EQ(thumb->Clone(nullptr), E_POINTER);
}

// --- SetFromFrame ------------------------------------------------------------

TEST(ThumbnailFrame, SameSizeIsTheConvertedFrame) {
    auto frame = tt::PatternFrame(64, 48);
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail(64, 48));
    // The frame already has the target size, so no resampling takes place and the pixels must
    // match a plain conversion byte for byte.
    ASSERT_EQ(thumb->SetFromFrame(&frame->frame), S_OK);
    EXPECT_EQ(thumb->HasImage(), S_OK);
    EXPECT_EQ(PixelsOf(thumb.Get()), tt::Converted(frame->frame));
}

TEST(ThumbnailFrame, OtherSizeIsResampledToTheTargetSize) {
    auto frame = tt::PatternFrame(320, 240);
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail());
    // The frame is twice the default size in both directions. SetFromFrame fits it to the
    // thumbnail's size and does not take over the frame's 320x240.
    ASSERT_EQ(thumb->SetFromFrame(&frame->frame), S_OK);
    EXPECT_EQ(SizeOf(thumb.Get()), std::make_pair(160, 120));
    Pixels got = PixelsOf(thumb.Get());
    EXPECT_EQ(got.width, 160);
    EXPECT_EQ(got.height, 120);
    EXPECT_EQ(got, tt::ConvertedAndResampled(frame->frame, 160, 120));
}

TEST(ThumbnailFrame, PaddedStridesAreHonoured) {
    auto padded = std::make_shared<rt::OwnedFrame>(50, 30, 64, 40);
    auto tight = tt::PatternFrame(50, 30);
    // Rows are copied one at a time because the strides differ: luma row 2 starts at byte 128 in
    // the padded plane but at byte 100 in the tight one. Code that took the width for the stride
    // would read padding as pixels and shift every later row.
    for (int r = 0; r < 30; ++r) std::memcpy(&padded->y[r * 64], &tight->y[r * 50], 50);
    // 30 luma rows go with 15 chroma rows of 25 samples, spaced 40 bytes apart in the padded
    // planes.
    for (int r = 0; r < 15; ++r) {
        std::memcpy(&padded->u[r * 40], &tight->u[r * 25], 25);
        std::memcpy(&padded->v[r * 40], &tight->v[r * 25], 25);
    }
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail(50, 30));
    ASSERT_EQ(thumb->SetFromFrame(&padded->frame), S_OK);
    EXPECT_EQ(PixelsOf(thumb.Get()), tt::Converted(tight->frame));
}

TEST(ThumbnailFrame, RefusedFrameLeavesThePictureUntouched) {
    auto good = tt::PatternFrame(64, 48);
    // spoil changes one field of an otherwise good frame. It cannot turn the frame pointer itself
    // into null, so that case has its own flag and no spoil function.
    struct Case {
        const char* name;
        void (*spoil)(VideoFrame&);
        bool nullFrame;
    };
    const Case cases[] = {
        {"null frame", nullptr, true},
        {"no Y plane", [](VideoFrame& f) { f.y = nullptr; }, false},
        {"no U plane", [](VideoFrame& f) { f.u = nullptr; }, false},
        {"no V plane", [](VideoFrame& f) { f.v = nullptr; }, false},
        {"zero width", [](VideoFrame& f) { f.width = 0; }, false},
        {"negative height", [](VideoFrame& f) { f.height = -48; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new thumbnail for each case keeps one case's outcome from hiding or causing another's.
        auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail(64, 48));
        ASSERT_EQ(thumb->SetFromFrame(&good->frame), S_OK);
        const BITMAPINFOHEADER* header = nullptr;
        void* bits = nullptr;
        ASSERT_EQ(thumb->GetBitmap(&header, &bits), S_OK);
        // Both the address and a copy of the bytes are kept. The address would show a replaced
        // buffer, the copy would show pixels overwritten in place.
        const Pixels before = PixelsOf(thumb.Get());

        // This copies the frame's fields but not the planes they point to. Spoiling the copy
        // therefore leaves good intact for the next case.
        VideoFrame bad = good->frame;
        if (c.spoil) c.spoil(bad);
        EXPECT_EQ(thumb->SetFromFrame(c.nullFrame ? nullptr : &bad), E_FAIL);

        const BITMAPINFOHEADER* header2 = nullptr;
        void* bits2 = nullptr;
        ASSERT_EQ(thumb->GetBitmap(&header2, &bits2), S_OK);
        EXPECT_EQ(bits2, bits);  // not even reallocated
        EXPECT_EQ(PixelsOf(thumb.Get()), before);
        EXPECT_EQ(SizeOf(thumb.Get()), std::make_pair(64, 48));
    }
}

TEST(ThumbnailFrame, RefusedFrameOnEmptyThumbnailLeavesItEmpty) {
    auto frame = tt::PatternFrame(64, 48);
    // This clears the pointer in the frame description; the plane's storage stays with the
    // OwnedFrame.
    frame->frame.v = nullptr;
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail(64, 48));
    EXPECT_EQ(thumb->SetFromFrame(&frame->frame), E_FAIL);
    EXPECT_EQ(thumb->HasImage(), S_FALSE);
}

TEST(ThumbnailFrame, ReplacesPixelsAndKeepsPathAndSize) {
    auto first = tt::PatternFrame(64, 48, 1);
    // A different size and a different seed: the second frame takes the resampling path, and
    // pixels left over from the first would be noticed.
    auto second = tt::PatternFrame(128, 96, 2);
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail(64, 48));
    // The path has to come first, since SetFilePath drops a held image.
    ASSERT_EQ(thumb->SetFilePath(rt::W("/nowhere/kept.bmp").c_str()), S_OK);
    ASSERT_EQ(thumb->SetFromFrame(&first->frame), S_OK);
    ASSERT_EQ(thumb->SetFromFrame(&second->frame), S_OK);
    EXPECT_EQ(PixelsOf(thumb.Get()), tt::ConvertedAndResampled(second->frame, 64, 48));
    EXPECT_EQ(SizeOf(thumb.Get()), std::make_pair(64, 48));
    EXPECT_EQ(PathOf(thumb.Get()), "/nowhere/kept.bmp");
}

// A target the imaging library cannot allocate: the conversion succeeded, so
// the object is left holding an image, but it has no pixels to hand out.
TEST(ThumbnailFrame, TargetThatCannotBeAllocatedFails) {
    auto frame = tt::PatternFrame(64, 48);
    // At 4 bytes a pixel this target would need 20000 x 20000 x 4 = 1,600,000,000 bytes.
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail(20000, 20000));
    EXPECT_EQ(thumb->SetFromFrame(&frame->frame), E_FAIL);
    // HasImage answers whether an image object is held, not whether it has pixels. S_OK here is no
    // promise that GetBitmap or SaveToFile will succeed, as the calls below show.
    EXPECT_EQ(thumb->HasImage(), S_OK);
    const BITMAPINFOHEADER* header = nullptr;
    void* bits = nullptr;
    EXPECT_EQ(thumb->GetBitmap(&header, &bits), E_FAIL);
    EXPECT_EQ(bits, nullptr);
    TempFile out("unallocated.bmp");
    EXPECT_EQ(thumb->SaveToFile(out.Wide().c_str()), E_FAIL);
}

// --- SetFromBitmap -----------------------------------------------------------

struct Bitmap {
    // The header and the pixel block describe the same bottom-up picture. Tests pass them
    // separately, so a header can be spoiled while the pixels stay good.
    BITMAPINFOHEADER header;
    std::vector<uint8_t> bits;
    Bitmap(int32_t w, int32_t h, uint16_t bitCount = 32)
        : header(tt::BitmapHeader(w, h, bitCount)) {
        // BMP rows are padded to a multiple of 4 bytes. For 5 pixels at 24 bits that is 5 * 24 / 8
        // = 15, and (15 + 3) & ~3 = 16; a 32-bit row needs no padding.
        const size_t pitch = (size_t(w) * bitCount / 8 + 3) & ~size_t{3};
        bits.resize(pitch * size_t(h));
        // i * 31 alone repeats every 256 bytes once cut to a byte, and a 640-pixel row of 2560
        // bytes is ten such periods, so all rows would look alike. The i / 7 term makes them
        // differ, so swapped or shifted rows are found.
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = uint8_t(i * 31 + i / 7);
    }
};

TEST(ThumbnailBitmap, TakesTheBitmapsOwnSize) {
    Bitmap bmp(640, 480);
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail());
    ASSERT_EQ(thumb->SetFilePath(rt::W("/nowhere/kept.bmp").c_str()), S_OK);
    ASSERT_EQ(thumb->SetFromBitmap(&bmp.header, bmp.bits.data()), S_OK);
    EXPECT_EQ(thumb->HasImage(), S_OK);
    // Unlike SetFromFrame, which keeps the size set at construction, SetFromBitmap changes the
    // thumbnail's size to that of the bitmap.
    EXPECT_EQ(SizeOf(thumb.Get()), std::make_pair(640, 480));
    Pixels got = PixelsOf(thumb.Get());
    EXPECT_EQ(got.width, 640);
    EXPECT_EQ(got.height, 480);
    // The whole block is compared, including the fourth byte of each pixel, so a 32-bit bitmap
    // must be taken over unchanged.
    EXPECT_EQ(got.bytes, bmp.bits);
    EXPECT_EQ(PathOf(thumb.Get()), "/nowhere/kept.bmp");
}

TEST(ThumbnailBitmap, TwentyFourBitBitmapBecomesThirtyTwoBit) {
    Bitmap bmp(5, 3, 24);  // rows padded to 16 bytes
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail());
    ASSERT_EQ(thumb->SetFromBitmap(&bmp.header, bmp.bits.data()), S_OK);
    Pixels got = PixelsOf(thumb.Get());
    // The loops below index into this block, so a wrong size has to end the test here. They step
    // through rows of 20 bytes on one side and 16 on the other: blue of pixel (1, 1) is byte 24 in
    // the result and byte 19 in the source. The added fourth byte is not compared.
    ASSERT_EQ(got.bytes.size(), 5u * 3u * 4u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(got.bytes[size_t(y * 20 + x * 4 + c)],
                          bmp.bits[size_t(y * 16 + x * 3 + c)]);
}

// Pixels and header that GetBitmap handed out are valid input: the new image
// is made from them before the old one is destroyed (ASan sees the order).
TEST(ThumbnailBitmap, AcceptsItsOwnBitmapBack) {
    auto frame = tt::PatternFrame(64, 48);
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail(64, 48));
    ASSERT_EQ(thumb->SetFromFrame(&frame->frame), S_OK);
    // PixelsOf makes a copy, so the expected bytes outlive the image that the next two pointers
    // lead into.
    const Pixels before = PixelsOf(thumb.Get());
    const BITMAPINFOHEADER* header = nullptr;
    void* bits = nullptr;
    ASSERT_EQ(thumb->GetBitmap(&header, &bits), S_OK);
    // header and bits belong to the image being replaced and must not be used after this call; the
    // check below asks for the bitmap anew.
    ASSERT_EQ(thumb->SetFromBitmap(header, bits), S_OK);
    EXPECT_EQ(PixelsOf(thumb.Get()), before);
}

// Refused before anything is made: the held picture stays.
TEST(ThumbnailBitmap, RefusedHeaderLeavesThePictureUntouched) {
    struct Case {
        const char* name;
        void (*spoil)(BITMAPINFOHEADER&);
    };
    // Each entry breaks one field that the object checks by itself. INT32_MIN stands apart from
    // the other top-down height because it has no positive counterpart in 32 bits, so it cannot be
    // negated.
    const Case cases[] = {
        {"zero biSize", [](BITMAPINFOHEADER& h) { h.biSize = 0; }},
        {"zero width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
        {"negative width", [](BITMAPINFOHEADER& h) { h.biWidth = -8; }},
        {"zero height", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }},
        {"top-down", [](BITMAPINFOHEADER& h) { h.biHeight = -120; }},
        {"most negative height", [](BITMAPINFOHEADER& h) { h.biHeight = INT32_MIN; }},
    };
    Bitmap good(32, 24);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail());
        ASSERT_EQ(thumb->SetFromBitmap(&good.header, good.bits.data()), S_OK);
        const Pixels before = PixelsOf(thumb.Get());
        BITMAPINFOHEADER bad = good.header;
        c.spoil(bad);
        // The pixels passed are good ones, which leaves the header as the sole reason for the
        // refusal.
        EXPECT_EQ(thumb->SetFromBitmap(&bad, good.bits.data()), E_FAIL);
        EXPECT_EQ(thumb->HasImage(), S_OK);
        EXPECT_EQ(PixelsOf(thumb.Get()), before);
        EXPECT_EQ(SizeOf(thumb.Get()), std::make_pair(32, 24));
    }
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail());
    // One thumbnail serves both null checks, since a refusal leaves the picture in place; the
    // final comparison covers the two calls together.
    ASSERT_EQ(thumb->SetFromBitmap(&good.header, good.bits.data()), S_OK);
    EXPECT_EQ(thumb->SetFromBitmap(nullptr, good.bits.data()), E_FAIL);
    EXPECT_EQ(thumb->SetFromBitmap(&good.header, nullptr), E_FAIL);
    EXPECT_EQ(PixelsOf(thumb.Get()).bytes, good.bits);
}

// Headers that pass the object's own checks but that the imaging library
// will not take: the old picture is dropped, the size stays. Header and
// pixels sit in exact-size heap blocks so that any read past the 40 header
// bytes, into a colour table or beyond a tiny pixel block, is caught by
// AddressSanitizer.
TEST(ThumbnailBitmap, BitmapTheLibraryRefusesDropsThePicture) {
    struct Case {
        const char* name;
        void (*spoil)(BITMAPINFOHEADER&);
    };
    const Case cases[] = {
        {"size arithmetic overflows",
         [](BITMAPINFOHEADER& h) { h.biWidth = h.biHeight = INT32_MAX; }},
        {"row size overflows 32 bits",
         [](BITMAPINFOHEADER& h) {
             // At 4 bytes a pixel a row takes 0x40000001 * 4 = 0x100000004 bytes. Cut to 32 bits
             // that is 4, exactly the size of the tiny pixel block, so a wrapped result would look
             // plausible.
             h.biWidth = 0x40000001;
             h.biHeight = 1;
         }},
        {"pixel count overflows",
         [](BITMAPINFOHEADER& h) {
             // 65536 * 65536 is 2^32, which becomes 0 in 32 bits.
             h.biWidth = 65536;
             h.biHeight = 65536;
         }},
        {"biSize claims more than the header",
         [](BITMAPINFOHEADER& h) {
             // A colour table is found by stepping biSize bytes past the start of the header. With
             // an 8-bit depth and these values, code that trusted the fields would look for it far
             // outside the block.
             h.biSize = 0xFFFFFFFFu;
             h.biClrUsed = 0xFFFFFFFFu;
             h.biBitCount = 8;
         }},
        {"core header size", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
        {"16-bit depth", [](BITMAPINFOHEADER& h) { h.biBitCount = 16; }},
        {"8-bit palette",
         [](BITMAPINFOHEADER& h) {
             // A table of 256 four-byte entries, 1024 bytes, would have to follow the header, but
             // the heap block ends right after it.
             h.biBitCount = 8;
             h.biClrUsed = 256;
         }},
        {"1-bit", [](BITMAPINFOHEADER& h) { h.biBitCount = 1; }},
        {"zero depth", [](BITMAPINFOHEADER& h) { h.biBitCount = 0; }},
        {"RLE compression",
         [](BITMAPINFOHEADER& h) {
             // BI_RLE8 is defined for 8-bit pixels, so the depth is set to go with it.
             h.biBitCount = 8;
             h.biCompression = BI_RLE8;
         }},
        {"JPEG compression", [](BITMAPINFOHEADER& h) { h.biCompression = 4; }},
        {"two planes", [](BITMAPINFOHEADER& h) { h.biPlanes = 2; }},
    };
    Bitmap good(32, 24);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail());
        ASSERT_EQ(thumb->SetFromBitmap(&good.header, good.bits.data()), S_OK);
        auto* bad = new BITMAPINFOHEADER(good.header);
        c.spoil(*bad);
        // Four bytes hold a single 32-bit pixel, far less than the headers above claim.
        auto* tiny = new uint8_t[4]{1, 2, 3, 4};
        EXPECT_EQ(thumb->SetFromBitmap(bad, tiny), E_FAIL);
        // Both blocks go before the checks, so that an object still holding a pointer to either
        // would be caught by AddressSanitizer when it used it.
        delete[] tiny;
        delete bad;
        EXPECT_EQ(thumb->HasImage(), S_FALSE);
        // 32x24 is the size of the good bitmap, not the default 160x120: losing the picture does
        // not reset the size.
        EXPECT_EQ(SizeOf(thumb.Get()), std::make_pair(32, 24));
        // Empty again, so the next GetBitmap goes to the (missing) file.
        EXPECT_EQ(PixelsOf(thumb.Get()).bytes.size(), 0u);
    }
}

// --- SetFilePath, EnsureImage and SaveToFile ------------------------------------

TEST(ThumbnailFile, SetFilePathDropsTheImageAndKeepsTheSize) {
    auto frame = tt::PatternFrame(64, 48);
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail(64, 48));
    ASSERT_EQ(thumb->SetFromFrame(&frame->frame), S_OK);
    // SetFilePath stores the name without opening the file, so it succeeds for a path that leads
    // nowhere.
    ASSERT_EQ(thumb->SetFilePath(rt::W("/nowhere/x.bmp").c_str()), S_OK);
    EXPECT_EQ(thumb->HasImage(), S_FALSE);
    EXPECT_EQ(SizeOf(thumb.Get()), std::make_pair(64, 48));
    EXPECT_EQ(PathOf(thumb.Get()), "/nowhere/x.bmp");

    // The same path again drops a held image all the same.
    ASSERT_EQ(thumb->SetFromFrame(&frame->frame), S_OK);
    ASSERT_EQ(thumb->SetFilePath(rt::W("/nowhere/x.bmp").c_str()), S_OK);
    EXPECT_EQ(thumb->HasImage(), S_FALSE);
}

TEST(ThumbnailFile, NullPathIsTheEmptyPath) {
    auto frame = tt::PatternFrame(64, 48);
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail(64, 48));
    // The path is set before the frame so that the thumbnail holds both when the null path
    // arrives, and both can be seen to go.
    ASSERT_EQ(thumb->SetFilePath(rt::W("/nowhere/x.bmp").c_str()), S_OK);
    ASSERT_EQ(thumb->SetFromFrame(&frame->frame), S_OK);
    EXPECT_EQ(thumb->SetFilePath(nullptr), S_OK);
    EXPECT_EQ(thumb->HasImage(), S_FALSE);
    EXPECT_EQ(PathOf(thumb.Get()), "");
}

TEST(ThumbnailFile, GetFilePathIsAFreshBstr) {
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail());
    // The name holds two-byte and four-byte UTF-8 sequences, to show that characters beyond ASCII
    // come back unchanged.
    const std::basic_string<WCHAR> path = rt::W("/tmp/d\xC3\xA9j\xC3\xA0/\xF0\x9F\x8E\x9E.bmp");
    ASSERT_EQ(thumb->SetFilePath(path.c_str()), S_OK);
    BSTR a = nullptr, b = nullptr;
    ASSERT_EQ(thumb->GetFilePath(&a), S_OK);
    ASSERT_EQ(thumb->GetFilePath(&b), S_OK);
    // Both strings are alive at this point, so different addresses prove separate allocations, and
    // each needs its own SysFreeString.
    EXPECT_NE(a, b);
    EXPECT_EQ(std::basic_string<WCHAR>(a), path);
    // SysStringLen counts WCHAR units, as path.size() does, not characters.
    EXPECT_EQ(SysStringLen(a), path.size());
    SysFreeString(a);
    SysFreeString(b);
}

// Saved, then read back at the target size: a file of that size is taken as
// it is, any other is resampled.
TEST(ThumbnailFile, SaveThenReloadAtTheTargetSize) {
    auto frame = tt::PatternFrame(64, 48);
    TempFile file("saved.bmp");
    auto source = ComPtr<IThumbnail>::Adopt(NewThumbnail(64, 48));
    ASSERT_EQ(source->SetFromFrame(&frame->frame), S_OK);
    ASSERT_EQ(source->SaveToFile(file.Wide().c_str()), S_OK);
    const Pixels saved = PixelsOf(source.Get());

    struct Case {
        int32_t width, height;
    };
    // The sizes cover an exact match, a smaller and a larger target of the same 4:3 shape, and one
    // where just the height differs. 64x20 would go wrong if the width alone decided whether to
    // resample.
    for (Case c : {Case{64, 48}, Case{32, 24}, Case{100, 75}, Case{64, 20}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail(c.width, c.height));
        ASSERT_EQ(thumb->SetFilePath(file.Wide().c_str()), S_OK);
        EXPECT_EQ(thumb->HasImage(), S_FALSE);  // never read before GetBitmap
        // PixelsOf calls GetBitmap, and that call is what reads the file.
        Pixels got = PixelsOf(thumb.Get());
        EXPECT_EQ(thumb->HasImage(), S_OK);
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        if (c.width == 64 && c.height == 48) {
            EXPECT_EQ(got, saved);
        } else {
            // The expected pixels are made with the library directly, by the same steps: load at
            // the file's own size, allocate the target, resample.
            tt::Image loaded, target;
            ASSERT_TRUE(ImgLoad(loaded.handle, file.Wide().c_str()));
            ASSERT_TRUE(ImgAllocate(target.handle, c.width, c.height, 32));
            ASSERT_TRUE(ImageResample(loaded.handle, target.handle, 1));
            EXPECT_EQ(got, PixelsOf(target.handle));
        }
        EXPECT_EQ(SizeOf(thumb.Get()), std::make_pair(c.width, c.height));
    }
}

// The file is read once: after the first GetBitmap the image stays even
// when the file goes away, until SetFilePath drops it.
TEST(ThumbnailFile, LoadsOnFirstDemandOnly) {
    auto frame = tt::PatternFrame(64, 48);
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail(64, 48));
    {
        // The inner block removes once.bmp at its end, so the checks after it run without the
        // file.
        TempFile file("once.bmp");
        SaveFrame(frame->frame, file);
        ASSERT_EQ(thumb->SetFilePath(file.Wide().c_str()), S_OK);
        // HasImage, GetSize and SaveToFile never load.
        EXPECT_EQ(thumb->HasImage(), S_FALSE);
        // The result does not matter here; the call is made to show that asking for the size
        // leaves the thumbnail unloaded.
        SizeOf(thumb.Get());
        TempFile other("other.bmp");
        EXPECT_EQ(thumb->SaveToFile(other.Wide().c_str()), E_FAIL);
        EXPECT_FALSE(rt::FileExists(other.path));
        EXPECT_EQ(thumb->HasImage(), S_FALSE);

        // Null out-pointers fail, but the load has happened.
        const BITMAPINFOHEADER* header = nullptr;
        void* bits = nullptr;
        // The image is loaded before the out-pointers are checked. With one of them null nothing
        // is written through the other, so bits stays null although pixels are now held.
        EXPECT_EQ(thumb->GetBitmap(nullptr, &bits), E_FAIL);
        EXPECT_EQ(bits, nullptr);
        EXPECT_EQ(thumb->HasImage(), S_OK);
        EXPECT_EQ(thumb->GetBitmap(&header, nullptr), E_FAIL);
    }
    EXPECT_EQ(PixelsOf(thumb.Get()), tt::Converted(frame->frame));
    // The TempFile is gone, so its name is put together again. Setting it drops the held image,
    // and the next GetBitmap has to go to the missing file and fail.
    std::basic_string<WCHAR> gone = rt::W(rt::TempDir() + "once.bmp");
    ASSERT_EQ(thumb->SetFilePath(gone.c_str()), S_OK);
    EXPECT_EQ(PixelsOf(thumb.Get()).bytes.size(), 0u);
}

TEST(ThumbnailFile, SaveToFileFailures) {
    auto frame = tt::PatternFrame(16, 16);
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail(16, 16));
    ASSERT_EQ(thumb->SetFromFrame(&frame->frame), S_OK);
    // A picture is held here, so the null path itself must cause the failure, not the lack of an
    // image.
    EXPECT_EQ(thumb->SaveToFile(nullptr), E_FAIL);
    const std::string missingDir = rt::TempDir() + "no-such-folder/x.bmp";
    // Saving does not create missing folders.
    EXPECT_EQ(thumb->SaveToFile(rt::W(missingDir).c_str()), E_FAIL);
    EXPECT_FALSE(rt::FileExists(missingDir));
}

// Files that cannot be read leave the thumbnail empty, and the next
// GetBitmap reads the (now good) file at the same path.
TEST(ThumbnailFile, UnreadableFileFailsAndIsRetried) {
    auto frame = tt::PatternFrame(40, 30);
    std::string goodBmp;
    {
        TempFile good("good.bmp");
        SaveFrame(frame->frame, good);
        // The file's bytes are kept in memory because good.bmp is removed at the end of this
        // block.
        goodBmp = rt::ReadFile(good.path);
    }
    // 54 bytes are the 14-byte BMP file header plus the 40-byte BITMAPINFOHEADER. The patches and
    // cuts below rely on the file being longer than that.
    ASSERT_GT(goodBmp.size(), 54u);

    std::string huge = goodBmp;  // claims 100000 x 100000 pixels
    const uint32_t side = 100000;
    // biWidth lies at byte 18, after the 14-byte file header and the 4 bytes of biSize, and
    // biHeight follows at 22. At 32 bits a pixel the claimed picture would need 40,000,000,000
    // bytes, while the file keeps its small pixel block.
    std::memcpy(&huge[18], &side, 4);
    std::memcpy(&huge[22], &side, 4);

    struct Case {
        const char* name;
        std::string content;  // empty: no file
        bool directory;
    };
    const Case cases[] = {
        {"no file", "", false},
        {"directory", "", true},
        {"empty file", std::string(), false},
        {"not an image", "this is plain text, not a picture\n", false},
        {"header only", goodBmp.substr(0, 54), false},
        {"truncated pixels", goodBmp.substr(0, goodBmp.size() - 100), false},
        {"truncated file header", goodBmp.substr(0, 10), false},
        {"oversized picture", huge, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file("bad.bmp");
        if (c.directory) {
            // "no file", "directory" and "empty file" all have empty content, so the flag and the
            // name decide what is put at the path.
            ASSERT_TRUE(std::filesystem::create_directory(file.path));
        } else if (std::string(c.name) != "no file") {
            file.Write(c.content);
        }
        auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail(40, 30));
        ASSERT_EQ(thumb->SetFilePath(file.Wide().c_str()), S_OK);
        const BITMAPINFOHEADER* header = nullptr;
        void* bits = nullptr;
        EXPECT_EQ(thumb->GetBitmap(&header, &bits), E_FAIL);
        EXPECT_EQ(header, nullptr);
        EXPECT_EQ(bits, nullptr);
        EXPECT_EQ(thumb->HasImage(), S_FALSE);
        EXPECT_EQ(thumb->GetBitmap(&header, &bits), E_FAIL);  // tried again, same answer

        if (c.directory) {
            // The directory must go first: fopen cannot open a directory for writing, and Write
            // below uses the same name.
            ASSERT_TRUE(std::filesystem::remove(file.path));
        }
        file.Write(goodBmp);
        // SetFilePath is not called again, so this shows that a failed load is not remembered. The
        // target size equals the file's 40x30, hence the comparison with the plain conversion.
        EXPECT_EQ(PixelsOf(thumb.Get()), tt::Converted(frame->frame));
    }
}

// A file too large for the target size's allocation: the image made for the
// target is kept, so the file is not read again on every call.
TEST(ThumbnailFile, TargetThatCannotBeAllocatedKeepsTheEmptyImage) {
    auto frame = tt::PatternFrame(40, 30);
    TempFile file("keep.bmp");
    SaveFrame(frame->frame, file);
    auto thumb = ComPtr<IThumbnail>::Adopt(NewThumbnail(20000, 20000));
    ASSERT_EQ(thumb->SetFilePath(file.Wide().c_str()), S_OK);
    const BITMAPINFOHEADER* header = nullptr;
    void* bits = nullptr;
    EXPECT_EQ(thumb->GetBitmap(&header, &bits), E_FAIL);
    // This is how the case differs from an unreadable file, where GetBitmap also gives E_FAIL but
    // HasImage stays S_FALSE and the next call reads the file again.
    EXPECT_EQ(thumb->HasImage(), S_OK);
    EXPECT_EQ(thumb->GetBitmap(&header, &bits), E_FAIL);
    EXPECT_EQ(bits, nullptr);
}

// --- Clone -------------------------------------------------------------------

TEST(ThumbnailClone, CopyIsIndependent) {
    auto frame = tt::PatternFrame(64, 48, 1);
    auto other = tt::PatternFrame(64, 48, 2);
    auto original = ComPtr<IThumbnail>::Adopt(NewThumbnail(64, 48));
    ASSERT_EQ(original->SetFilePath(rt::W("/nowhere/orig.bmp").c_str()), S_OK);
    ASSERT_EQ(original->SetFromFrame(&frame->frame), S_OK);
    const Pixels before = PixelsOf(original.Get());

    ComPtr<IThumbnail> copy;
    ASSERT_EQ(original->Clone(copy.Put()), S_OK);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.Get(), original.Get());
    // Clone hands the caller one reference and keeps none for the original.
    EXPECT_EQ(tt::CountOf(copy.Get()), 1u);
    EXPECT_EQ(copy->HasImage(), S_OK);
    EXPECT_EQ(SizeOf(copy.Get()), std::make_pair(64, 48));
    EXPECT_EQ(PathOf(copy.Get()), "/nowhere/orig.bmp");

    const BITMAPINFOHEADER* h1 = nullptr;
    const BITMAPINFOHEADER* h2 = nullptr;
    void* b1 = nullptr;
    void* b2 = nullptr;
    ASSERT_EQ(original->GetBitmap(&h1, &b1), S_OK);
    ASSERT_EQ(copy->GetBitmap(&h2, &b2), S_OK);
    EXPECT_NE(b1, b2);  // pixels of its own

    // The original now gets other pixels and another path, then is released altogether. A copy
    // that shared the buffer, or needed the original alive, would fail one of the checks that
    // follow.
    ASSERT_EQ(original->SetFromFrame(&other->frame), S_OK);
    ASSERT_EQ(original->SetFilePath(rt::W("/nowhere/changed.bmp").c_str()), S_OK);
    EXPECT_EQ(PixelsOf(copy.Get()), before);
    original.Reset();
    EXPECT_EQ(PixelsOf(copy.Get()), before);
    EXPECT_EQ(PathOf(copy.Get()), "/nowhere/orig.bmp");
}

TEST(ThumbnailClone, CopyTakesTheImagesSize) {
    auto frame = tt::PatternFrame(320, 240);
    auto original = ComPtr<IThumbnail>::Adopt(NewThumbnail(100, 50));
    ASSERT_EQ(original->SetFromFrame(&frame->frame), S_OK);
    ComPtr<IThumbnail> copy;
    ASSERT_EQ(original->Clone(copy.Put()), S_OK);
    // 100x50 is neither the default size nor the frame's, so the copy can have it from the held
    // image alone.
    EXPECT_EQ(SizeOf(copy.Get()), std::make_pair(100, 50));
    EXPECT_EQ(PixelsOf(copy.Get()), PixelsOf(original.Get()));
}

TEST(ThumbnailClone, PathOnlyCloneHasDefaultSizeAndNoImage) {
    auto original = ComPtr<IThumbnail>::Adopt(NewThumbnail(320, 240));
    ASSERT_EQ(original->SetFilePath(rt::W("/nowhere/path-only.bmp").c_str()), S_OK);
    ComPtr<IThumbnail> copy;
    ASSERT_EQ(original->Clone(copy.Put()), S_OK);
    EXPECT_EQ(copy->HasImage(), S_FALSE);
    EXPECT_EQ(original->HasImage(), S_FALSE);  // cloning never loads
    // The original's 320x240 is not passed on: without an image to take the size from, the copy
    // starts at the default. A clone of a thumbnail not yet loaded may therefore load its file at
    // another size than the original would.
    EXPECT_EQ(SizeOf(copy.Get()), std::make_pair(160, 120));
    EXPECT_EQ(PathOf(copy.Get()), "/nowhere/path-only.bmp");
}

TEST(ThumbnailClone, CloneOfEmptyThumbnail) {
    auto original = ComPtr<IThumbnail>::Adopt(NewThumbnail(30, 20));
    ComPtr<IThumbnail> copy;
    ASSERT_EQ(original->Clone(copy.Put()), S_OK);
    EXPECT_EQ(copy->HasImage(), S_FALSE);
    EXPECT_EQ(SizeOf(copy.Get()), std::make_pair(160, 120));
    EXPECT_EQ(PathOf(copy.Get()), "");
}

// A held image without pixels cannot be copied: the copy keeps the path and
// the default size, and Clone still succeeds.
TEST(ThumbnailClone, ImageWithoutPixelsClonesPathOnly) {
    auto frame = tt::PatternFrame(64, 48);
    auto original = ComPtr<IThumbnail>::Adopt(NewThumbnail(20000, 20000));
    ASSERT_EQ(original->SetFilePath(rt::W("/nowhere/p.bmp").c_str()), S_OK);
    // The failure is the set-up: it leaves an image without pixels in the original. The path was
    // set beforehand because setting it now would drop that image.
    ASSERT_EQ(original->SetFromFrame(&frame->frame), E_FAIL);
    ASSERT_EQ(original->HasImage(), S_OK);
    ComPtr<IThumbnail> copy;
    ASSERT_EQ(original->Clone(copy.Put()), S_OK);
    // The copy differs from its original here: it is truly empty, so its first GetBitmap would go
    // to the file at the path.
    EXPECT_EQ(copy->HasImage(), S_FALSE);
    EXPECT_EQ(SizeOf(copy.Get()), std::make_pair(160, 120));
    EXPECT_EQ(PathOf(copy.Get()), "/nowhere/p.bmp");
}

}  // namespace
