// The decisions of the detector. See README.md beside this file for the
// method and the measurements behind its constants.
#include "detect/detector.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace ryl::detect {
namespace {

// A frame is flat (the black or white of a fade) below a deviation of 2.5
// levels of the small copy; an anchor of a blend needs 4.
constexpr int32_t kFlatDeviation16 = 40;
constexpr int32_t kAnchorDeviation16 = 64;
// A faded picture is at least this far (RMS, x 16) from the flat level;
// the bottom of a dip at most this far; two flat frames further apart in
// mean are two pictures.
constexpr int32_t kMinFadeEnergy16 = 8 * 16;
constexpr int32_t kBottomEnergy16 = 3 * 16;
constexpr int32_t kFlatJump16 = 32 * 16;
// A blend: the share of the middle frame's contrast an anchor must carry to
// count as showing in it, and the most of its variance the fit may leave.
constexpr int32_t kMinBlendWeight = kOne / 5;
constexpr int32_t kMaxBlendResidual = kOne * 3 / 20;

struct Record {
    int64_t index = 0;
    int32_t score = 0;  // CompareMoving with the frame before; 0 for an epoch's first
    int32_t deviation16 = 0;
    int32_t mean16 = 0;
    // Best blend found with this frame in the middle: its half-width (0:
    // none), the fit's residual and the anchors' block distance.
    int32_t blendScale = 0;
    int32_t blendResidual = 0;
    int32_t blendDistinct = 0;
    int32_t blendOffCentre = 0;  // |mix - 1/2|
};

struct HeldFrame {
    int64_t index = 0;
    int32_t uses = 0;
    std::vector<uint8_t> y, u, v;
    VideoFrame frame{};
};

struct Pending {
    Boundary boundary;
    int64_t ordinal = 0;  // of boundary.frame
    int64_t lastOrdinal = 0;
    HeldFrame* held = nullptr;
};

int32_t FramesFor(int32_t milliseconds, const DetectorSettings& s) {
    const int64_t f = (int64_t{milliseconds} * s.rateNumerator + 500 * int64_t{s.rateDenominator}) /
                      (1000 * int64_t{s.rateDenominator});
    return static_cast<int32_t>(std::clamp<int64_t>(f, 1, 1 << 16));
}

// The distance, x 16, of a frame's samples from a flat level (RMS): the
// gain of a fade times that of the faded picture.
int32_t FadeEnergy16(const Record& r, int32_t level16) {
    const int64_t d = r.mean16 - level16;
    return static_cast<int32_t>(
        IntegerSqrt(static_cast<uint64_t>(int64_t{r.deviation16} * r.deviation16 + d * d)));
}

}  // namespace

const char* TransitionKindName(TransitionKind kind) {
    switch (kind) {
        case TransitionKind::kCut:
            return "cut";
        case TransitionKind::kDissolve:
            return "dissolve";
        case TransitionKind::kFadeOut:
            return "fade-out";
        case TransitionKind::kFadeIn:
            return "fade-in";
        case TransitionKind::kFadeThroughBlack:
            return "fade-black";
        case TransitionKind::kFadeThroughWhite:
            return "fade-white";
    }
    return "unknown";
}

struct Detector::State {
    DetectorSettings settings;
    const DetectKernels* kernels = &BestDetectKernels();
    bool tracing = false;
    std::vector<FrameTrace> trace;
    int64_t traceFrom = 0;  // ordinal of the first frame traced

    // Windows in frames, from the rate.
    int32_t lookahead = 0;  // flash test
    std::vector<int32_t> scales;
    int32_t maxScale = 0;
    int32_t clusterGap = 0;
    int32_t minSupport = 0;
    int32_t maxCluster = 0;
    int32_t maxRamp = 0;
    int32_t maxHold = 0;
    int32_t settle = 0;
    int32_t release = 0;  // frames a decision waits before it is released
    // Thresholds, from the sensitivity.
    int32_t cutThreshold = 0;
    int32_t blendThreshold = 0;

    bool haveGeometry = false;
    Geometry geometry, half, quarter;
    int32_t longRange = 0;  // shift search between a blend's anchors, quarter samples

    int64_t count = 0;  // frames pushed since Reset
    int64_t epoch = 0;  // ordinal of the first frame of the current size
    int64_t lastIndex = 0;
    std::vector<Record> records;
    std::vector<SmallFrame> smalls;
    std::vector<SmallFrame> halves;
    std::vector<SmallFrame> quarters;

    struct Candidate {
        int64_t ordinal;
        HeldFrame* held;
    };
    std::deque<Candidate> candidates;

    struct Cluster {
        bool open = false;
        int64_t first = 0, last = 0;  // middles with a blend
        int64_t bestMiddle = 0;
        int32_t bestScale = 0;
        int32_t bestResidual = 0;
        int32_t bestOffCentre = 0;
        int32_t support = 0;  // middles with a blend
    } cluster;
    HeldFrame* blendThumb = nullptr;  // frame of the latest blend found
    int64_t blendThumbOrdinal = -1;
    int64_t processedMiddle = -1;

