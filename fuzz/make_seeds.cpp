// Writes the seed corpora of the BMP, bitmap, scaler and histogram targets
// into <corpus>/<target>/: well-formed BMP files of every format the loader
// reads, bitmaps the imaging library takes and some it refuses, and
// geometries for every scaler operation. The media seeds come from the
// ffmpeg command (make-seeds.sh).
//
//   make_seeds <corpus folder>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "standins-imaging/bmp_builder.h"

namespace {

// Set by main before the first seed is written; Write builds each path from it.
std::string root;

void Write(const std::string& target, const std::string& name, const std::string& bytes) {
    const std::string path = root + "/" + target + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    // Closing the file is part of the check, because buffered bytes may fail to reach the disk
    // only then. Any failure ends the program with status 1. The target folder must already exist,
    // since opening a file does not create it.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void BmpSeeds() {
    using namespace bmptest;
    struct Named {
        const char* name;
        Case c;
    };
    // The names become file names, so a repeated name would silently overwrite the earlier seed.
    const std::vector<Named> cases = {
        {"pal1", Indexed(1, 13, 5, false, 0)},
        {"pal1-topdown", Indexed(1, 9, 4, true, 0)},
        {"pal4", Indexed(4, 7, 6, false, 0)},
        {"pal4-short-palette", Indexed(4, 5, 3, false, 5)},
        {"pal8", Indexed(8, 11, 7, false, 0)},
        {"pal8-12-colours", Indexed(8, 6, 6, true, 12)},
        {"core-pal1", Indexed(1, 10, 3, false, 0, 12)},
        {"core-pal4", Indexed(4, 5, 4, false, 0, 12)},
        {"core-pal8", Indexed(8, 4, 4, false, 0, 12)},
        {"core-rgb24", Rgb24(5, 3, false, 12)},
        {"rgb24", Rgb24(7, 5, false)},
        {"rgb24-topdown", Rgb24(3, 4, true)},
        {"rgb24-v3", Rgb24(6, 2, false, 56)},
        {"rgb24-v4", Rgb24(5, 5, false, 108)},
        {"rgb24-v5", Rgb24(4, 3, false, 124)},
        {"rgb32-opaque", Rgb32(6, 4, false, false)},
        {"rgb32-alpha", Rgb32(5, 3, true, true)},
        {"rgb16-555", Bitfields(16, 7, 3, false, {})},
        {"bf16-565", Bitfields(16, 5, 4, false, {0xF800, 0x07E0, 0x001F})},
        {"bf16-4444-v3", Bitfields(16, 3, 3, true, {0x0F00, 0x00F0, 0x000F, 0xF000}, 56)},
        {"bf32-8888", Bitfields(32, 4, 4, false, {0x00FF0000, 0x0000FF00, 0x000000FF})},
        {"bf32-10-10-10-v5",
         Bitfields(32, 3, 2, false, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, 124)},
        {"bf32-alpha-v4",
         Bitfields(32, 4, 2, false, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, 108)},
        {"rle8", Rle(8, 23, 6)},
        {"rle4", Rle(4, 19, 5)},
    };
    for (const auto& n : cases) Write("bmp_load", std::string(n.name) + ".bmp", n.c.file.Build());
}

// Always writes 40 bytes, whatever the size field claims: 16 bytes of size, dimensions, planes and
// depth, 4 of compression and 20 of zeros. A seed that claims 124 or 12 is followed directly by
// its pixels. A negative height is stored as its two's complement.
std::string Header(int32_t w, int32_t h, uint16_t bpp, uint32_t compression, uint32_t size = 40,
                   uint16_t planes = 1) {
    std::string s;
    bmptest::Put32(s, size);
    bmptest::Put32(s, static_cast<uint32_t>(w));
    bmptest::Put32(s, static_cast<uint32_t>(h));
    bmptest::Put16(s, planes);
    bmptest::Put16(s, bpp);
    bmptest::Put32(s, compression);
    for (int i = 0; i < 5; ++i) bmptest::Put32(s, 0);
    return s;
}

std::string Pixels(int32_t w, int32_t h, int bpp) {
    // A negative height marks a top-down bitmap, and its magnitude gives the row count.
    std::string s(bmptest::RowBytes(w, bpp) * static_cast<size_t>(h < 0 ? -h : h), '\0');
    // Since 37 is odd, the pattern runs through all 256 byte values before it repeats: 11, 48, 85
    // and so on.
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 37 + 11);
    return s;
}

