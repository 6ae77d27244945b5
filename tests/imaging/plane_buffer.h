// Planes for the scaler tests: exact-size allocations (so that a read past
// the plane's last byte is caught by the address sanitizer) with guard bytes
// around the destination (so that a stray write shows in the comparison).
#ifndef RYLSCENE_TESTS_IMAGING_PLANE_BUFFER_H
#define RYLSCENE_TESTS_IMAGING_PLANE_BUFFER_H

#include <stdint.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "imaging/image_plane.h"

namespace rt {

// A plane of `rows` rows whose last row ends `lastRowBytes` after its start;
// the allocation ends exactly there, and `guard` bytes lie before and after
// when asked for.
class PlaneBuffer {
public:
    PlaneBuffer(int32_t rows, int32_t stride, int32_t lastRowBytes, size_t guard = 0)
        : rows_(rows), stride_(stride), guard_(guard) {
        size_ = rows > 0 ? static_cast<size_t>(rows - 1) * static_cast<size_t>(stride) +
                               static_cast<size_t>(lastRowBytes)
                         : 0;
        storage_ = std::make_unique<uint8_t[]>(size_ + 2 * guard_);
    }

    uint8_t* data() { return storage_.get() + guard_; }
    const uint8_t* data() const { return storage_.get() + guard_; }
    int32_t stride() const { return stride_; }
    int32_t rows() const { return rows_; }
    size_t size() const { return size_; }
    // The plane with its guard bytes.
    const uint8_t* all() const { return storage_.get(); }
    size_t allSize() const { return size_ + 2 * guard_; }

    uint8_t& at(int32_t x, int32_t y) { return data()[static_cast<size_t>(y) * stride_ + x]; }
    uint8_t at(int32_t x, int32_t y) const { return data()[static_cast<size_t>(y) * stride_ + x]; }

    void Randomize(std::mt19937& rng) {
        size_t i = 0;
        for (; i + 4 <= allSize(); i += 4) {
            const uint32_t word = rng();
            std::memcpy(&storage_[i], &word, 4);
        }
        for (; i < allSize(); ++i) {
            storage_[i] = static_cast<uint8_t>(rng());
        }
    }
    void Fill(uint8_t value) { std::memset(storage_.get(), value, allSize()); }
    void CopyFrom(const PlaneBuffer& other) { std::memcpy(storage_.get(), other.all(), allSize()); }
    bool SameAs(const PlaneBuffer& other) const {
        return allSize() == other.allSize() && std::memcmp(all(), other.all(), allSize()) == 0;
    }
    // Offset of the first differing byte relative to data(), for messages.
    long FirstDifference(const PlaneBuffer& other) const {
        for (size_t i = 0; i < allSize(); ++i) {
            if (all()[i] != other.all()[i]) {
                return static_cast<long>(i) - static_cast<long>(guard_);
            }
        }
        return -1;
    }

private:
    int32_t rows_;
    int32_t stride_;
    size_t guard_;
    size_t size_;
    std::unique_ptr<uint8_t[]> storage_;
};

inline ImagePlane Describe(uint8_t* data, int32_t width, int32_t height, int32_t stride,
                           int32_t bitsPerPixel, int32_t left, int32_t top, int32_t regionWidth,
                           int32_t regionHeight) {
    return ImagePlane{data, width, height,      stride,      bitsPerPixel,
                      left, top,   regionWidth, regionHeight};
}

}  // namespace rt

#endif