    enum class Fade { kNone, kFlat, kRising } fade = Fade::kNone;
    int64_t flatStart = 0, flatEnd = 0;
    int32_t flatLevel16 = 0;
    int64_t outStart = -1;  // first frame of the fade-out, -1: none
    int32_t flatLevelDeviation16 = 0;
    int64_t bottomStart = -1, bottomEnd = -1;

    std::vector<Pending> pending;  // decided, waiting, in frame order
    std::deque<Pending> ready;     // released, for NextBoundary
    Pending handedOut;
    int64_t lastReleased = INT64_MIN;  // frame number of the last released boundary
    int64_t releasedOrdinal = -1;

    std::vector<std::unique_ptr<HeldFrame>> store;

    Record& At(int64_t ordinal) { return records[static_cast<size_t>(ordinal % records.size())]; }
    const Record& At(int64_t ordinal) const {
        return records[static_cast<size_t>(ordinal % records.size())];
    }
    SmallFrame& SmallAt(int64_t o) { return smalls[static_cast<size_t>(o % smalls.size())]; }
    SmallFrame& HalfAt(int64_t o) { return halves[static_cast<size_t>(o % halves.size())]; }
    SmallFrame& QuarterAt(int64_t o) { return quarters[static_cast<size_t>(o % quarters.size())]; }

    void Configure(const DetectorSettings& s);
    void Clear();
    void Restart();
    void PushFrame(const VideoFrame& frame, int64_t index);

    HeldFrame* Hold(const VideoFrame& frame, int64_t index);
    void Drop(HeldFrame*& held);

    void ConfirmCandidates(bool all);
    void FindBlends(int64_t i, const VideoFrame& frame);
    void ProcessMiddles(int64_t upTo);
    void CloseCluster();
    void TrackFade(int64_t i, const VideoFrame& frame, bool ending);
    int64_t FollowRamp(int64_t bottom, int32_t step, int64_t limit, int32_t level16) const;
    void FinishFade(int64_t inEnd, HeldFrame* thumb);
    void StartFlat(int64_t i);
    void SettleFlat();
    bool Rise(int64_t i, const VideoFrame* frame);

    void AddDecision(Pending p);
    void ReleaseUpTo(int64_t ordinal);
    void ReleaseOldestForRoom();
    int64_t BlockedFrom() const;
    void Finish();
    void TraceBlends(int64_t m);
};

void Detector::State::Configure(const DetectorSettings& s) {
    settings = s;
    lookahead = std::clamp(FramesFor(300, s), 3, 24);
    scales.clear();
    for (int32_t ms : {100, 150, 250, 350, 500, 700, 1000}) {
        const int32_t h = std::max(2, FramesFor(ms, s));
        if (scales.empty() || h > scales.back()) scales.push_back(h);
    }
    maxScale = scales.back();
    clusterGap = std::max(2, FramesFor(100, s));
    minSupport = std::max(3, FramesFor(100, s));
    maxCluster = FramesFor(2500, s);
    maxRamp = FramesFor(2500, s);
    maxHold = FramesFor(2000, s);
    settle = std::max(3, FramesFor(100, s));
    release = 2 * maxScale + clusterGap + lookahead + 4;
    // Sensitivity 50 puts the cut threshold at 0.40 and the blend's anchor
    // distance at 0.60; each step of sensitivity lowers them by 1/250.
    const int32_t step = kOne / 250;
    cutThreshold = kOne * 2 / 5 + (kSensitivityDefault - s.sensitivity) * step;
    blendThreshold = kOne * 3 / 5 + (kSensitivityDefault - s.sensitivity) * step;

    const size_t history = static_cast<size_t>(maxCluster + 2 * maxScale + 2 * maxRamp + maxHold +
                                               settle + release + 64);
    records.assign(history, Record{});
    smalls.assign(static_cast<size_t>(lookahead + 6), SmallFrame{});
    // Dissolves look back over a cluster and three scales; fades from the
    // frame after a fade-in to the one before its fade-out.
    halves.assign(static_cast<size_t>(std::max(maxCluster + 3 * maxScale + clusterGap,
                                               2 * maxRamp + maxHold + 2 * settle) +
                                      8),
                  SmallFrame{});
    quarters.assign(static_cast<size_t>(2 * maxScale + 2), SmallFrame{});
}

void Detector::State::Clear() {
    haveGeometry = false;
    count = 0;
    epoch = 0;
    lastIndex = 0;
    candidates.clear();
    cluster = Cluster{};
    blendThumb = nullptr;
    blendThumbOrdinal = -1;
    processedMiddle = -1;
    fade = Fade::kNone;
    outStart = -1;
    pending.clear();
    ready.clear();
    handedOut = Pending{};
    lastReleased = INT64_MIN;
    releasedOrdinal = -1;
    for (auto& h : store) h->uses = 0;
    trace.clear();
    traceFrom = 0;
}

