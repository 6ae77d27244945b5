#include "thumbnail/extractor.h"

namespace ryl {

namespace {

// Positions the automatic mode tries first.
constexpr double kAutomaticSeconds = 5.0;

}  // namespace

CRylThumbExtractorObj::~CRylThumbExtractorObj() {
    // The thumbnail goes first, then the source.
    thumbnail.Reset();
    source.Reset();
}

HRESULT CRylThumbExtractorObj::SetMediaSource(MediaSource* newSource, int32_t newMode) {
    if (!newSource) return E_FAIL;
    thumbnail.Reset();
    // The new reference is taken before the old one goes, so binding the
    // source that is bound already never lets it reach zero in between.
    source = ComPtr<MediaSource>::Share(newSource);
    mode = newMode;
    time = 0;
    return S_OK;
}

HRESULT CRylThumbExtractorObj::SetTime(int32_t ms) {
    time = ms;
    return S_OK;
}

HRESULT CRylThumbExtractorObj::GetThumbnail(IThumbnail** out) {
    if (!out) return E_FAIL;
    const HRESULT result = mode == ModeAutomatic ? ExtractAutomatic() : ExtractAtTime();
    // Written on failure too: the caller then receives null.
    *out = thumbnail.Get();
    if (thumbnail) thumbnail->AddRef();
    return result;
}

HRESULT CRylThumbExtractorObj::MakeThumbnail(const VideoFrame* frame) {
    thumbnail = MakeObject<CThumbnailObj>(frame->width, frame->height);
    if (!thumbnail) return E_OUTOFMEMORY;
    // The target size is the frame's, so the picture is copied, not resampled.
    const HRESULT result = thumbnail->SetFromFrame(frame);
    if (result != S_OK) thumbnail.Reset();
    return result;
}

HRESULT CRylThumbExtractorObj::ExtractAtTime() {
    if (!source) return E_FAIL;
    thumbnail.Reset();

    // Neither extraction reads a Seek result: whether a position gives a
    // frame is GetCurrentFrame's answer alone.
    (void)source->Seek(static_cast<double>(time) / 1000.0, SeekFrameAccurate);
    VideoFrame* frame = source->GetCurrentFrame();
    if (!frame) {
        // Nothing at the chosen time: try a third of the way in.
        ComPtr<MediaInfo> info;
        const HRESULT hr = source->GetMediaInfo(info.Put());
        if (RYL_FAILED(hr) || !info) return E_FAIL;
        (void)source->Seek(info->GetDuration() / 3.0, SeekFrameAccurate);
        info.Reset();
        frame = source->GetCurrentFrame();
        if (!frame) return E_FAIL;
    }
    return MakeThumbnail(frame);
}

HRESULT CRylThumbExtractorObj::ExtractAutomatic() {
    if (!source) return E_FAIL;
    thumbnail.Reset();

    // A MediaInfo left by a failing call is released with the holder.
    ComPtr<MediaInfo> info;
    const HRESULT hr = source->GetMediaInfo(info.Put());
    if (RYL_FAILED(hr)) return hr;
    if (!info) return E_FAIL;

    // Five seconds in skips titles and fades; shorter media take a third.
    // A duration that is not a number fails the comparison and takes the
    // third as well.
    const double duration = info->GetDuration();
    (void)source->Seek(duration >= kAutomaticSeconds ? kAutomaticSeconds : duration / 3.0,
                       SeekFrameAccurate);
    VideoFrame* frame = source->GetCurrentFrame();
    if (!frame) {
        (void)source->Seek(0.0, SeekFrameAccurate);
        frame = source->GetCurrentFrame();
    }
    const HRESULT result = frame ? MakeThumbnail(frame) : E_FAIL;
    info.Reset();
    if (result != S_OK) thumbnail.Reset();
    return result;
}

}  // namespace ryl

extern "C" HRESULT CreateRylThumbExtractorInstance(IRylThumbnailExtractor** out) {
    return ryl::HandOut<ryl::CRylThumbExtractorObj, IRylThumbnailExtractor,
                        kIID_IRylThumbnailExtractor>(out);
}
