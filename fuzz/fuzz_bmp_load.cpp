// ImgLoad on arbitrary bytes, through a file in the temporary folder: a file
// either loads into a well-formed 32-bit image or is refused with the image
// untouched, loading the same file twice gives the same pixels, and what
// loaded saves (ImgSave) and loads back the same.
#include <stddef.h>
#include <stdint.h>

#include "fuzz/fuzz_common.h"
#include "host/imaging.h"

namespace {

// Inputs up to this size may declare any size: the loader's own budget keeps
// what it allocates for them small. Larger inputs must stay within the side
// cap, so that one input cannot make a gigabyte image.
constexpr size_t kAnySizeInput = 16 * 1024;

bool DeclaresLargeSide(const uint8_t* data, size_t size) {
    if (size < 26) return false;
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) |
                                     (static_cast<uint32_t>(data[at + 3]) << 24));
    };
    int64_t width;
    int64_t height;
    if (u32(14) == 12) {
        width = static_cast<int16_t>(data[18] | (data[19] << 8));
        height = static_cast<int16_t>(data[20] | (data[21] << 8));
    } else {
        width = static_cast<int32_t>(u32(18));
        height = static_cast<int32_t>(u32(22));
    }
    if (width < 0) width = -width;
    if (height < 0) height = -height;
    return width > fuzz::kMaxSide || height > fuzz::kMaxSide;
}

// An image the loader filled: positive size within its limits, 32-bit
// bottom-up rows without padding, described by its header.
void CheckImage(ImageHandle image) {
    const int32_t width = ImgGetWidth(image);
    const int32_t height = ImgGetHeight(image);
    const int32_t pitch = ImgGetPitch(image);
    const BITMAPINFOHEADER* header = ImgGetHeader(image);
    const uint8_t* bits = static_cast<const uint8_t*>(ImgGetBits(image));
    FUZZ_CHECK(bits != nullptr && header != nullptr);
    FUZZ_CHECK(width > 0 && height > 0 && width <= 16384 && height <= 16384);
    FUZZ_CHECK(static_cast<int64_t>(width) * height <= (int64_t{1} << 28));
    FUZZ_CHECK(pitch == width * 4);
    FUZZ_CHECK(header->biSize == 40 && header->biWidth == width && header->biHeight == height &&
               header->biBitCount == 32 && header->biPlanes == 1 &&
               header->biCompression == BI_RGB);
    // Every byte of the block is read, so a block shorter than it claims
    // shows under the address sanitizer.
    uint32_t sum = 0;
    const size_t total = static_cast<size_t>(height) * static_cast<size_t>(pitch);
    for (size_t i = 0; i < total; ++i) sum += bits[i];
    (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024 * 1024) return 0;
    if (size > kAnySizeInput && DeclaresLargeSide(data, size)) return 0;

    static const std::string path = fuzz::TempPath("bmp");
    static const std::basic_string<WCHAR> widePath = fuzz::Wide(path);
    if (!fuzz::WriteFile(path, data, size)) return 0;

    // Into an empty image.
    ImageHandle first = ImgCreate();
    FUZZ_CHECK(first != nullptr);
    const int32_t loaded = ImgLoad(first, widePath.c_str());
    if (loaded) {
        CheckImage(first);
    } else {
        FUZZ_CHECK(ImgGetBits(first) == nullptr && ImgGetWidth(first) == 0);
    }

    // Into an image that holds a picture: replaced on success, kept on failure.
    ImageHandle second = ImgCreate();
    FUZZ_CHECK(second != nullptr);
    FUZZ_CHECK(ImgAllocate(second, 3, 2, 32) != 0);
    uint8_t* old = static_cast<uint8_t*>(ImgGetBits(second));
    for (int i = 0; i < 24; ++i) old[i] = static_cast<uint8_t>(i * 7 + 1);
    const int32_t again = ImgLoad(second, widePath.c_str());
    FUZZ_CHECK((again != 0) == (loaded != 0));
    if (again) {
        CheckImage(second);
        FUZZ_CHECK(ImgGetWidth(second) == ImgGetWidth(first));
        FUZZ_CHECK(ImgGetHeight(second) == ImgGetHeight(first));
        const size_t total = static_cast<size_t>(ImgGetHeight(first)) * ImgGetPitch(first);
        FUZZ_CHECK(memcmp(ImgGetBits(first), ImgGetBits(second), total) == 0);
    } else {
        FUZZ_CHECK(ImgGetWidth(second) == 3 && ImgGetHeight(second) == 2);
        const uint8_t* kept = static_cast<const uint8_t*>(ImgGetBits(second));
        for (int i = 0; i < 24; ++i) FUZZ_CHECK(kept[i] == static_cast<uint8_t>(i * 7 + 1));
    }

    // What loaded saves and loads back the same, except that a picture whose
    // alpha is zero throughout comes back opaque (such 32-bit files are).
    // Up to a million pixels, so that the few vast pictures stay quick.
    if (loaded && static_cast<int64_t>(ImgGetWidth(first)) * ImgGetHeight(first) <= (1 << 20)) {
        static const std::string savedPath = fuzz::TempPath("saved") + ".bmp";
        static const std::basic_string<WCHAR> wideSaved = fuzz::Wide(savedPath);
        FUZZ_CHECK(ImgSave(first, wideSaved.c_str()) != 0);
        ImageHandle back = ImgCreate();
        FUZZ_CHECK(ImgLoad(back, wideSaved.c_str()) != 0);
        CheckImage(back);
        FUZZ_CHECK(ImgGetWidth(back) == ImgGetWidth(first));
        FUZZ_CHECK(ImgGetHeight(back) == ImgGetHeight(first));
        const uint8_t* a = static_cast<const uint8_t*>(ImgGetBits(first));
        const uint8_t* b = static_cast<const uint8_t*>(ImgGetBits(back));
        const size_t total = static_cast<size_t>(ImgGetHeight(first)) * ImgGetPitch(first);
        bool transparent = true;
        for (size_t i = 3; i < total && transparent; i += 4) transparent = a[i] == 0;
        for (size_t i = 0; i < total; ++i)
            FUZZ_CHECK(b[i] == ((i % 4 == 3 && transparent) ? 255 : a[i]));
        ImgDestroy(back);
        remove(savedPath.c_str());
    }

    ImgDestroy(first);
    ImgDestroy(second);
    remove(path.c_str());
    return 0;
}
