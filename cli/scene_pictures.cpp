/*
 * Wraps a media source so that pictures of each scene can be taken from the frames the detection
 * reads anyway. Frames asked for are copied, mostly at reduced size, into the open scene's
 * candidate set. SceneClosed moves that set into a pending scene, which the next read or RunDone
 * either confirms or joins to the open one again. A confirmed scene has the candidates nearest to
 * its target positions turned into BGRA pictures and handed to the sink. Seek has to start each
 * run, since it resets the frame count that all scene bounds are measured in.
 */
#include "scene_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace cli {
namespace {

// At least 1, so that an extreme aspect ratio cannot give a picture without rows or columns.
int Round(double v) { return std::max(1, static_cast<int>(std::lround(v))); }

// Planes of a 4:2:0 picture of w x h packed one after another.
size_t PlanesSize(int w, int h) {
    // Chroma sides round up for odd sizes: 5 x 3 needs 15 + 2 * 3 * 2 = 27 bytes.
    const size_t cw = static_cast<size_t>(w + 1) / 2;
    const size_t ch = static_cast<size_t>(h + 1) / 2;
    return static_cast<size_t>(w) * h + 2 * cw * ch;
}

// Must lay the planes out as PlanesSize counts them: Y, U, V without padding, so that each line
// size is the plane's width. The fourth entry is cleared for swscale, which takes arrays of four
// planes.
void PlanePointers(uint8_t* base, int w, int h, uint8_t* data[4], int lines[4]) {
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    data[0] = base;
    data[1] = base + static_cast<size_t>(w) * h;
    data[2] = data[1] + static_cast<size_t>(cw) * ch;
    data[3] = nullptr;
    lines[0] = w;
    lines[1] = cw;
    lines[2] = cw;
    lines[3] = 0;
}

// A frame decimated by k (the frame first cut to a multiple of 2k).
Dimensions Decimated(Dimensions frame, int k) {
    // The result is even on both sides, so chroma halves exactly. 1920 x 1080 by 8 gives 240 x
    // 134, which covers 1072 rows and leaves the last 8 out.
    return {frame.width / (2 * k) * 2, frame.height / (2 * k) * 2};
}

// The size a candidate is kept at: decimated, or the content size itself.
Dimensions CopySize(Dimensions frame, Dimensions content, int k) {
    return k > 1 ? Decimated(frame, k) : content;
}

}  // namespace

Dimensions ContentSize(const PictureSize& size, int frameWidth, int frameHeight,
                       double displayAspect) {
    if (frameWidth <= 0 || frameHeight <= 0) return {};
    const double own = static_cast<double>(frameWidth) / frameHeight;
    const double aspect = displayAspect > 0 && std::isfinite(displayAspect) ? displayAspect : own;
    // The frame as it is shown: non-square pixels widen or heighten it.
    double w = frameWidth;
    double h = frameHeight;
    // One side is stretched and neither is shrunk: 720 x 576 shown at 16:9 becomes 1024 x 576, and
    // 720 x 480 shown at 4:3 becomes 720 x 540.
    if (aspect > own) {
        w = h * aspect;
    } else {
        h = w / aspect;
    }
    // A given width overrides the box, and the height follows from the aspect: 320 at 16:9 gives
    // 180.
    if (size.width > 0) return {size.width, Round(size.width / aspect)};
    // The smaller factor makes both sides fit: 1920 x 1080 in a box of 320 x 240 takes 1/6, not
    // 2/9, and becomes 320 x 180.
    double f = std::min(size.boxWidth / w, size.boxHeight / h);
    // A picture that fills a box of its own may grow to it; one that keeps
    // the video's size never does unless the box was asked for.
    if (!size.boxGiven && !size.letterbox) f = std::min(f, 1.0);
    return {std::min(size.boxWidth, Round(w * f)), std::min(size.boxHeight, Round(h * f))};
}

Dimensions PictureDimensions(const PictureSize& size, Dimensions content) {
    // A given width turns the letterbox off, matching ContentSize, which ignores the box in that
    // case.
    if (size.letterbox && size.width <= 0) return {size.boxWidth, size.boxHeight};
    return content;
}