HeldFrame* Detector::State::Hold(const VideoFrame& frame, int64_t index) {
    // Copies for what is not yet released are at most kMaxHeldFrames; those
    // released and not yet taken come on top (the host takes them after
    // each Push).
    size_t live = 0;
    for (const auto& h : store) live += h->uses > 0 ? 1 : 0;
    for (const Pending& p : ready) live -= p.held ? 1 : 0;
    if (handedOut.held) --live;
    if (live >= static_cast<size_t>(kMaxHeldFrames)) ReleaseOldestForRoom();
    HeldFrame* slot = nullptr;
    for (auto& h : store) {
        if (h->uses == 0) {
            slot = h.get();
            break;
        }
    }
    if (!slot) {
        store.push_back(std::make_unique<HeldFrame>());
        slot = store.back().get();
    }
    const int32_t w = frame.width;
    const int32_t h = frame.height;
    const int32_t cw = (w + 1) / 2;
    const int32_t ch = (h + 1) / 2;
    slot->index = index;
    slot->uses = 1;
    slot->y.resize(static_cast<size_t>(w) * h);
    for (int32_t r = 0; r < h; ++r) {
        std::memcpy(slot->y.data() + static_cast<size_t>(r) * w,
                    frame.y + static_cast<ptrdiff_t>(r) * frame.yStride, static_cast<size_t>(w));
    }
    VideoFrame copy = frame;
    copy.y = slot->y.data();
    copy.yStride = w;
    copy.u = copy.v = copy.alpha = nullptr;
    copy.uStride = copy.vStride = copy.alphaStride = 0;
    auto plane = [&](const uint8_t* src, int32_t stride, std::vector<uint8_t>& dst) -> uint8_t* {
        if (!src) return nullptr;
        dst.resize(static_cast<size_t>(cw) * ch);
        for (int32_t r = 0; r < ch; ++r) {
            std::memcpy(dst.data() + static_cast<size_t>(r) * cw,
                        src + static_cast<ptrdiff_t>(r) * stride, static_cast<size_t>(cw));
        }
        return dst.data();
    };
    copy.u = plane(frame.u, frame.uStride, slot->u);
    copy.v = plane(frame.v, frame.vStride, slot->v);
    if (copy.u) copy.uStride = cw;
    if (copy.v) copy.vStride = cw;
    slot->frame = copy;
    return slot;
}

void Detector::State::Drop(HeldFrame*& held) {
    if (held && held->uses > 0) --held->uses;
    held = nullptr;
}

// The store is full: the oldest waiting decision leaves now, with those
// before it, so that its copy can be handed out and then reused.
void Detector::State::ReleaseOldestForRoom() {
    for (const Pending& p : pending) {
        if (p.held) {
            ReleaseUpTo(p.ordinal + 1);
            return;
        }
    }
}

