/*
 * Scales a source region onto a destination region with fixed-point bilinear sampling, for planes
 * whose rows are stored bottom-up. The three public functions differ only in the Member they hand
 * to Run, which checks the planes, derives the steps and visits each destination pixel once. Run
 * sends pixels outside the last column and row to Interior, which filters, and the rest to Edge,
 * which takes a single source pixel. Both go through At, so all coordinates above it count rows
 * from the top.
 */
#include "imaging/reference/scaler_family_reference.h"

#include "imaging/scale_geometry.h"

namespace reference {

namespace {

// Byte c of pixel (x, y) of a bottom-up plane of `bytes`-byte pixels.
uint8_t& At(const ImagePlane& p, int32_t bytes, int32_t x, int32_t y, int32_t c) {
    // Row 0 is the last one in memory: with height 4, y = 0 reads at 3 * stride. The offset is
    // formed in 64 bits so that large planes do not overflow.
    return p.data[static_cast<int64_t>(p.height - 1 - y) * p.stride +
                  static_cast<int64_t>(x) * bytes + c];
}

// Filters horizontally in each row, then blends the two results vertically, truncating after each
// stage; a single combined division could round differently. A neighbour of weight 0 is not read,
// so a region one pixel wide or high stays within its bounds.
int32_t Bilinear(const ImagePlane& s, int32_t bytes, int32_t c, int32_t sx, int32_t fx, int32_t sy,
                 int32_t fy) {
    const int32_t a = At(s, bytes, sx, sy, c);
    const int32_t b = fx != 0 ? At(s, bytes, sx + 1, sy, c) : 0;
    const int32_t top = (a * (4096 - fx) + b * fx) / 4096;
    int32_t bottom = 0;
    if (fy != 0) {
        const int32_t e = At(s, bytes, sx, sy + 1, c);
        const int32_t f = fx != 0 ? At(s, bytes, sx + 1, sy + 1, c) : 0;
        bottom = (e * (4096 - fx) + f * fx) / 4096;
    }
    return ((4096 - fy) * top + fy * bottom) / 4096;
}

enum class Member { kPixels, kPlane, kBlend };

void Interior(Member member, const ImagePlane& s, const ImagePlane& d, int32_t x, int32_t y,
              int32_t sx, int32_t fx, int32_t sy, int32_t fy) {
    switch (member) {
        case Member::kPlane:
            At(d, 1, x, y, 0) = static_cast<uint8_t>(Bilinear(s, 1, 0, sx, fx, sy, fy));
            break;
        case Member::kPixels:
            for (int c = 0; c < 3; ++c) {
                At(d, 4, x, y, c) = static_cast<uint8_t>(Bilinear(s, 4, c, sx, fx, sy, fy));
            }
            // Alpha is not filtered: it comes whole from the upper left pixel of the four.
            At(d, 4, x, y, 3) = At(s, 4, sx, sy, 3);
            break;
        case Member::kBlend: {
            const int32_t alpha = At(s, 4, sx, sy, 3);
            for (int c = 0; c < 3; ++c) {
                const int32_t v = Bilinear(s, 4, c, sx, fx, sy, fy);
                uint8_t& out = At(d, 4, x, y, c);
                // With out = 100, v = 200 and alpha = 128 this is (12700 + 25600) / 255 = 150,
                // truncated.
                out = static_cast<uint8_t>((out * (255 - alpha) + v * alpha) / 255);
            }
            uint8_t& out = At(d, 4, x, y, 3);
            // The sum cannot exceed 255, since the first term is at most 255 - alpha.
            out = static_cast<uint8_t>((255 - alpha) * out / 255 + alpha);
            break;
        }
    }
}

// Takes source pixel (px, py) unfiltered; kBlend still composites it over the destination.
void Edge(Member member, const ImagePlane& s, const ImagePlane& d, int32_t x, int32_t y, int32_t px,
          int32_t py) {
    switch (member) {
        case Member::kPlane:
            At(d, 1, x, y, 0) = At(s, 1, px, py, 0);
            break;
        case Member::kPixels:
            for (int c = 0; c < 4; ++c) {
                At(d, 4, x, y, c) = At(s, 4, px, py, c);
            }
            break;
        case Member::kBlend: {
            const int32_t alpha = At(s, 4, px, py, 3);
            for (int c = 0; c < 3; ++c) {
                const int32_t v = At(s, 4, px, py, c);
                uint8_t& out = At(d, 4, x, y, c);
                out = static_cast<uint8_t>((out * (255 - alpha) + v * alpha) / 255);
            }
            uint8_t& out = At(d, 4, x, y, 3);
            out = static_cast<uint8_t>((255 - alpha) * out / 255 + alpha);
            break;
        }
    }
}

int32_t Run(Member member, const ImagePlane* source, const ImagePlane* destination) {
    if (!UsableForSteps(source, destination)) {
        return 0;
    }
    const ImagePlane& s = *source;
    const ImagePlane& d = *destination;
    // Five source columns onto four give 16384 / 3 = 5461. Column 2 is then at 10922, which is
    // pixel 2 with fraction 2730.
    const int32_t stepX = (s.regionWidth * 4096 - 4096) / (d.regionWidth - 1);
    const int32_t stepY = (s.regionHeight * 4096 - 4096) / (d.regionHeight - 1);
    for (int32_t i = 0; i <= d.regionHeight - 2; ++i) {
        const int32_t posY = i * stepY;
        const int32_t sy = s.regionTop + posY / 4096;
        const int32_t fy = posY % 4096;
        for (int32_t j = 0; j <= d.regionWidth - 2; ++j) {
            const int32_t posX = j * stepX;
            Interior(member, s, d, d.regionLeft + j, d.regionTop + i, s.regionLeft + posX / 4096,
                     posX % 4096, sy, fy);
        }
        // The row's fraction fy is dropped here: the last column is not blended vertically.
        Edge(member, s, d, d.regionLeft + d.regionWidth - 1, d.regionTop + i,
             s.regionLeft + s.regionWidth - 1, sy);
    }
    // The last row and its corner are left out of the loops above, because kBlend reads what it
    // overwrites and a second visit would composite twice.
    const int32_t lastRow = d.regionTop + d.regionHeight - 1;
    const int32_t sy = s.regionTop + s.regionHeight - 1;
    for (int32_t j = 0; j <= d.regionWidth - 2; ++j) {
        Edge(member, s, d, d.regionLeft + j, lastRow, s.regionLeft + (j * stepX) / 4096, sy);
    }
    Edge(member, s, d, d.regionLeft + d.regionWidth - 1, lastRow, s.regionLeft + s.regionWidth - 1,
         sy);
    return 1;
}

}  // namespace

int32_t ScalePixelsBilinearBottomUp(const ImagePlane* source, const ImagePlane* destination) {
    return Run(Member::kPixels, source, destination);
}

int32_t ScalePlaneBilinearBottomUp(const ImagePlane* source, const ImagePlane* destination) {
    return Run(Member::kPlane, source, destination);
}

int32_t BlendPixelsBilinearBottomUp(const ImagePlane* source, const ImagePlane* destination) {
    return Run(Member::kBlend, source, destination);
}

}  // namespace reference