// Reads text such as "320x180", each side from 16 to 8192. Use width and height only when the
// result is true: a number is stored before its range is checked, and the first one stays stored
// if the second is refused.
bool ParsePictureBox(const std::string& text, int& width, int& height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
    auto number = [](const std::string& s, int& out) {
        // Five digits at most keep v far from overflowing an int.
        if (s.empty() || s.size() > 5) return false;
        int v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        out = v;
        return v >= 16 && v <= 8192;
    };
    return number(text.substr(0, x), width) && number(text.substr(x + 1), height);
}

// Spreads count positions over the frames from first up to, but not including, end. For 100 to 200
// and four pictures each share is 25 frames: the outer targets sit one frame inside the scene at
// 101 and 198, the inner ones mid-share at 137 and 162. A single picture takes the middle, 150.
// Short scenes can give the same target more than once.
std::vector<int64_t> PictureTargets(int64_t first, int64_t end, int count) {
    std::vector<int64_t> targets;
    if (count <= 0) return targets;
    // An empty or reversed range counts as one frame, which keeps last from falling below first
    // for the clamp.
    const int64_t length = std::max<int64_t>(end - first, 1);
    const int64_t last = first + length - 1;
    constexpr double kMargin = 1;  // frames
    const double part = static_cast<double>(length) / count;
    for (int j = 0; j < count; ++j) {
        double t;
        if (count == 1) {
            t = static_cast<double>(first) + static_cast<double>(length / 2);
        } else if (j == 0) {
            // With shares shorter than two frames the margin shrinks, so the target stays in its
            // own share; a negative margin is caught by the clamp below.
            t = first + std::min(kMargin, part - 1);
        } else if (j == count - 1) {
            // The start of the last share wins in very short scenes: with two frames and two
            // pictures, last - 1 would repeat the first frame.
            t = std::max(static_cast<double>(last) - kMargin, first + j * part);
        } else {
            t = first + (j + 0.5) * part;
        }
        targets.push_back(std::clamp(static_cast<int64_t>(std::floor(t)), first, last));
    }
    return targets;
}

// Returns positions in indices, one for each target, not frame numbers. The indices must be
// ascending for the binary search and must not be empty, since the step back from the end would
// wrap around; Finalize checks that. Two targets may get the same candidate.
std::vector<size_t> NearestCandidates(const std::vector<int64_t>& indices,
                                      const std::vector<int64_t>& targets, int64_t middle) {
    std::vector<size_t> chosen;
    chosen.reserve(targets.size());
    for (int64_t t : targets) {
        const auto it = std::lower_bound(indices.begin(), indices.end(), t);
        size_t i = static_cast<size_t>(it - indices.begin());
        if (i == indices.size()) {
            --i;
        } else if (i > 0) {
            const int64_t below = t - indices[i - 1];
            const int64_t above = indices[i] - t;
            // A tie goes to the candidate nearer the scene's middle: between 100 and 110, target
            // 105 takes 110 if the middle is 150, but 100 if the middle is 105.
            if (below < above || (below == above && t >= middle)) --i;
        }
        chosen.push_back(i);
    }
    return chosen;
}

// Finds the largest of 1, 2, 4 and 8 that leaves the copy no smaller than the picture, so that
// later scaling only shrinks. For 1920 x 1080 and a 320 x 180 picture, 4 gives 480 x 270 and fits,
// while 8 gives 240 x 134 and is too small.
int CopyDecimation(Dimensions frame, Dimensions content) {
    int k = 1;
    while (k < 8) {
        const Dimensions d = Decimated(frame, 2 * k);
        if (d.width < content.width || d.height < content.height) break;
        k *= 2;
    }
    return k;
}