void Detector::State::AddDecision(Pending p) {
    const Boundary& b = p.boundary;
    // Order and spacing: nothing before what has been released.
    if (p.ordinal <= releasedOrdinal) {
        Drop(p.held);
        return;
    }
    if (b.kind == TransitionKind::kCut) {
        for (const Pending& q : pending) {
            if (q.boundary.kind != TransitionKind::kCut && p.ordinal >= q.ordinal - 1 &&
                p.ordinal <= q.lastOrdinal + 1) {
                Drop(p.held);
                return;
            }
        }
    } else {
        // A gradual transition replaces the cuts inside it. Two dissolves
        // that overlap are pieces of one (a camera that moves can break
        // the run of blends): they merge. A fade is surer than a dissolve,
        // and of two fades the earlier stays.
        const bool dissolve = b.kind == TransitionKind::kDissolve;
        for (const Pending& q : pending) {
            const bool overlaps = q.ordinal <= p.lastOrdinal + 1 && q.lastOrdinal >= p.ordinal - 1;
            const bool fade = q.boundary.kind != TransitionKind::kCut &&
                              q.boundary.kind != TransitionKind::kDissolve;
            if (overlaps && fade) {
                Drop(p.held);
                return;
            }
        }
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->ordinal <= p.lastOrdinal + 1 && it->lastOrdinal >= p.ordinal - 1) {
                if (dissolve && it->boundary.kind == TransitionKind::kDissolve) {
                    if (it->ordinal < p.ordinal) {
                        p.ordinal = it->ordinal;
                        p.boundary.frame = p.boundary.first = it->boundary.first;
                    }
                    if (it->lastOrdinal > p.lastOrdinal) {
                        p.lastOrdinal = it->lastOrdinal;
                        p.boundary.last = it->boundary.last;
                    }
                }
                Drop(it->held);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    auto at = std::upper_bound(pending.begin(), pending.end(), p.ordinal,
                               [](int64_t o, const Pending& q) { return o < q.ordinal; });
    pending.insert(at, std::move(p));
}

int64_t Detector::State::BlockedFrom() const {
    int64_t from = INT64_MAX;
    if (cluster.open) {
        from = std::min(from, cluster.first - maxScale - 1);
    }
    if (fade == Fade::kFlat) {
        from = std::min(from, flatStart - maxRamp - 1);  // its fade-out is not yet known
    } else if (fade == Fade::kRising) {
        from = std::min(from, (outStart >= 0 ? outStart : flatStart) - 1);
    }
    return from;
}

void Detector::State::ReleaseUpTo(int64_t ordinal) {
    size_t n = 0;
    while (n < pending.size() && pending[n].ordinal < ordinal) ++n;
    for (size_t k = 0; k < n; ++k) {
        Pending& p = pending[k];
        releasedOrdinal = std::max(releasedOrdinal, p.ordinal);
        if (lastReleased != INT64_MIN && p.boundary.frame - lastReleased < kMinGapFrames) {
            Drop(p.held);
            continue;
        }
        lastReleased = p.boundary.frame;
        ready.push_back(std::move(p));
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(n));
}

void Detector::State::ConfirmCandidates(bool all) {
    const int64_t newest = count - 1;
    while (!candidates.empty()) {
        Candidate c = candidates.front();
        const int64_t o = c.ordinal;
        if (!all && o + lookahead > newest) break;
        candidates.pop_front();
        const int32_t s = At(o).score;
        bool cut = true;
        // A spike: the frames after change far less.
        for (int64_t k = o + 1; k <= std::min(o + 2, newest); ++k) {
            if (2 * At(k).score > s) cut = false;
        }
        if (!cut) {
            // Or a cut into a shot whose structure changes all the time: the
            // make-up of the picture (its brightness distribution) jumps at
            // the cut and then holds for a while (the frames that follow
            // stay twice as close to the cut frame as to the one before),
            // where a whip pan's drifts from its first frame on.
            const int32_t jump = HistogramDistance(SmallAt(o - 1), SmallAt(o));
            cut = jump >= kOne / 4 && o + lookahead <= newest;
            for (int64_t k = o + 1; cut && k <= o + (lookahead + 1) / 2; ++k) {
                cut = 2 * HistogramDistance(SmallAt(o), SmallAt(k)) <=
                      HistogramDistance(SmallAt(o - 1), SmallAt(k));
            }
        }
        // A flash: a frame soon after looks like the one before again.
        for (int64_t k = o + 1; cut && k <= std::min(o + lookahead, newest); ++k) {
            const int32_t back = CompareMoving(*kernels, geometry, SmallAt(k), SmallAt(o - 1));
            if (2 * back <= s) cut = false;
        }
        if (!cut) {
            Drop(c.held);
            continue;
        }
        Pending p;
        p.boundary.frame = p.boundary.first = p.boundary.last = At(o).index;
        p.boundary.kind = TransitionKind::kCut;
        p.boundary.thumbnail = At(o).index;
        p.ordinal = p.lastOrdinal = o;
        p.held = c.held;
        AddDecision(std::move(p));
    }
}

void Detector::State::FindBlends(int64_t i, const VideoFrame& frame) {
    bool found = false;
    for (int32_t h : scales) {
        const int64_t a = i - 2 * h;
        const int64_t m = i - h;
        if (a < epoch) break;
        if (At(a).deviation16 < kAnchorDeviation16 || At(m).deviation16 < kAnchorDeviation16 ||
            At(i).deviation16 < kAnchorDeviation16) {
            continue;
        }
        // No hard cut inside a dissolve; a cut seen between faint frames
        // may be one that fades into a faint picture, and does not count.
        bool cutInside = false;
        for (int64_t k = a + 1; k <= i && !cutInside; ++k) {
            cutInside =
                At(k).score >= cutThreshold &&
                std::max(At(k - 1).deviation16, At(k).deviation16) >= 2 * kAnchorDeviation16;
        }
        if (cutInside) continue;
        const BlendFit fit = FitBlend(*kernels, HalfAt(a), HalfAt(m), HalfAt(i));
        // The middle frame lies between its anchors: it mixes them in
        // between proportions, and each shows in it, either as a share of
        // its contrast or, when one anchor is too faint to show, as the
        // other anchor faded (its coefficient well below 1).
        if (!fit.valid || fit.residual > kMaxBlendResidual || fit.mix < kOne / 5 ||
            fit.mix > kOne * 4 / 5) {
            continue;
        }
        auto between = [](int32_t c) { return c >= kOne / 5 && c <= kOne * 4 / 5; };
        const bool shows = (fit.weightA >= kMinBlendWeight && fit.weightB >= kMinBlendWeight) ||
                           (fit.weightA < kMinBlendWeight && between(fit.beta)) ||
                           (fit.weightB < kMinBlendWeight && between(fit.alpha));
        if (!shows) continue;
        // The anchors must differ more than camera motion makes them, so
        // they are compared coarsely (where a fine texture that moved by a
        // sample still matches) and the search for their shift reaches a
        // quarter of the picture.
        const int32_t distinct =
            CompareMoving(*kernels, quarter, QuarterAt(i), QuarterAt(a), longRange);
        if (distinct < blendThreshold) continue;
        Record& r = At(m);
        const int32_t offCentre = std::abs(fit.mix - kOne / 2);
        if (h > r.blendScale || (h == r.blendScale && offCentre < r.blendOffCentre)) {
            r.blendScale = h;
            r.blendResidual = fit.residual;
            r.blendDistinct = distinct;
            r.blendOffCentre = offCentre;
        }
        found = true;
    }
    if (found) {
        // The latest frame that ended a blend: past the transition once the
        // blends stop, so the thumbnail of the scene it begins.
        HeldFrame* held = Hold(frame, lastIndex);
        if (held) {
            Drop(blendThumb);
            blendThumb = held;
            blendThumbOrdinal = i;
        }
    }
}

void Detector::State::ProcessMiddles(int64_t upTo) {
    for (int64_t m = std::max(processedMiddle + 1, epoch); m <= upTo; ++m) {
        processedMiddle = m;
        const Record& r = At(m);
        if (r.blendScale > 0) {
            if (!cluster.open) {
                cluster = Cluster{};
                cluster.open = true;
                cluster.first = m;
            }
            cluster.last = m;
            ++cluster.support;
            // The widest blend, and of those the one most nearly halfway.
            if (r.blendScale > cluster.bestScale ||
                (r.blendScale == cluster.bestScale && r.blendOffCentre < cluster.bestOffCentre)) {
                cluster.bestScale = r.blendScale;
                cluster.bestResidual = r.blendResidual;
                cluster.bestOffCentre = r.blendOffCentre;
                cluster.bestMiddle = m;
            }
            if (m - cluster.first >= maxCluster) CloseCluster();
        } else if (cluster.open && m - cluster.last > clusterGap) {
            CloseCluster();
        }
    }
}

// The transition's span from the mix of each frame between the anchors of
// the best blend: the mix climbs from 0 to 1 across it, nearly linearly, so
// its 10 % and 90 % crossings give its slope. When the anchors lie inside a
// long transition (a camera that moves spoils the fit over longer spans),
// the mix keeps falling before the first anchor and rising after the
// second; the span reaches as far as it does.
void Detector::State::CloseCluster() {
    cluster.open = false;
    // A dissolve lasts: blends show around several middle frames. One or
    // two are a coincidence of motion.
    if (cluster.support < minSupport) return;
    const int64_t a = cluster.bestMiddle - cluster.bestScale;
    const int64_t b = cluster.bestMiddle + cluster.bestScale;
    auto mixAt = [&](int64_t n, int32_t otherwise) {
        const BlendFit f = FitBlend(*kernels, HalfAt(a), HalfAt(n), HalfAt(b));
        return f.valid ? f.mix : otherwise;
    };
    int64_t low = -1, high = -1;
    for (int64_t n = a + 1; n < b; ++n) {
        const int32_t mix = mixAt(n, (n - a) * 2 < b - a ? 0 : kOne);
        if (low < 0 && mix >= kOne / 10) low = n;
        if (high < 0 && mix >= kOne * 9 / 10) high = n;
    }
    if (low < 0) low = a + 1;
    if (high < 0 || high < low) high = b - 1;
    // Where the mix would reach 0 and 1; the blended frames lie between.
    const int64_t spread = (high - low) / 8;
    int64_t first = std::clamp<int64_t>(low - spread, a + 1, b - 1);
    int64_t last = std::clamp<int64_t>(high + spread, first, b - 1);
    const int32_t slope = static_cast<int32_t>(kOne * 4 / 5 / std::max<int64_t>(1, high - low));
    {
        // Before the first anchor: while the mix keeps falling at half the
        // slope or more, the frame is still part of the transition.
        int32_t next = 0;  // the mix at a
        int64_t walked = -1;
        const int64_t limit = std::max({epoch, a - cluster.bestScale, releasedOrdinal + 1});
        for (int64_t n = a - 1; n >= limit; --n) {
            const int32_t mix = mixAt(n, next);
            if (2 * (next - mix) < slope || At(n + 1).score >= cutThreshold) break;
            walked = n;
            next = mix;
        }
        if (walked >= 0) first = walked + 1;
    }
    {
        int32_t previous = kOne;  // the mix at b
        int64_t walked = -1;
        const int64_t limit = std::min(count - 1, b + cluster.bestScale);
        for (int64_t n = b + 1; n <= limit; ++n) {
            const int32_t mix = mixAt(n, previous);
            if (2 * (mix - previous) < slope || At(n).score >= cutThreshold) break;
            walked = n;
            previous = mix;
        }
        if (walked >= 0) last = walked - 1;
    }
    HeldFrame* thumb = blendThumb;
    blendThumb = nullptr;
    Pending p;
    p.ordinal = first;
    p.lastOrdinal = last;
    p.boundary.frame = p.boundary.first = At(first).index;
    p.boundary.last = At(last).index;
    // One or two blended frames are a cut that was softened.
    p.boundary.kind = last - first <= 1 ? TransitionKind::kCut : TransitionKind::kDissolve;
    if (p.boundary.kind == TransitionKind::kCut) p.boundary.last = p.boundary.first;
    p.boundary.thumbnail = thumb ? thumb->index : p.boundary.last;
    p.held = thumb;
    AddDecision(std::move(p));
}

// A fade seen from the bottom of its dip: the fade energy climbs away from
// it, walking forward (a fade-in, step +1) or back (a fade-out, step -1),
// until it settles: over `settle` frames it gains less than a quarter of
// what the ramp's mean slope would give. A change of structure (a cut) ends
// it too. Returns the first frame, in walking order, whose energy is within
// 1/32 of the settled level, -1 while the ramp is still climbing at
// `limit`, and -2 when no ramp leaves the bottom.
int64_t Detector::State::FollowRamp(int64_t bottom, int32_t step, int64_t limit,
                                    int32_t level16) const {
    const int64_t e0 = FadeEnergy16(At(bottom), level16);
    auto energy = [&](int64_t n) { return int64_t{FadeEnergy16(At(n), level16)}; };
    int64_t settledAt = -1;
    for (int64_t n = bottom + step; step > 0 ? n <= limit : n >= limit; n += step) {
        const int64_t k = (n - bottom) * step;
        // The change into n, in walking order.
        const Record& into = step > 0 ? At(n) : At(n - step);
        const bool faint =
            std::min(At(n).deviation16, At(n - step).deviation16) < kAnchorDeviation16;
        if (!faint && into.score >= cutThreshold) {
            settledAt = n - step;
            break;
        }
        if (k > settle) {
            const int64_t window = energy(n) - energy(n - step * settle);
            const int64_t ramp = (energy(n - step * settle) - e0) * settle / (k - settle);
            if (4 * window < ramp || k > maxRamp) {
                settledAt = n;
                break;
            }
        }
    }
    if (settledAt < 0) return -1;
    // The settled level: the median of the last frames before settling.
    int64_t values[64];
    int32_t count = 0;
    for (int64_t n = settledAt; count < std::min<int32_t>(settle + 1, 64); n -= step) {
        if ((n - bottom) * step <= 0) break;
        values[count++] = energy(n);
    }
    if (count == 0) return -2;
    std::sort(values, values + count);
    const int64_t level = values[count / 2];
    if (level < kMinFadeEnergy16) return -2;
    for (int64_t n = bottom + step; (n - settledAt) * step <= 0; n += step) {
        if (energy(n) * 32 >= level * 31) {
            return (n - bottom) * step >= 3 ? n : -2;
        }
    }
    return -2;
}

void Detector::State::FinishFade(int64_t inEnd, HeldFrame* thumb) {
    // inEnd: the first frame at full strength after a fade-in, or -1.
    const bool out = outStart >= 0;
    const bool in = inEnd >= 0;
    fade = Fade::kNone;
    if (!out && !in) {
        Drop(thumb);
        return;
    }
    // A dip that comes back to the picture it left (a flash, a blink) is
    // no transition.
    const int64_t before = (out ? outStart : flatStart) - 1;
    const int64_t after = in ? inEnd : flatEnd + 1;
    if (before >= epoch && after < count && count - before <= static_cast<int64_t>(halves.size()) &&
        CompareMoving(*kernels, half, HalfAt(after), HalfAt(before)) < cutThreshold) {
        outStart = -1;
        Drop(thumb);
        return;
    }
    Pending p;
    p.ordinal = out ? outStart : flatStart;
    p.lastOrdinal = in ? inEnd - 1 : flatEnd;
    if (out && in) {
        p.boundary.kind = flatLevel16 < 128 * 16 ? TransitionKind::kFadeThroughBlack
                                                 : TransitionKind::kFadeThroughWhite;
    } else {
        p.boundary.kind = out ? TransitionKind::kFadeOut : TransitionKind::kFadeIn;
    }
    p.boundary.frame = p.boundary.first = At(p.ordinal).index;
    p.boundary.last = At(p.lastOrdinal).index;
    p.boundary.thumbnail = thumb ? thumb->index : p.boundary.last;
    p.held = thumb;
    outStart = -1;
    AddDecision(std::move(p));
}

void Detector::State::StartFlat(int64_t i) {
    fade = Fade::kFlat;
    flatStart = flatEnd = i;
    flatLevel16 = At(i).mean16;
    flatLevelDeviation16 = At(i).deviation16;
    outStart = -1;
}

// A run of flat frames has ended: its bottom is where the frames lie at the
// flat level itself (the frames of a fast fade can be flat on their way
// down or up), and a fade-out may lead to it.
void Detector::State::SettleFlat() {
    bottomStart = bottomEnd = -1;
    const int32_t bottom = std::max(kBottomEnergy16, 2 * flatLevelDeviation16);
    for (int64_t n = flatStart; n <= flatEnd; ++n) {
        if (FadeEnergy16(At(n), flatLevel16) <= bottom) {
            if (bottomStart < 0) bottomStart = n;
            bottomEnd = n;
        }
    }
    if (bottomStart < 0) bottomStart = bottomEnd = flatEnd;
    const int64_t limit = std::max({epoch, bottomStart - maxRamp, releasedOrdinal + 1});
    const int64_t full =
        bottomStart - 1 >= limit ? FollowRamp(bottomStart, -1, limit, flatLevel16) : -2;
    // full: the last frame at full strength before the fade-out.
    outStart = full >= 0 ? full + 1 : -1;
}

// The rise after the bottom, followed again as each frame comes: the
// fade-in ends where it settles; a settled frame is the thumbnail.
bool Detector::State::Rise(int64_t i, const VideoFrame* frame) {
    const int64_t full = FollowRamp(bottomEnd, 1, i, flatLevel16);
    if (full == -1 && i - bottomEnd <= maxRamp + settle && frame) return false;
    FinishFade(full >= 0 ? full : -1, frame ? Hold(*frame, At(i).index) : nullptr);
    return true;
}

void Detector::State::TrackFade(int64_t i, const VideoFrame& frame, bool ending) {
    const Record& r = At(i);
    // Flat: no contrast to speak of, or an eighth of what the frames of the
    // last seconds had (the bottom of a quick dip keeps a trace of picture).
    int32_t before = 0;
    for (int64_t n = std::max(epoch, i - maxRamp); n < i; ++n) {
        before = std::max(before, At(n).deviation16);
    }
    const bool flat = r.deviation16 <= std::max(kFlatDeviation16, before / 8);
    switch (fade) {
        case Fade::kNone:
            if (!ending && flat) StartFlat(i);
            return;
        case Fade::kFlat: {
            if (ending) {
                // A fade-out at the very end closes the last scene; nothing begins.
                fade = Fade::kNone;
                outStart = -1;
                return;
            }
            const bool jump = std::abs(r.mean16 - At(i - 1).mean16) > kFlatJump16;
            if (flat && !jump) {
                flatEnd = i;
                if (r.deviation16 <= flatLevelDeviation16) {
                    flatLevel16 = r.mean16;
                    flatLevelDeviation16 = r.deviation16;
                }
                if (i - flatStart > maxHold) {
                    // A long pause: a fade-out before it begins a scene of
                    // its own, and what follows is judged afresh.
                    SettleFlat();
                    if (outStart >= 0) FinishFade(-1, Hold(frame, r.index));
                    StartFlat(i);
                }
                return;
            }
            SettleFlat();
            if (flat) {
                // Another flat picture: a cut between two flat frames.
                FinishFade(-1, outStart >= 0 ? Hold(frame, r.index) : nullptr);
                StartFlat(i);
                return;
            }
            fade = Fade::kRising;
            Rise(i, &frame);
            return;
        }
        case Fade::kRising:
            if (!ending && flat && std::abs(r.mean16 - flatLevel16) <= kFlatJump16) {
                fade = Fade::kFlat;  // back to flat: the run goes on
                flatEnd = i;
                return;
            }
            Rise(i, ending ? nullptr : &frame);
            return;
    }
}

void Detector::State::PushFrame(const VideoFrame& frame, int64_t index) {
    const int64_t i = count++;
    lastIndex = index;
    Record& r = At(i);
    r = Record{};
    r.index = index;
    SmallFrame& small = SmallAt(i);
    Decimate(*kernels, frame, geometry, small);
    HalveFrame(*kernels, small, geometry, half, HalfAt(i));
    HalveFrame(*kernels, HalfAt(i), half, quarter, QuarterAt(i));
    r.deviation16 = Deviation16(small);
    r.mean16 = Mean16(small);
    if (i > epoch) r.score = CompareMoving(*kernels, geometry, small, SmallAt(i - 1));

    // A cut candidate: above the threshold and well above the two frames before.
    if (i > epoch && r.score >= cutThreshold) {
        int32_t before = At(i - 1).score;
        if (i - 2 >= epoch) before = std::max(before, At(i - 2).score);
        if (2 * r.score >= 3 * before) {
            HeldFrame* held = Hold(frame, index);
            if (held) candidates.push_back({i, held});
        }
    }
    ConfirmCandidates(false);
    FindBlends(i, frame);
    ProcessMiddles(i - maxScale);
    TrackFade(i, frame, false);
    if (blendThumb && !cluster.open && blendThumbOrdinal <= processedMiddle) {
        // Every middle of the blends that frame ended has been judged, and
        // none left a transition open.
        Drop(blendThumb);
    }
    ReleaseUpTo(std::min(i - release, BlockedFrom()));

    if (tracing) {
        FrameTrace t;
        t.frame = index;
        t.cutScore = r.score;
        t.deviation = r.deviation16;
        t.mean = r.mean16;
        trace.push_back(t);
        // Blends are found later; fill them in for the frame now complete.
        TraceBlends(i - maxScale);
    }
}

void Detector::State::TraceBlends(int64_t m) {
    if (m < epoch || m < traceFrom) return;
    FrameTrace& t = trace[static_cast<size_t>(m - traceFrom)];
    t.blendScale = At(m).blendScale;
    t.blendResidual = At(m).blendResidual;
    t.blendDistinct = At(m).blendDistinct;
}

void Detector::State::Finish() {
    ConfirmCandidates(true);
    ProcessMiddles(count - 1);
    if (cluster.open) CloseCluster();
    Drop(blendThumb);
    if (fade != Fade::kNone && count > 0) {
        VideoFrame none{};
        TrackFade(count - 1, none, true);
    }
    if (tracing) {
        for (int64_t m = count - maxScale; m < count; ++m) TraceBlends(m);
    }
    ReleaseUpTo(INT64_MAX);
}

void Detector::State::Restart() {
    Finish();
    candidates.clear();
    cluster = Cluster{};
    processedMiddle = count - 1;
    fade = Fade::kNone;
    outStart = -1;
    epoch = count;
}

Detector::Detector() : state_(std::make_unique<State>()) { state_->Configure(DetectorSettings{}); }

Detector::~Detector() = default;

bool Detector::Reset(const DetectorSettings& settings) {
    if (settings.sensitivity < kSensitivityMin || settings.sensitivity > kSensitivityMax ||
        settings.rateNumerator <= 0 || settings.rateDenominator <= 0) {
        return false;
    }
    state_->Clear();
    state_->Configure(settings);
    return true;
}

bool Detector::Push(const VideoFrame& frame, int64_t index) {
    State& s = *state_;
    if (!frame.y || frame.width < 1 || frame.height < 1 || frame.yStride < frame.width)
        return false;
    if (s.count > 0 && index <= s.lastIndex) return false;
    Geometry g;
    if (!MakeGeometry(frame.width, frame.height, g)) return false;
    bool restarted = false;
    if (!s.haveGeometry || !(g == s.geometry)) {
        Geometry h;
        if (!HalfGeometry(g, h)) h = Geometry{};
        if (s.haveGeometry) {
            s.Restart();
            restarted = true;
        }
        Geometry q;
        if (!HalfGeometry(h, q)) q = Geometry{};
        s.geometry = g;
        s.half = h;
        s.quarter = q;
        s.longRange = std::min(q.smallWidth, q.smallHeight) / 4;
        s.haveGeometry = true;
    }
    s.PushFrame(frame, index);
    if (restarted) {
        // A new size is a new picture: a cut at its first frame.
        Pending p;
        p.ordinal = p.lastOrdinal = s.count - 1;
        p.boundary.frame = p.boundary.first = p.boundary.last = p.boundary.thumbnail = index;
        p.held = s.Hold(frame, index);
        s.AddDecision(std::move(p));
    }
    return true;
}

void Detector::Flush() { state_->Finish(); }

bool Detector::NextBoundary(Boundary* out) {
    State& s = *state_;
    s.Drop(s.handedOut.held);
    if (s.ready.empty() || !out) return false;
    s.handedOut = std::move(s.ready.front());
    s.ready.pop_front();
    s.handedOut.boundary.picture = s.handedOut.held ? &s.handedOut.held->frame : nullptr;
    *out = s.handedOut.boundary;
    return true;
}

int32_t Detector::MaxDelayFrames() const {
    const State& s = *state_;
    // Every decision waits `release` frames at least; a dissolve may be
    // closed later, and a fade through black later still: its fade-out,
    // the pause, the fade-in and the settling.
    const int32_t dissolve = s.maxCluster + 2 * s.maxScale + s.clusterGap + 2;
    const int32_t fade = 2 * s.maxRamp + s.maxHold + s.settle + 2;
    return std::max({s.release, dissolve, fade}) + s.release;
}

bool Detector::Measures(int64_t frame, FrameTrace* out) const {
    const State& s = *state_;
    if (!out || s.count == 0) return false;
    // Frame numbers increase with the ordinal: a binary search over what
    // the history still holds.
    int64_t low = std::max<int64_t>(0, s.count - static_cast<int64_t>(s.records.size()));
    int64_t high = s.count - 1;
    while (low < high) {
        const int64_t mid = low + (high - low) / 2;
        if (s.At(mid).index < frame) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    const Record& r = s.At(low);
    if (r.index != frame) return false;
    out->frame = r.index;
    out->cutScore = r.score;
    out->deviation = r.deviation16;
    out->mean = r.mean16;
    out->blendScale = r.blendScale;
    out->blendResidual = r.blendResidual;
    out->blendDistinct = r.blendDistinct;
    return true;
}

const DetectorSettings& Detector::Settings() const { return state_->settings; }

void Detector::UseKernels(const DetectKernels& kernels) { state_->kernels = &kernels; }

void Detector::EnableTrace(bool on) {
    state_->tracing = on;
    state_->trace.clear();
    state_->traceFrom = state_->count;
}

const std::vector<FrameTrace>& Detector::Trace() const { return state_->trace; }

}  // namespace ryl::detect
