// Turning stored frames upright: the display matrix of a stream taken to the
// nearest of the eight right-angle orientations, and 8-bit 4:2:0 frames
// copied into that orientation.
#ifndef RYLSCENE_STANDINS_FFMPEG_ORIENTATION_H
#define RYLSCENE_STANDINS_FFMPEG_ORIENTATION_H

#include <cstddef>
#include <cstdint>

namespace rylffmpeg {

// Flip the stored picture upside down first (flipRows), then turn it
// clockwise by `turn` degrees (0, 90, 180 or 270). Every right-angle
// rotation and mirror image is one of these eight.
struct Orientation {
    bool flipRows = false;
    int turn = 0;

    bool Identity() const { return !flipRows && turn == 0; }
    // Width and height trade places.
    bool SwapsSides() const { return turn == 90 || turn == 270; }
};

// The orientation a display matrix (libavutil's layout: 3 x 3, row-major,
// 16.16 fixed point, as in the MP4 track header) describes, taken to the
// nearest right angle: of its 2 x 2 part, the larger of the diagonal and the
// anti-diagonal pair decides, and their signs the direction. Scaling and
// translation play no part; a null or singular matrix is the identity.
Orientation FromDisplayMatrix(const int32_t* matrix);

// A 4:2:0 picture in memory; chroma planes of half the size, rounded up.
struct Planes {
    uint8_t* data[3];
    int stride[3];
};

// Copies a width x height picture into dst in orientation o; dst holds
// height x width when o swaps the sides. Never in place.
bool Orient(const Planes& src, int width, int height, Orientation o, const Planes& dst);

}  // namespace rylffmpeg

#endif