// Works in up to three steps: scale the copy to its content size, convert it to BGRA, centre it on
// a black canvas if the picture is larger. out is assigned only on success.
bool PictureFromCopy(const PictureSource::Copy& stored, const PictureSize& size, Image& out) {
    if (stored.width <= 0 || stored.height <= 0 ||
        stored.planes.size() < PlanesSize(stored.width, stored.height))
        return false;
    // The kept copy is still larger than the picture: box-filtered the rest
    // of the way here, once for each picture a scene keeps.
    PictureSource::Copy scaled;
    const bool rescale =
        stored.content.width > 0 && stored.content.height > 0 &&
        (stored.content.width != stored.width || stored.content.height != stored.height);
    // Copies that Capture has already scaled to the content size skip this step.
    if (rescale) {
        scaled.width = stored.content.width;
        scaled.height = stored.content.height;
        scaled.planes.resize(PlanesSize(scaled.width, scaled.height));
        uint8_t* from[4];
        int fromLines[4];
        uint8_t* to[4];
        int toLines[4];
        PlanePointers(const_cast<uint8_t*>(stored.planes.data()), stored.width, stored.height, from,
                      fromLines);
        PlanePointers(scaled.planes.data(), scaled.width, scaled.height, to, toLines);
        if (libyuv::I420Scale(from[0], fromLines[0], from[1], fromLines[1], from[2], fromLines[2],
                              stored.width, stored.height, to[0], toLines[0], to[1], toLines[1],
                              to[2], toLines[2], scaled.width, scaled.height,
                              libyuv::kFilterBox) != 0)
            return false;
    }
    const PictureSource::Copy& copy = rescale ? scaled : stored;
    // Both sizes are equal, so the context is there for the colour conversion and not to resize
    // the picture.
    SwsContext* sws =
        sws_getContext(copy.width, copy.height, AV_PIX_FMT_YUV420P, copy.width, copy.height,
                       AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws) return false;
    Image content(copy.width, copy.height);
    uint8_t* src[4];
    int srcLines[4];
    PlanePointers(const_cast<uint8_t*>(copy.planes.data()), copy.width, copy.height, src, srcLines);
    uint8_t* dst[4] = {content.bgra.data(), nullptr, nullptr, nullptr};
    int dstLines[4] = {content.width * 4, 0, 0, 0};
    sws_scale(sws, src, srcLines, 0, copy.height, dst, dstLines);
    sws_freeContext(sws);
    const Dimensions whole = PictureDimensions(size, {copy.width, copy.height});
    if (whole == Dimensions{copy.width, copy.height}) {
        out = std::move(content);
        return true;
    }
    // The bars are opaque black. A 320 x 180 picture in a 320 x 240 box starts at row 30; an odd
    // remainder leaves the extra row or column at the bottom or right.
    out = Image(whole.width, whole.height, 0xFF000000u);
    Blit(content, out, (whole.width - copy.width) / 2, (whole.height - copy.height) / 2);
    return true;
}

bool SetLibraryPictures(ISceneSeqment* scenes, int32_t mode) {
    ryl::ComPtr<ISceneSeqmentEx> ex;
    if (!scenes || scenes->QueryInterface(kIID_ISceneSeqmentEx, ex.PutVoid()) != S_OK || !ex)
        return false;
    return ex->SetPictureMode(mode) == S_OK;
}

ryl::ComPtr<PictureSource> PictureSource::Create(MediaSource* inner,
                                                 const PictureSettings& settings,
                                                 PictureSink* sink) {
    if (!inner) return nullptr;
    double aspect = 0;
    double rate = 0;
    // The box stands in for the frame size when the source gives none.
    Dimensions frame{settings.size.boxWidth, settings.size.boxHeight};
    ryl::ComPtr<MediaInfo> info;
    if (inner->GetMediaInfo(info.Put()) >= 0 && info) {
        aspect = info->GetDisplayAspect();
        if (const VideoFormat* f = info->GetVideoFormat(); f && f->width > 0 && f->height > 0) {
            frame = {f->width, f->height};
            rate = f->frameRate;
        }
    }
    // Each copy reads a whole frame, about a fifth of what decoding it
    // costs at 1080p: as many copies a scene as keep that a few percent of
    // the decoding (the full count up to 640 x 360, a quarter of it from
    // 720p up), at least 8 for each picture a scene, at most as many as the
    // memory budget holds at the pictures' size.
    const Dimensions content = ContentSize(settings.size, frame.width, frame.height, aspect);
    const int k = CopyDecimation(frame, content);
    const Dimensions kept = CopySize(frame, content, k);
    const size_t each = std::max<size_t>(PlanesSize(kept.width, kept.height), 1);
    // The limit of 4096 also keeps the conversion to int in range when the budget is large and the
    // copies are small.
    const int byBudget = static_cast<int>(std::min<size_t>(settings.budgetBytes / each, 4096));
    const double pixels = std::max(1.0, static_cast<double>(frame.width) * frame.height);
    // With minCandidates 64, a 1280 x 720 frame has four times the pixels of 640 x 360 and gets
    // 16. std::clamp needs ordered bounds, so minCandidates must be at least 8.
    const int byCost =
        std::clamp(static_cast<int>(std::lround(settings.minCandidates * (640.0 * 360.0) / pixels)),
                   8, settings.minCandidates);
    const int wanted = std::max(byCost, 8 * settings.perScene);
    // The lower bound holds even where the budget allows less: with three pictures a scene the set
    // takes 8 candidates or more.
    const int capacity = std::max(std::min(wanted, byBudget), 2 * settings.perScene + 2);
    auto* p = new (std::nothrow) PictureSource(inner, settings, sink, capacity, aspect, rate);
    // Whole frames are kept only if a full set of them fits the budget; otherwise Capture scales
    // each candidate to the picture's size at once.
    if (p && k == 1 &&
        PlanesSize(frame.width, frame.height) * static_cast<size_t>(capacity) <=
            settings.budgetBytes)
        p->wholeFrames_ = frame;
    return ryl::ComPtr<PictureSource>::Adopt(p);
}

