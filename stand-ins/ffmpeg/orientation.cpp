#include "orientation.h"

#include <libyuv/rotate.h>

#include <cmath>

namespace rylffmpeg {

Orientation FromDisplayMatrix(const int32_t* matrix) {
    Orientation o;
    if (!matrix) return o;
    // A point (p, q) of the stored picture lands at (a p + c q, b p + d q)
    // (plus a translation), with y pointing down.
    const double a = matrix[0], b = matrix[1], c = matrix[3], d = matrix[4];
    if (!(a * d - b * c != 0.0)) return o;  // singular (or not a number)
    if (std::fabs(a) + std::fabs(d) >= std::fabs(b) + std::fabs(c)) {
        // x stays x: identity, mirror images and the half turn.
        const bool mirrorX = a < 0, mirrorY = d < 0;
        if (mirrorX && mirrorY) {
            o.turn = 180;
        } else if (mirrorX) {
            o.flipRows = true;  // upside down, then half a turn: left-right
            o.turn = 180;
        } else if (mirrorY) {
            o.flipRows = true;
        }
    } else {
        // x and y trade places: quarter turns and the two transpositions.
        const bool xFromMinusY = c < 0, yFromMinusX = b < 0;
        if (!xFromMinusY && !yFromMinusX) {
            o.flipRows = true;  // (x, y) -> (y, x)
            o.turn = 90;
        } else if (xFromMinusY && yFromMinusX) {
            o.flipRows = true;  // (x, y) -> (h - 1 - y, w - 1 - x)
            o.turn = 270;
        } else {
            o.turn = xFromMinusY ? 90 : 270;
        }
    }
    return o;
}

namespace {

libyuv::RotationMode Mode(int turn) {
    switch (turn) {
        case 90:
            return libyuv::kRotate90;
        case 180:
            return libyuv::kRotate180;
        case 270:
            return libyuv::kRotate270;
        default:
            return libyuv::kRotate0;
    }
}

}  // namespace

bool Orient(const Planes& src, int width, int height, Orientation o, const Planes& dst) {
    if (width <= 0 || height <= 0) return false;
    const int w[3] = {width, (width + 1) / 2, (width + 1) / 2};
    const int h[3] = {height, (height + 1) / 2, (height + 1) / 2};
    for (int p = 0; p < 3; ++p) {
        // libyuv reads a negative height as a picture stored upside down.
        if (libyuv::RotatePlane(src.data[p], src.stride[p], dst.data[p], dst.stride[p], w[p],
                                o.flipRows ? -h[p] : h[p], Mode(o.turn)) != 0)
            return false;
    }
    return true;
}

}  // namespace rylffmpeg
