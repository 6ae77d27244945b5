// CThumbnailObj: one picture of the host's imaging library, filled from a
// decoded frame, a device-independent bitmap or, on first demand, a file.
#ifndef RYLSCENE_THUMBNAIL_THUMBNAIL_OBJECT_H
#define RYLSCENE_THUMBNAIL_THUMBNAIL_OBJECT_H

#include <string>

#include "framework/base_object.h"
#include "host/imaging.h"
#include "rylscene/rylscene.h"

namespace ryl {

class CThumbnailObj final : public ComObject<IThumbnail, kIID_IThumbnail, E_POINTER> {
public:
    // 160 x 120, no image, no path.
    CThumbnailObj();
    // The extractor makes its thumbnails at the frame's own size.
    CThumbnailObj(int32_t targetWidth, int32_t targetHeight);
    // Clone's copy: default size, the original's path, and an image of its
    // own made from the original's pixels, if it holds any.
    struct CopyOf {
        const CThumbnailObj& original;
    };
    explicit CThumbnailObj(CopyOf copy);
    // Holds picture, whose size becomes the target size; no path.
    explicit CThumbnailObj(ImagePtr picture);
    ~CThumbnailObj() override;

    HRESULT RYL_STDCALL HasImage() override;
    HRESULT RYL_STDCALL SetFromFrame(const VideoFrame* frame) override;
    HRESULT RYL_STDCALL SetFilePath(const WCHAR* path) override;
    HRESULT RYL_STDCALL SetFromBitmap(const BITMAPINFOHEADER* header, const void* bits) override;
    HRESULT RYL_STDCALL GetFilePath(BSTR* path) override;
    HRESULT RYL_STDCALL GetBitmap(const BITMAPINFOHEADER** header, void** bits) override;
    HRESULT RYL_STDCALL GetSize(int32_t* outWidth, int32_t* outHeight) override;
    HRESULT RYL_STDCALL SaveToFile(const WCHAR* path) override;
    HRESULT RYL_STDCALL Clone(IThumbnail** copy) override;

private:
    // Loads filePath at the target size unless an image is held already.
    [[nodiscard]] HRESULT EnsureImage();

    ImagePtr image;
    int32_t width;
    int32_t height;
    std::basic_string<WCHAR> filePath;
};

// A new thumbnail holding picture, one reference with the result; empty
// when memory runs out (the picture is then destroyed).
[[nodiscard]] ComPtr<IThumbnail> MakeThumbnailOf(ImagePtr picture) noexcept;

}  // namespace ryl

#endif
