// Portable row kernels: the fallback for every CPU and the tails of the SIMD
// kernels. A sample of weight 0 is never read, so these may run up to the
// source region's last column.
#include "imaging/scale_rows.h"

namespace {

// Positions are fixed point with 12 fraction bits, counted from column `base`. With base 10 and
// position 6144, x is 11 and f is 2048, so samples 100 and 201 give 100 + (101 * 2048 >> 12) =
// 150.
void FilterColumns_C(const uint8_t* row, int32_t base, int32_t position, int32_t step,
                     int32_t count, uint8_t* out) {
    // Unsigned so that the advance past the last column cannot overflow.
    uint32_t p = static_cast<uint32_t>(position);
    for (int32_t j = 0; j < count; ++j) {
        const int32_t x = base + static_cast<int32_t>(p >> 12);
        const int32_t f = static_cast<int32_t>(p & 4095);
        const int32_t a = row[x];
        // The test on f keeps row[x + 1] unread at weight 0. The shift floors negative differences
        // too, so the result stays between the two samples and the cast loses nothing.
        out[j] = static_cast<uint8_t>(f != 0 ? a + (((row[x + 1] - a) * f) >> 12) : a);
        p += static_cast<uint32_t>(step);
    }
}

// Positions count full-resolution columns, and columns 2k and 2k + 1 share chroma sample k. Column
// 5 with f 1024 mixes a quarter of row[3] into row[2]; column 4 gives row[2] whatever f is.
void FilterChromaColumns_C(const uint8_t* row, int32_t base, int32_t position, int32_t step,
                           int32_t count, uint8_t* out) {
    uint32_t p = static_cast<uint32_t>(position);
    for (int32_t j = 0; j < count; ++j) {
        const int32_t x = base + static_cast<int32_t>(p >> 12);
        const int32_t f = static_cast<int32_t>(p & 4095);
        const int32_t a = row[x >> 1];
        // At an even column both neighbours are the same chroma sample.
        out[j] = static_cast<uint8_t>(
            (x & 1) != 0 && f != 0 ? a + (((row[(x >> 1) + 1] - a) * f) >> 12) : a);
        p += static_cast<uint32_t>(step);
    }
}

// Unlike the column filters, this reads `bottom` even at fraction 0, so both rows must be readable
// for `count` bytes.
void BlendRows_C(const uint8_t* top, const uint8_t* bottom, int32_t fraction, int32_t count,
                 uint8_t* out) {
    for (int32_t j = 0; j < count; ++j) {
        const int32_t t = top[j];
        out[j] = static_cast<uint8_t>(t + (((bottom[j] - t) * fraction) >> 12));
    }
}

void FilterPixels_C(const uint8_t* row, int32_t base, int32_t position, int32_t step, int32_t count,
                    uint8_t* out) {
    uint32_t p = static_cast<uint32_t>(position);
    for (int32_t j = 0; j < count; ++j, out += 4) {
        const int32_t x = base + static_cast<int32_t>(p >> 12);
        const int32_t f = static_cast<int32_t>(p & 4095);
        // Widened before the multiplication so that the byte offset is formed in 64 bits.
        const uint8_t* a = row + 4 * static_cast<int64_t>(x);
        for (int c = 0; c < 3; ++c) {
            out[c] = static_cast<uint8_t>(f != 0 ? a[c] + (((a[c + 4] - a[c]) * f) >> 12) : a[c]);
        }
        // Alpha is taken from the left pixel and not interpolated; BlendPixelRows_C likewise keeps
        // the top one.
        out[3] = a[3];
        p += static_cast<uint32_t>(step);
    }
}

void BlendPixelRows_C(const uint8_t* top, const uint8_t* bottom, int32_t fraction, int32_t count,
                      uint8_t* out) {
    for (int32_t j = 0; j < count; ++j, top += 4, bottom += 4, out += 4) {
        for (int c = 0; c < 3; ++c) {
            out[c] = static_cast<uint8_t>(top[c] + (((bottom[c] - top[c]) * fraction) >> 12));
        }
        out[3] = top[3];
    }
}

void Composite_C(const uint8_t* source, int32_t count, uint8_t* destination) {
    for (int32_t j = 0; j < count; ++j, source += 4, destination += 4) {
        const int32_t alpha = source[3];
        for (int c = 0; c < 3; ++c) {
            destination[c] =
                static_cast<uint8_t>((destination[c] * (255 - alpha) + source[c] * alpha) / 255);
        }
        // The sum cannot pass 255. Source alpha 128 over destination alpha 100 gives 127 * 100 /
        // 255 + 128 = 177.
        destination[3] = static_cast<uint8_t>((255 - alpha) * destination[3] / 255 + alpha);
    }
}

void FilterBlendPixels_C(const uint8_t* top, const uint8_t* bottom, int32_t base, int32_t position,
                         int32_t step, int32_t count, int32_t fraction, uint8_t* out) {
    uint8_t t[4];
    uint8_t b[4];
    uint32_t p = static_cast<uint32_t>(position);
    for (int32_t j = 0; j < count; ++j, out += 4, p += static_cast<uint32_t>(step)) {
        // With a count of 1 the step has no effect inside the call; the loop here advances p
        // itself.
        FilterPixels_C(top, base, static_cast<int32_t>(p), step, 1, t);
        FilterPixels_C(bottom, base, static_cast<int32_t>(p), step, 1, b);
        BlendPixelRows_C(t, b, fraction, 1, out);
    }
}

template <class Fn>
RowKernel<Fn> C(Fn kernel) {
    return {kernel, kernel, 1, 0};
}

}  // namespace

// Has to run before InitScaleRowsSse2, which replaces only blendRows and carries over the `c`
// pointer set here.
void InitScaleRowsC(ScaleRowKernels& table) {
    table.filterColumns = C(FilterColumns_C);
    table.filterColumnsShort = C(FilterColumns_C);
    table.filterChroma = C(FilterChromaColumns_C);
    table.filterChromaShort = C(FilterChromaColumns_C);
    table.blendRows = C(BlendRows_C);
    table.filterPixels = C(FilterPixels_C);
    table.blendPixelRows = C(BlendPixelRows_C);
    table.composite = C(Composite_C);
    table.filterBlendPixels = C(FilterBlendPixels_C);
}
