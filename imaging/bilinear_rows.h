// The separable bilinear pass shared by the bilinear scalers: source rows
// filtered horizontally into row buffers, the two most recent kept while
// successive destination rows share them (enlarging), and destination rows
// blended from two filtered rows. Wide regions are done in chunks of
// columns, without keeping rows across destination rows.
#ifndef RYLSCENE_IMAGING_BILINEAR_ROWS_H
#define RYLSCENE_IMAGING_BILINEAR_ROWS_H

#include <stdint.h>

#include <algorithm>
#include <cstring>

#include "imaging/scale_geometry.h"
#include "imaging/scale_rows.h"

// Bytes of one row buffer; two (or three) live on the stack.
inline constexpr int32_t kRowBufferBytes = 4096;

enum class SampleKind {
    kPlane,   // 8-bit samples at full resolution
    kChroma,  // 8-bit chroma samples read at full resolution
    kPixels,  // four-byte pixels; byte 3 is taken, not blended
};

// How one operation maps destination columns to its source rows.
struct BilinearPass {
    const uint8_t* source;
    int32_t sourceStride;
    int32_t sourceHeight;  // rows of a bottom-up source, else unused
    bool bottomUp;
    SampleKind kind;
    int32_t base;       // full-resolution column of position 0
    int32_t lastIndex;  // last sample (or pixel) of a source row that may be read
    int32_t step;       // position step from one destination column to the next
    int32_t columns;    // destination columns (samples or pixels) per row
    // Rows are filtered and blended in one go, without keeping them: for
    // reductions by two rows or more, where no row serves two destination
    // rows. Pixels only.
    bool fuseRows;

    int32_t BytesPerColumn() const { return kind == SampleKind::kPixels ? 4 : 1; }
    int32_t ChunkColumns() const { return kRowBufferBytes / BytesPerColumn(); }
    const uint8_t* SourceRow(int32_t row) const {
        return RowAt(source, sourceStride, bottomUp ? sourceHeight - 1 - row : row);
    }
};

class FilteredRows {
public:
    FilteredRows(const ScaleRowKernels& kernels, const BilinearPass& pass)
        : kernels_(kernels), pass_(pass), keep_(pass.columns <= pass.ChunkColumns()) {}

    // Filtered source row `row` over columns [first, first + count); `other`
    // is the row needed alongside it, which must not be evicted.
    const uint8_t* Get(int32_t row, int32_t other, int32_t first, int32_t count) {
        for (int s = 0; s < 2; ++s) {
            if (tag_[s] == row) {
                return buffer_[s];
            }
        }
        const int s = tag_[0] == other ? 1 : 0;
        const uint8_t* src = pass_.SourceRow(row);
        const int32_t position = first * pass_.step;
        switch (pass_.kind) {
            case SampleKind::kPlane:
                FilterColumnsAny(kernels_, src, pass_.base, position, pass_.step, count,
                                 pass_.lastIndex, buffer_[s]);
                break;
            case SampleKind::kChroma:
                FilterChromaColumnsAny(kernels_, src, pass_.base, position, pass_.step, count,
                                       pass_.lastIndex, buffer_[s]);
                break;
            case SampleKind::kPixels:
                FilterPixelsAny(kernels_, src, pass_.base, position, pass_.step, count,
                                pass_.lastIndex, buffer_[s]);
                break;
        }
        tag_[s] = row;
        return buffer_[s];
    }

    // Called before each chunk: chunked rows are not kept across chunks.
    void Forget() {
        if (!keep_) {
            tag_[0] = tag_[1] = kNone;
        }
    }

private:
    static constexpr int32_t kNone = -1;
    const ScaleRowKernels& kernels_;
    const BilinearPass& pass_;
    const bool keep_;
    int32_t tag_[2] = {kNone, kNone};
    alignas(32) uint8_t buffer_[2][kRowBufferBytes];
};

// Columns [first, first + columns) of one destination row from source rows
// top and bottom, stored from out on; bottom is only read when the fraction
// is not 0. For pixels byte 3 stays that of the top row.
inline void BilinearRow(FilteredRows& rows, const ScaleRowKernels& kernels,
                        const BilinearPass& pass, int32_t first, int32_t columns, int32_t topRow,
                        int32_t bottomRow, int32_t fraction, uint8_t* out) {
    const int32_t chunk = pass.ChunkColumns();
    const int32_t bytes = pass.BytesPerColumn();
    for (int32_t done = 0; done < columns; done += chunk) {
        const int32_t count = std::min(chunk, columns - done);
        rows.Forget();
        uint8_t* target = out + static_cast<int64_t>(done) * bytes;
        if (pass.fuseRows && fraction != 0) {
            FilterBlendPixelsAny(kernels, pass.SourceRow(topRow), pass.SourceRow(bottomRow),
                                 pass.base, (first + done) * pass.step, pass.step, count,
                                 pass.lastIndex, fraction, target);
            continue;
        }
        const uint8_t* top =
            rows.Get(topRow, fraction != 0 ? bottomRow : topRow, first + done, count);
        if (fraction == 0) {
            std::memcpy(target, top, static_cast<size_t>(count) * bytes);
        } else {
            const uint8_t* bottom = rows.Get(bottomRow, topRow, first + done, count);
            if (pass.kind == SampleKind::kPixels) {
                BlendPixelRowsAny(kernels, top, bottom, fraction, count, target);
            } else {
                BlendRowsAny(kernels, top, bottom, fraction, count, target);
            }
        }
    }
}

#endif