void DibSeeds() {
    struct Dib {
        const char* name;
        int32_t w, h;
        uint16_t bpp;
        uint32_t compression, size;
        uint16_t planes;
    };
    const Dib dibs[] = {
        {"rgb24-odd", 5, 3, 24, BI_RGB, 40, 1},
        {"rgb24-1x1", 1, 1, 24, BI_RGB, 40, 1},
        {"rgb24-v5-header", 3, 2, 24, BI_RGB, 124, 1},
        {"rgb32", 4, 4, 32, BI_RGB, 40, 1},
        {"bf32", 3, 5, 32, BI_BITFIELDS, 40, 1},
        {"refused-topdown", 4, -2, 32, BI_RGB, 40, 1},
        {"refused-16bit", 4, 2, 16, BI_RGB, 40, 1},
        {"refused-8bit", 4, 2, 8, BI_RGB, 40, 1},
        {"refused-rle8", 4, 2, 8, BI_RLE8, 40, 1},
        {"refused-planes", 2, 2, 32, BI_RGB, 40, 2},
        {"refused-core-size", 2, 2, 24, BI_RGB, 12, 1},
        {"refused-zero-size", 2, 2, 24, BI_RGB, 0, 1},
        {"refused-huge", 70000, 70000, 32, BI_RGB, 40, 1},
        {"refused-width0", 0, 3, 24, BI_RGB, 40, 1},
    };
    for (const Dib& d : dibs) {
        // The header keeps the stated dimensions, but the pixel data falls back to one column or
        // row where they are zero or out of range. The 70000 by 70000 seed thus carries a single
        // pixel instead of gigabytes.
        const int32_t w = d.w > 0 && d.w <= 4096 ? d.w : 1;
        const int32_t h = d.h != 0 && d.h >= -4096 && d.h <= 4096 ? d.h : 1;
        Write("dib", d.name,
              Header(d.w, d.h, d.bpp, d.compression, d.size, d.planes) + Pixels(w, h, d.bpp));
    }
}

// Geometry as the scaler target reads it: extent class and value for width
// and height, left, top, right and bottom margins, row padding.
// Source extents count from 1, destination extents from 0.
std::string Geometry(int32_t minimum, int32_t w, int32_t h, uint8_t left, uint8_t top, uint8_t mx,
                     uint8_t my, uint8_t pad) {
    std::string s;
    auto extent = [&](int32_t v) {
        // Class 255 reaches 4032, with the value taken modulo the range.
        s.push_back(static_cast<char>(255));
        // The reader adds the minimum back, so it is subtracted here. A source width of 7 is
        // stored as 6 and read as 1 + 6 % 4032 = 7.
        bmptest::Put16(s, static_cast<uint32_t>(v - minimum));
    };
    extent(w);
    extent(h);
    for (uint8_t b : {left, top, mx, my, pad}) s.push_back(static_cast<char>(b));
    return s;
}

