#include "thumbnail/thumbnail_object.h"

#include <cstring>
#include <utility>

namespace ryl {

namespace {

constexpr int32_t kDefaultWidth = 160;
constexpr int32_t kDefaultHeight = 120;
constexpr WCHAR kEmptyPath[] = {0};

}  // namespace

CThumbnailObj::CThumbnailObj() : width(kDefaultWidth), height(kDefaultHeight) {}

CThumbnailObj::CThumbnailObj(int32_t targetWidth, int32_t targetHeight)
    : width(targetWidth), height(targetHeight) {}

CThumbnailObj::CThumbnailObj(CopyOf copy) : CThumbnailObj() {
    // A path that cannot be copied fails the construction, and Clone answers
    // E_OUTOFMEMORY.
    filePath = copy.original.filePath;
    // A copy whose pixels cannot be made keeps the path and the default size.
    if (const ImageHandle pixels = copy.original.image.get())
        (void)SetFromBitmap(ImgGetHeader(pixels), ImgGetBits(pixels));
}

CThumbnailObj::CThumbnailObj(ImagePtr picture)
    : image(std::move(picture)),
      width(ImgGetWidth(image.get())),
      height(ImgGetHeight(image.get())) {}

ComPtr<IThumbnail> MakeThumbnailOf(ImagePtr picture) noexcept {
    ComPtr<CThumbnailObj> made = MakeObject<CThumbnailObj>(std::move(picture));
    if (!made) return {};
    return ComPtr<IThumbnail>::Share(made.Get());
}

// The image goes before the path.
CThumbnailObj::~CThumbnailObj() { image.reset(); }

HRESULT CThumbnailObj::HasImage() { return image ? S_OK : S_FALSE; }

HRESULT CThumbnailObj::EnsureImage() {
    if (image) return S_OK;

    ImagePtr scratch(ImgCreate());
    if (!scratch) return E_FAIL;
    const WCHAR* path = filePath.empty() ? kEmptyPath : filePath.c_str();
    // Nothing is kept on failure, so the next GetBitmap reads the file again.
    if (!ImgLoad(scratch.get(), path) || !ImgGetBits(scratch.get())) return E_FAIL;

    // From here on the object keeps this image even when filling it fails,
    // so a file that cannot be brought to the target size is not read again
    // on every call.
    image.reset(ImgCreate());
    if (!image || !ImgAllocate(image.get(), width, height, kImageBitsPerPixel)) return E_FAIL;

    if (ImgGetWidth(scratch.get()) == width && ImgGetHeight(scratch.get()) == height) {
        // Already the right size: take the loaded image itself, no copy.
        image = std::move(scratch);
        return S_OK;
    }

    return ImageResample(scratch.get(), image.get(), kResampleMode) ? S_OK : E_FAIL;
}

HRESULT CThumbnailObj::SetFromFrame(const VideoFrame* frame) {
    if (!frame || !frame->y || !frame->u || !frame->v) return E_FAIL;

    ImagePtr scratch(ImgCreate());
    if (!scratch) return E_FAIL;
    if (!ImgAllocate(scratch.get(), frame->width, frame->height, kImageBitsPerPixel) ||
        !YuvToImage(scratch.get(), frame->y, frame->yStride, frame->u, frame->uStride, frame->v,
                    frame->vStride))
        return E_FAIL;

    if (!image) image.reset(ImgCreate());
    if (!image || !ImgAllocate(image.get(), width, height, kImageBitsPerPixel)) return E_FAIL;

    const size_t pitch = static_cast<size_t>(ImgGetPitch(scratch.get()));
    const size_t rows = static_cast<size_t>(ImgGetHeight(scratch.get()));
    if (frame->width == width && frame->height == height &&
        ImgGetPitch(image.get()) == ImgGetPitch(scratch.get()) &&
        ImgGetHeight(image.get()) == ImgGetHeight(scratch.get())) {
        // Same size and layout: one block copy, nothing resampled.
        std::memcpy(ImgGetBits(image.get()), ImgGetBits(scratch.get()), rows * pitch);
        return S_OK;
    }
    // The pixels of `image` stay unset when this fails; the object still
    // holds it, allocated at the target size.
    return ImageResample(scratch.get(), image.get(), kResampleMode) ? S_OK : E_FAIL;
}

// A null path is taken as the empty one, as a null BSTR is an empty string:
// the image is dropped and no file backs the object any longer.
HRESULT CThumbnailObj::SetFilePath(const WCHAR* path) {
    try {
        if (path) {
            filePath.assign(path);
        } else {
            filePath.clear();
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    image.reset();
    return S_OK;
}

HRESULT CThumbnailObj::SetFromBitmap(const BITMAPINFOHEADER* header, const void* bits) {
    if (!header || !bits || header->biSize == 0 || header->biWidth <= 0 || header->biHeight <= 0)
        return E_FAIL;

    // Exactly the 40 header bytes are taken, whatever biSize claims; the
    // caller's colour table is never read and the one entry stays zero.
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    std::memcpy(&info.bmiHeader, header, sizeof(BITMAPINFOHEADER));

    // The new image is made before the old one goes: `bits` may be the
    // pixels our own GetBitmap handed out.
    image.reset(ImgCreateFromDib(&info, bits));

    if (image && ImgGetBits(image.get())) {
        width = ImgGetWidth(image.get());
        height = ImgGetHeight(image.get());
        return S_OK;
    }
    return E_FAIL;
}

HRESULT CThumbnailObj::GetFilePath(BSTR* path) {
    if (!path) return E_FAIL;
    BSTR copy = SysAllocString(filePath.empty() ? kEmptyPath : filePath.c_str());
    // A null here is the allocator running out, not an empty path.
    if (!copy) return E_OUTOFMEMORY;
    *path = copy;
    return S_OK;
}

HRESULT CThumbnailObj::GetBitmap(const BITMAPINFOHEADER** header, void** bits) {
    // The load comes first: a call without out-pointers still fills the object.
    if (EnsureImage() != S_OK) return E_FAIL;
    if (!header || !bits) return E_FAIL;
    void* pixels = ImgGetBits(image.get());
    // An image kept after a failed allocation has no pixels to hand out.
    if (!pixels) return E_FAIL;
    *header = ImgGetHeader(image.get());
    *bits = pixels;
    return S_OK;
}

HRESULT CThumbnailObj::GetSize(int32_t* outWidth, int32_t* outHeight) {
    if (!outWidth || !outHeight) return E_FAIL;
    *outWidth = width;
    *outHeight = height;
    return S_OK;
}

HRESULT CThumbnailObj::SaveToFile(const WCHAR* path) {
    if (!path || !image) return E_FAIL;
    return ImgSave(image.get(), path) ? S_OK : E_FAIL;
}

HRESULT CThumbnailObj::Clone(IThumbnail** copy) {
    return HandOut<CThumbnailObj, IThumbnail, kIID_IThumbnail>(copy, CopyOf{*this});
}

}  // namespace ryl