PictureSource::PictureSource(MediaSource* inner, const PictureSettings& settings, PictureSink* sink,
                             int capacity, double displayAspect, double frameRate)
    : inner_(ryl::ComPtr<MediaSource>::Share(inner)),
      settings_(settings),
      sink_(sink),
      displayAspect_(displayAspect),
      frameRate_(frameRate),
      open_(capacity) {}

PictureSource::~PictureSource() = default;

HRESULT PictureSource::QueryInterface(const GUID& iid, void** out) {
    if (!out) return E_POINTER;
    if (std::memcmp(&iid, &kIID_IUnknown, sizeof iid) != 0) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    *out = static_cast<MediaSource*>(this);
    return S_OK;
}

RYL_ULONG PictureSource::AddRef() { return ++refs_; }

RYL_ULONG PictureSource::Release() {
    // Kept in a local because refs_ is gone once the object has deleted itself.
    const RYL_ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT PictureSource::GetMediaInfo(MediaInfo** out) { return inner_->GetMediaInfo(out); }

int64_t PictureSource::GetReadPosition() { return inner_->GetReadPosition(); }

double PictureSource::GetFramePosition() { return inner_->GetFramePosition(); }

HRESULT PictureSource::Seek(double seconds, int32_t mode) {
    // A run begins here: the current frame becomes the range's first.
    const HRESULT hr = inner_->Seek(seconds, mode);
    // Indices count frames from here, so the range starts at 0 whatever the frame's number in the
    // video. The state is reset even if the seek failed. sinkClosed_ is left alone: a sink that
    // has refused a scene gets nothing from later runs either.
    index_ = 0;
    considered_ = -1;
    open_.index = 0;
    open_.set.Reset(0);
    pending_.reset();
    done_ = false;
    return hr;
}

VideoFrame* PictureSource::GetCurrentFrame() {
    VideoFrame* frame = inner_->GetCurrentFrame();
    // The frame may be asked for several times before the next read; it is offered as a candidate
    // once.
    if (index_ != considered_) {
        considered_ = index_;
        Consider(frame);
    }
    return frame;
}

int32_t PictureSource::ReadNextFrame() {
    // Must come before the read: whether the last cut stood is settled while index_ still names
    // the cut's frame, and before a new frame can join the open set.
    ResolvePending();
    const int32_t r = inner_->ReadNextFrame();
    if (r > 0) ++index_;
    return r;
}

void PictureSource::Consider(VideoFrame* frame) {
    // Wants is asked before the copy is made, so that frames the set would not take cost next to
    // nothing.
    if (!frame || done_ || sinkClosed_ || index_ < 0 || !open_.set.Wants(index_)) return;
    Copy copy;
    try {
        if (!Capture(*frame, copy)) return;
        open_.set.Add(index_, std::move(copy));
    } catch (const std::bad_alloc&) {
        return;  // the scene makes do with the candidates it has
    }
    // The largest number of copies held at once, counting the pending scene beside the open one.
    peak_ = std::max(peak_,
                     open_.set.entries().size() + (pending_ ? pending_->set.entries().size() : 0));
}

bool PictureSource::Capture(const VideoFrame& frame, Copy& out) {
    if (!frame.y || !frame.u || !frame.v || frame.width <= 0 || frame.height <= 0) return false;
    const Dimensions content =
        ContentSize(settings_.size, frame.width, frame.height, displayAspect_);
    if (content.width <= 0) return false;
    // The frame's position in the source, unlike index_, which counts from the last Seek.
    out.frame = static_cast<int64_t>(std::llround(inner_->GetFramePosition()));
    out.content = content;
    // Box filtering: each copy's pixel the mean of the area it covers. This
    // runs on the library's thread for every candidate, so it halves,
    // quarters or eighths the frame, which the scaler does with its quick
    // exact-ratio rows, or, where the picture is larger than half the frame,
    // copies the frame whole; the few copies that become pictures are
    // filtered to their size afterwards.
    const Dimensions whole{frame.width, frame.height};
    const int k = CopyDecimation(whole, content);
    // The size has to match the one Create reckoned the budget with; a frame of another size is
    // scaled below.
    if (k == 1 && whole == wholeFrames_) {
        out.width = whole.width;
        out.height = whole.height;
        out.planes.resize(PlanesSize(out.width, out.height));
        uint8_t* dst[4];
        int dstLines[4];
        PlanePointers(out.planes.data(), out.width, out.height, dst, dstLines);
        return libyuv::I420Copy(frame.y, frame.yStride, frame.u, frame.uStride, frame.v,
                                frame.vStride, dst[0], dstLines[0], dst[1], dstLines[1], dst[2],
                                dstLines[2], out.width, out.height) == 0;
    }
    const Dimensions kept = CopySize(whole, content, k);
    out.width = kept.width;
    out.height = kept.height;
    // The part of the frame the decimation reads.
    const int srcWidth = k > 1 ? kept.width * k : frame.width;
    const int srcHeight = k > 1 ? kept.height * k : frame.height;
    out.planes.resize(PlanesSize(out.width, out.height));
    uint8_t* dst[4];
    int dstLines[4];
    PlanePointers(out.planes.data(), out.width, out.height, dst, dstLines);
    return libyuv::I420Scale(frame.y, frame.yStride, frame.u, frame.uStride, frame.v, frame.vStride,
                             srcWidth, srcHeight, dst[0], dstLines[0], dst[1], dstLines[1], dst[2],
                             dstLines[2], out.width, out.height, libyuv::kFilterBox) == 0;
}

// Called with the number of scenes closed so far while the cut's frame is current. With count 3
// the closed scene has index 2 and the open one index 3. The closed scene is only parked in
// pending_, as the cut may still be moved or dropped.
void PictureSource::SceneClosed(int32_t count) {
    if (done_ || count <= 0) return;
    // There is room for one pending scene, so an earlier one has to be settled first.
    ResolvePending();
    auto closed = std::make_unique<Scene>(open_.set.capacity());
    closed->index = count - 1;
    closed->end = index_;
    // Split returns the candidates before the cut and leaves the rest in the open set, from which
    // the new scene's set is built, starting at the cut.
    closed->set = open_.set.Split(index_);
    CandidateSet<Copy> rest = std::move(open_.set);
    open_.set = CandidateSet<Copy>(closed->set.capacity());
    open_.set.Reset(index_);
    open_.set.Append(std::move(rest));
    open_.index = count;
    pending_ = std::move(closed);
    // The cut's frame is still current: the new scene's first candidate.
    Consider(inner_->GetCurrentFrame());
}

void PictureSource::SetScenes(ISceneSeqment* scenes) {
    scenes_ = scenes;
    scenesEx_ = nullptr;
    ryl::ComPtr<ISceneSeqmentEx> ex;
    // The extended interface is optional: without it PlaceCut leaves cuts where SceneClosed put
    // them.
    if (scenes && scenes->QueryInterface(kIID_ISceneSeqmentEx, ex.PutVoid()) == S_OK)
        scenesEx_ = ex.Get();
}

// Moves the end of a closed scene back to where the library says the next scene begins. If the
// scene was closed at 120 and the next one starts at 112, the copies from 112 to 119 change over
// to the open scene.
void PictureSource::PlaceCut(Scene& closed) {
    SceneDetail detail{};
    // The structure carries its own size; afterwards it must reach past firstFrame for that field
    // to be used.
    detail.size = sizeof detail;
    if (!scenesEx_ || scenesEx_->GetSceneDetail(closed.index + 1, &detail) != S_OK ||
        detail.size < offsetof(SceneDetail, firstFrame) + sizeof detail.firstFrame)
        return;
    const int64_t cut = detail.firstFrame;
    // Only a cut strictly inside the closed scene moves anything, so neither scene can end up
    // without frames.
    if (cut >= closed.end || cut <= closed.set.first()) return;
    // The closed scene's copies from the cut on belong to the open one,
    // before its own.
    CandidateSet<Copy> head = closed.set.Split(cut);
    // Rebuilt in frame order, the moved copies before the open scene's own, because
    // NearestCandidates relies on ascending indices.
    CandidateSet<Copy> open(open_.set.capacity());
    open.Reset(cut);
    open.Append(std::move(closed.set));
    open.Append(std::move(open_.set));
    open_.set = std::move(open);
    closed.set = std::move(head);
    closed.end = cut;
}

void PictureSource::ResolvePending() {
    if (!pending_) return;
    // Starts out as if the next scene exists, so the cut stands when there is no scene list or it
    // cannot be asked. For a pending index of 2, a count of 4 confirms the cut and 3 withdraws it.
    int32_t count = pending_->index + 2;
    if (scenes_ && scenes_->GetSceneCount(&count) != S_OK) count = pending_->index + 2;
    std::unique_ptr<Scene> closed = std::move(pending_);
    if (count > closed->index + 1) {
        PlaceCut(*closed);
        Finalize(*closed);
        return;
    }
    // No scene followed: the library absorbed the cut's frame, and the
    // closed scene goes on.
    closed->set.Append(std::move(open_.set));
    // The joined set keeps the closed scene's start and index, with the later candidates appended
    // in order.
    open_.set = std::move(closed->set);
    open_.index = closed->index;
}

// Reads the rest of the range once the detection has finished, so that the last scene's candidates
// reach to its real end. It does nothing without a range end or a frame rate.
void PictureSource::ReadOn() {
    if (rangeEndMs_ < 0 || !(frameRate_ > 0) || sinkClosed_) return;
    while (inner_->ReadNextFrame() > 0) {
        // The range end is exclusive: at 25 frames a second frame 250 lies at 10000 ms and is left
        // out of a range ending there.
        if (inner_->GetFramePosition() * 1000.0 / frameRate_ >= static_cast<double>(rangeEndMs_))
            break;
        ++index_;
        considered_ = index_;
        Consider(inner_->GetCurrentFrame());
    }
}

// Settles what is left at the end of a run: first the pending scene, judged by the final count
// instead of the scene list, then the open one. Later calls do nothing until Seek starts another
// run.
void PictureSource::RunDone(int32_t count, bool finished) {
    if (done_) return;
    if (pending_) {
        std::unique_ptr<Scene> closed = std::move(pending_);
        if (count > closed->index + 1) {
            PlaceCut(*closed);
            Finalize(*closed);
        } else {
            closed->set.Append(std::move(open_.set));
            open_.set = std::move(closed->set);
            open_.index = closed->index;
        }
    }
    // The open scene is delivered only if the count includes it. A stopped run does not read on,
    // so its last scene ends after the last frame read.
    if (count > open_.index && index_ >= 0) {
        if (finished) ReadOn();
        open_.end = index_ + 1;
        Finalize(open_);
    }
    open_.set.Reset(0);
    done_ = true;
}

// Delivers one set for the scene even when it has no pictures, so the sink must expect fewer than
// perScene, down to none.
void PictureSource::Finalize(Scene& scene) {
    if (sinkClosed_ || !sink_) return;
    ScenePictureSet set;
    set.scene = scene.index;
    auto& entries = scene.set.entries();
    if (!entries.empty()) {
        std::vector<int64_t> indices;
        indices.reserve(entries.size());
        for (const auto& e : entries) indices.push_back(e.index);
        const int64_t first = scene.set.first();
        const std::vector<size_t> chosen =
            NearestCandidates(indices, PictureTargets(first, scene.end, settings_.perScene),
                              first + (scene.end - first) / 2);
        try {
            for (size_t i : chosen) {
                ScenePicture picture;
                picture.frame = entries[i].value.frame;
                picture.frameIndex = entries[i].index;
                // A copy that cannot be converted is skipped; the others are still delivered.
                if (!PictureFromCopy(entries[i].value, settings_.size, picture.image)) continue;
                set.pictures.push_back(std::move(picture));
            }
        } catch (const std::bad_alloc&) {
            // When memory runs out the scene is delivered without pictures, not with some of them.
            set.pictures.clear();
        }
    }
    // The copies are released before the sink is called, so their memory is free while it works.
    entries.clear();
    if (!sink_->Deliver(std::move(set))) sinkClosed_ = true;
}

}  // namespace cli