void ScalerSeeds() {
    // Must equal kChoices in fuzz_scaler.cpp, which is 15 table entries plus 5. A smaller number
    // here would leave the last choices without seeds, and a larger one would wrap round to the
    // first.
    constexpr int kChoices = 20;  // operations, entry points and frames
    struct Shape {
        const char* name;
        int32_t sw, sh, dw, dh;
        uint8_t margin, pad;
    };
    const Shape shapes[] = {
        {"enlarge", 7, 5, 19, 13, 3, 5},
        {"reduce", 61, 37, 9, 7, 0, 0},
        {"same", 8, 8, 8, 8, 1, 3},
        {"one-column", 1, 9, 6, 4, 2, 1},
        {"refused-one-row", 5, 5, 7, 1, 0, 0},
        {"wide", 300, 3, 1000, 4, 0, 17},
    };
    for (int choice = 0; choice < kChoices; ++choice)
        for (const Shape& sh : shapes) {
            std::string s;
            s.push_back(static_cast<char>(choice));
            // The reader subtracts one from this byte. The three entry points, choices 15 to 17,
            // therefore start with modes 0, 1 and 2.
            s.push_back(static_cast<char>(choice % 7));  // mode -1 to 5
            s.push_back(0);                              // no null planes
            bmptest::Put32(s, 90);                       // degrees
            // Source and destination get different offsets: the source has the margin on the left,
            // top and right, while the destination starts one column further in, at row 0, with
            // its margin below. Code that mixes up the two geometries then reads or writes the
            // wrong place.
            s += Geometry(1, sh.sw, sh.sh, sh.margin, sh.margin, sh.margin, 0, sh.pad);
            s += Geometry(0, sh.dw, sh.dh, sh.margin + 1, 0, 0, sh.margin, sh.pad);
            // These bytes are what the target finds after the geometries and uses to fill its
            // planes. Adding the choice varies them between operations.
            for (int i = 0; i < 64; ++i) s.push_back(static_cast<char>(i * i * 13 + choice));
            Write("scaler", std::to_string(choice) + "-" + sh.name, s);
        }
}

void HistogramSeeds() {
    struct Seed {
        const char* name;
        uint8_t mode, kind;
        int16_t height, stride;
    };
    const Seed seeds[] = {
        {"frames-64x64", 0, 1, 64, 64},
        {"frames-flat", 0, 4 | (0 << 3), 64, 32},
        {"frames-few-values", 0, 4 | (3 << 3), 40, 24},
        {"frames-height3", 0, 1, 3, 64},
        {"frames-negative", 0, 0, -8, 64},
        {"frames-twice", 8, 1, 16, 20},
        {"frames-same", 2, 3, 12, 12},
        {"frames-near-wrap", 4, 1, 8, 8},
        {"frames-large", 0, 0x40, 1080, 1920},
    };
    for (const Seed& sd : seeds) {
        std::string s;
        s.push_back(static_cast<char>(sd.mode));
        // Both records are identical within one seed, so the two frames have the same kind, height
        // and stride.
        for (int f = 0; f < 2; ++f) {
            s.push_back(static_cast<char>(sd.kind));
            // The cast keeps negative heights as two's complement, so -8 is stored as 0xFFF8.
            bmptest::Put16(s, static_cast<uint16_t>(sd.height));
            bmptest::Put16(s, static_cast<uint16_t>(sd.stride));
            bmptest::Put16(s, 100);
        }
        s.push_back(7);
        s.push_back(9);
        // The remainders do not repeat within 200 steps, because 251 is prime, so all these bytes
        // differ.
        for (int i = 0; i < 200; ++i) s.push_back(static_cast<char>((i * 7) % 251));
        Write("histogram", sd.name, s);
    }
    // Raw counters: equal bands, one empty band, negative counts.
    std::string raw(1, 1);
    // Two sets of 1024 counters of 4 bytes follow the first byte, 8193 bytes in all. The first 256
    // counters of each set are zero. Above index 900 the unsigned subtraction may wrap: at i = 970
    // in the first set the remainder is 0, and 0 - 50 is stored as the bits of -50.
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 1024; ++i)
            bmptest::Put32(
                raw,
                i < 256 ? 0u : static_cast<uint32_t>((i * (h + 3)) % 97) - (i > 900 ? 50u : 0u));
    Write("histogram", "counters", raw);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Must come before the seed functions, which all write below this folder. Running the program
    // again replaces files of the same name and leaves others in place.
    root = argv[1];
    BmpSeeds();
    DibSeeds();
    ScalerSeeds();
    HistogramSeeds();
    return 0;
}
