// Synthetic footage for the detector's tests: textured pictures seen
// through a panning window, with cuts, dissolves, fades, flashes, light
// changes and whip pans. Integer arithmetic only, so that every target
// renders the same bytes (the golden digest depends on it).
#ifndef RYLSCENE_TESTS_DETECT_SYNTHETIC_H
#define RYLSCENE_TESTS_DETECT_SYNTHETIC_H

#include <stdint.h>

#include <algorithm>
#include <vector>

#include "rylscene/media.h"

namespace synthetic {

inline uint32_t Next(uint64_t& state) {
    // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

// A picture of value noise: three octaves of random lattices, bilinearly
// interpolated, plus a little grain.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> y;
    uint8_t u = 128, v = 128;
};

inline Picture MakePicture(uint32_t seed, int32_t width, int32_t height) {
    Picture p;
    p.width = width;
    p.height = height;
    p.y.assign(static_cast<size_t>(width) * height, 0);
    uint64_t state = seed * 7919ull + 1;
    std::vector<int32_t> acc(p.y.size(), 0);
    const int32_t cells[] = {48, 16, 6};
    const int32_t amplitude[] = {150, 70, 30};
    for (int o = 0; o < 3; ++o) {
        const int32_t c = cells[o];
        const int32_t gw = width / c + 2, gh = height / c + 2;
        std::vector<int32_t> lattice(static_cast<size_t>(gw) * gh);
        for (auto& l : lattice) l = static_cast<int32_t>(Next(state) % 256) - 128;
        for (int32_t y = 0; y < height; ++y) {
            const int32_t gy = y / c, fy = y % c;
            for (int32_t x = 0; x < width; ++x) {
                const int32_t gx = x / c, fx = x % c;
                const int32_t a = lattice[gy * gw + gx], b = lattice[gy * gw + gx + 1];
                const int32_t d = lattice[(gy + 1) * gw + gx], e = lattice[(gy + 1) * gw + gx + 1];
                const int32_t top = a * (c - fx) + b * fx;
                const int32_t bottom = d * (c - fx) + e * fx;
                acc[static_cast<size_t>(y) * width + x] +=
                    (top * (c - fy) + bottom * fy) * amplitude[o] / (c * c * 128);
            }
        }
    }
    for (size_t i = 0; i < acc.size(); ++i) {
        const int32_t grain = static_cast<int32_t>(Next(state) % 7) - 3;
        p.y[i] = static_cast<uint8_t>(std::clamp(128 + acc[i] + grain, 16, 235));
    }
    p.u = static_cast<uint8_t>(96 + Next(state) % 64);
    p.v = static_cast<uint8_t>(96 + Next(state) % 64);
    return p;
}

// One frame's planes (4:2:0) and the record that points at them.
struct Frame {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> y, u, v;

    Frame() = default;
    Frame(int32_t w, int32_t h)
        : width(w),
          height(h),
          y(static_cast<size_t>(w) * h),
          u(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2)),
          v(u.size()) {}

    VideoFrame View() const {
        VideoFrame f{};
        f.tag0 = 2;
        f.tag1 = 1;
        f.tag2 = 2;
        f.y = const_cast<uint8_t*>(y.data());
        f.u = const_cast<uint8_t*>(u.data());
        f.v = const_cast<uint8_t*>(v.data());
        f.width = width;
        f.height = height;
        f.yStride = width;
        f.uStride = f.vStride = (width + 1) / 2;
        return f;
    }
};

// The window of a picture at (x, y); with blur > 0 a horizontal box of that
// many samples on each side (the motion blur of a fast pan).
inline Frame Window(const Picture& p, int32_t width, int32_t height, int32_t x, int32_t y,
                    int32_t blur = 0) {
    Frame f(width, height);
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* row = p.y.data() + static_cast<size_t>(y + r) * p.width;
        for (int32_t c = 0; c < width; ++c) {
            int32_t sum = 0, n = 0;
            for (int32_t k = -blur; k <= blur; ++k) {
                const int32_t xx = std::clamp(x + c + k, 0, p.width - 1);
                sum += row[xx];
                ++n;
            }
            f.y[static_cast<size_t>(r) * width + c] = static_cast<uint8_t>(sum / n);
        }
    }
    std::fill(f.u.begin(), f.u.end(), p.u);
    std::fill(f.v.begin(), f.v.end(), p.v);
    return f;
}

