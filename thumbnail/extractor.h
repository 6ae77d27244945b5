// CRylThumbExtractorObj: takes one frame of a bound media source, at a time
// the host chose or at one of its own, as a new thumbnail.
#ifndef RYLSCENE_THUMBNAIL_EXTRACTOR_H
#define RYLSCENE_THUMBNAIL_EXTRACTOR_H

#include "framework/base_object.h"
#include "rylscene/rylscene.h"
#include "thumbnail/thumbnail_object.h"

namespace ryl {

class CRylThumbExtractorObj final
    : public ComObject<IRylThumbnailExtractor, kIID_IRylThumbnailExtractor, E_FAIL> {
public:
    CRylThumbExtractorObj() = default;
    ~CRylThumbExtractorObj() override;

    HRESULT RYL_STDCALL SetMediaSource(MediaSource* newSource, int32_t newMode) override;
    HRESULT RYL_STDCALL GetThumbnail(IThumbnail** out) override;
    HRESULT RYL_STDCALL SetTime(int32_t ms) override;

private:
    [[nodiscard]] HRESULT ExtractAtTime();
    [[nodiscard]] HRESULT ExtractAutomatic();
    // Makes `thumbnail` at the frame's size and fills it; on failure no
    // thumbnail is left.
    [[nodiscard]] HRESULT MakeThumbnail(const VideoFrame* frame);

    ComPtr<CThumbnailObj> thumbnail;  // the extractor's own reference
    ComPtr<MediaSource> source;       // one reference while bound
    int32_t mode = ModeAtTime;
    int32_t time = 0;  // ms
};

}  // namespace ryl

#endif