// a * (den - num) / den + b * num / den, plane by plane.
inline Frame Mix(const Frame& a, const Frame& b, int32_t num, int32_t den) {
    Frame f = a;
    auto mix = [&](const std::vector<uint8_t>& pa, const std::vector<uint8_t>& pb,
                   std::vector<uint8_t>& out) {
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<uint8_t>((pa[i] * (den - num) + pb[i] * num + den / 2) / den);
        }
    };
    mix(a.y, b.y, f.y);
    mix(a.u, b.u, f.u);
    mix(a.v, b.v, f.v);
    return f;
}

inline Frame Flat(int32_t width, int32_t height, uint8_t level) {
    Frame f(width, height);
    std::fill(f.y.begin(), f.y.end(), level);
    std::fill(f.u.begin(), f.u.end(), 128);
    std::fill(f.v.begin(), f.v.end(), 128);
    return f;
}

// Luma scaled by num / den (a light switched on or off).
inline Frame Gain(const Frame& a, int32_t num, int32_t den) {
    Frame f = a;
    for (auto& s : f.y) s = static_cast<uint8_t>(std::min(255, s * num / den));
    return f;
}

// A shot: a picture seen through a window that pans `speed` samples a
// frame to the right, with an optional whip (a fast move with blur) and
// optional flash and light changes at given frames.
struct Shot {
    uint32_t seed = 1;
    int32_t frames = 40;
    int32_t speed = 1;
    int32_t whipAt = -1, whipFrames = 0, whipStep = 0;
    int32_t flashAt = -1;  // two frames: strong, then half
    int32_t lightAt = -1;  // half as bright before it
};

class Footage {
public:
    Footage(int32_t width, int32_t height) : width_(width), height_(height) {}

    const std::vector<Frame>& Frames() const { return frames_; }

    // Appends a shot; `transition` frames of it blend with the end of the
    // previous one (a dissolve, 0: a cut).
    void Add(const Shot& s, int32_t dissolve = 0) {
        std::vector<Frame> shot = Render(s);
        const int32_t n = std::min<int32_t>(dissolve, static_cast<int32_t>(frames_.size()));
        const size_t start = frames_.size() - static_cast<size_t>(n);
        for (int32_t i = 0; i < n; ++i) {
            frames_[start + i] = Mix(frames_[start + i], shot[i], i + 1, n + 1);
        }
        frames_.insert(frames_.end(), shot.begin() + n, shot.end());
    }

    // Fades the last `out` frames to a flat level, holds it, and fades the
    // next shot in over `in` frames.
    void AddThroughFlat(const Shot& s, int32_t out, int32_t hold, int32_t in, uint8_t level) {
        const Frame flat = Flat(width_, height_, level);
        const size_t start = frames_.size() - static_cast<size_t>(out);
        for (int32_t i = 0; i < out; ++i) {
            frames_[start + i] = Mix(frames_[start + i], flat, i + 1, out + 1);
        }
        for (int32_t i = 0; i < hold; ++i) frames_.push_back(flat);
        std::vector<Frame> shot = Render(s);
        for (int32_t i = 0; i < in && i < static_cast<int32_t>(shot.size()); ++i) {
            shot[i] = Mix(flat, shot[i], i + 1, in + 1);
        }
        frames_.insert(frames_.end(), shot.begin(), shot.end());
    }

    void AddFlat(int32_t frames, uint8_t level) {
        for (int32_t i = 0; i < frames; ++i) frames_.push_back(Flat(width_, height_, level));
    }

private:
    std::vector<Frame> Render(const Shot& s) const {
        const int32_t room = s.frames * std::max(1, s.speed) + s.whipFrames * s.whipStep + 64;
        const Picture p = MakePicture(s.seed, width_ + room, height_ + 16);
        std::vector<Frame> out;
        int32_t x = 8;
        for (int32_t t = 0; t < s.frames; ++t) {
            const bool whip = s.whipAt >= 0 && t >= s.whipAt && t < s.whipAt + s.whipFrames;
            x += whip ? s.whipStep : s.speed;
            Frame f = Window(p, width_, height_, x, 8, whip ? s.whipStep / 2 : 0);
            if (s.lightAt >= 0 && t < s.lightAt) f = Gain(f, 1, 2);
            if (s.flashAt >= 0 && t == s.flashAt) f = Mix(f, Flat(width_, height_, 250), 9, 10);
            if (s.flashAt >= 0 && t == s.flashAt + 1) f = Mix(f, Flat(width_, height_, 250), 1, 2);
            out.push_back(std::move(f));
        }
        return out;
    }

    int32_t width_, height_;
    std::vector<Frame> frames_;
};

}  // namespace synthetic

#endif
